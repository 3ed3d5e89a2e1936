// Host pixels to display pixels through the exported functions.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "klimosvel40.h"

namespace {

// Fill byte for every display buffer: a byte that still holds it after a call was never written,
// which is how the tests tell a refused or clipped conversion from converted output.
constexpr std::uint8_t kSentinel = 0xA5;

// A host image with its own stride (a few spare bytes per row).
struct HostImage {
    std::vector<std::uint8_t> bytes;
    PSImage desc{};

    // The stride is five bytes longer than the pixels need, so a converter that assumed tightly
    // packed rows would read the wrong pixels from the second row on.
    HostImage(int type, int width, int height, int pixelBytes) {
        const int stride = width * pixelBytes + 5;
        bytes.assign(std::size_t(stride) * height, 0);
        desc = PSImage{type, bytes.data(), stride, width, height, 1};
    }
    // The pixel size is passed on each call rather than stored, so callers must repeat the size
    // the image was built with (3 for RGB8, 6 for RGB16, 4 or 8 for the padded types).
    std::uint8_t* px(int x, int y, int pixelBytes) {
        return bytes.data() + std::size_t(y) * desc.stride + std::size_t(x) * pixelBytes;
    }
    // Copies three 16-bit samples in host byte order; pass 8 as the pixel size for the padded
    // 16-bit type so the fourth sample is skipped.
    void set16(int x, int y, std::uint16_t r, std::uint16_t g, std::uint16_t b, int pixelBytes = 6) {
        const std::uint16_t v[3] = {r, g, b};
        std::memcpy(px(x, y, pixelBytes), v, sizeof v);
    }
};

// Four bytes per display pixel plus eight spare bytes per row, all starting as the sentinel, so
// writes past the end of a row also show up.
struct Display {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    Display(int w, int h) : width(w), height(h), stride(w * 4 + 8), bytes(std::size_t(stride) * h, kSentinel) {}
    const std::uint8_t* px(int x, int y) const { return bytes.data() + std::size_t(y) * stride + x * 4; }
    bool untouched(int x, int y) const {
        const std::uint8_t* p = px(x, y);
        return p[0] == kSentinel && p[1] == kSentinel && p[2] == kSentinel && p[3] == kSentinel;
    }
    // Checks the row padding as well as the pixels, so any stray write at all makes it false.
    bool allUntouched() const {
        for (std::uint8_t b : bytes)
            if (b != kSentinel) return false;
        return true;
    }
};

// An 8-bit gradient image with distinct channels.
HostImage gradient8(int w, int h) {
    // At (2,1) this gives 21, 10 and 237; the sizes used keep every value from wrapping past 255.
    HostImage img(PixRGB8, w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.px(x, y, 3);
            p[0] = std::uint8_t(10 * x + y);
            p[1] = std::uint8_t(7 * y + 3);
            p[2] = std::uint8_t(255 - 9 * x);
        }
    return img;
}

// Little CMS is asked twice: once with no buffer to learn the size, then again to fill it. The
// profile is closed here, so callers get bytes that outlive the handle and must not use the handle
// again.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// A size mismatch reports 256, more than any real byte difference, so it fails every EXPECT_LE
// bound used below.
int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

std::vector<std::uint8_t> srgbProfile() { return saveProfile(cmsCreate_sRGBProfile()); }

// sRGB primaries with a linear tone curve: mid greys darken noticeably.
std::vector<std::uint8_t> linearProfile() {
    // The white point comes from a 6504 K colour temperature, and a single gamma-1.0 curve is
    // shared by all three channels, so it is freed only once.
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return saveProfile(p);
}

// A one-channel profile: it parses, but its colour space does not match RGB pixel rows.
std::vector<std::uint8_t> greyProfile() {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    return saveProfile(p);
}

// Display bytes come out as B, G, R and an alpha of 255 for every pixel.
TEST(HostToDisplay, EightBitBecomesBgrOpaque) {
    HostImage img = gradient8(3, 2);
    Display d(3, 2);
    ASSERT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 3, 2, 1.0f), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* s = img.px(x, y, 3);
            const std::uint8_t* p = d.px(x, y);
            EXPECT_EQ(p[0], s[2]);
            EXPECT_EQ(p[1], s[1]);
            EXPECT_EQ(p[2], s[0]);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(HostToDisplay, SixteenBitSamplesShiftBySevenAndSaturate) {
    // The expected bytes follow value >> 7 saturated at 255: 127 gives 0, 128 gives 1, 32640 gives
    // 255, and 32768 would give 256 and 65535 would give 511, both clamped to 255.
    const std::uint16_t in[] = {0, 127, 128, 32640, 32767, 32768, 65535};
    const std::uint8_t out[] = {0, 0, 1, 255, 255, 255, 255};
    const int n = sizeof in / sizeof in[0];
    HostImage img(PixRGB16, n, 1, 6);
    for (int x = 0; x < n; ++x) img.set16(x, 0, in[x], in[x], 0);
    Display d(n, 1);
    ASSERT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, n, 1, 1.0f), 1);
    for (int x = 0; x < n; ++x) {
        EXPECT_EQ(d.px(x, 0)[2], out[x]) << in[x];
        EXPECT_EQ(d.px(x, 0)[1], out[x]) << in[x];
        EXPECT_EQ(d.px(x, 0)[0], 0);
    }
}

// Only pixel 1 is set, so the right colours appear only if the converter steps 4 or 8 bytes per
// pixel; 128 * 11 shifts down to 11, as above.
TEST(HostToDisplay, PaddedTypesStepByTheirOwnPixelSize) {
    HostImage x8(PixRGBX8, 2, 1, 4);
    std::uint8_t* p = x8.px(1, 0, 4);
    p[0] = 11, p[1] = 22, p[2] = 33;
    HostImage x16(PixRGBX16, 2, 1, 8);
    x16.set16(1, 0, 128 * 11, 128 * 22, 128 * 33, 8);
    for (HostImage* img : {&x8, &x16}) {
        Display d(2, 1);
        ASSERT_EQ(PSImage2QImage(&img->desc, d.bytes.data(), d.stride, 2, 1, 1.0f), 1);
        EXPECT_EQ(d.px(1, 0)[2], 11);
        EXPECT_EQ(d.px(1, 0)[1], 22);
        EXPECT_EQ(d.px(1, 0)[0], 33);
    }
}

TEST(HostToDisplay, GreyAndUnknownTypesAreRefusedUntouched) {
    // Grey types and the codes 0, 2 and 9 must give -3 from both exports. The ICC call gets a
    // valid sRGB display profile, so the refusal can only come from the pixel type.
    for (int type : {int(PixGray8), int(PixGray16), 0, 2, 9}) {
        HostImage img(type, 4, 4, 2);
        Display d(4, 4);
        EXPECT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 4, 4, 1.0f), -3) << type;
        IccProfiles icc{nullptr, 0, nullptr, 0};
        std::vector<std::uint8_t> srgb = srgbProfile();
        icc.dstProfile = srgb.data();
        icc.dstProfileSize = int(srgb.size());
        EXPECT_EQ(PSImageICC2QImage(&icc, &img.desc, d.bytes.data(), d.stride, 4, 4, 1.0f), -3);
        EXPECT_TRUE(d.allUntouched());
    }
}

// A 4x3 image into a 3x5 display: only the 3x3 overlap is written, the fourth source column is
// ignored, and display rows 3 and 4 keep the sentinel.
TEST(HostToDisplay, UnscaledConvertsOnlyTheOverlap) {
    HostImage img = gradient8(4, 3);
    Display d(3, 5);
    ASSERT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 3, 5, 1.0f), 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            if (y < 3)
                EXPECT_EQ(d.px(x, y)[2], img.px(x, y, 3)[0]);
            else
                EXPECT_TRUE(d.untouched(x, y)) << x << "," << y;
        }
}

TEST(HostToDisplay, ScalingStartsBeyondOnePercent) {
    HostImage img = gradient8(20, 4);
    Display direct(20, 4);
    ASSERT_EQ(PSImage2QImage(&img.desc, direct.bytes.data(), direct.stride, 20, 4, 1.0f), 1);
    struct Case {
        float scale;
        bool scaled;
    };
    // Scales within 1% of 1.0 must give bytes identical to the direct conversion; 2% away must
    // change them.
    for (const Case c : {Case{1.005f, false}, Case{0.995f, false}, Case{1.02f, true}, Case{0.98f, true}}) {
        Display d(20, 4);
        ASSERT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 20, 4, c.scale), 1);
        EXPECT_EQ(d.bytes != direct.bytes, c.scaled) << c.scale;
    }
}

TEST(HostToDisplay, ScaledUniformImageStaysUniformAndFillsTheDestination) {
    HostImage img(PixRGB16, 7, 5, 6);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) img.set16(x, y, 100 * 128, 50 * 128, 200 * 128);
    // 7x5 at 2.0 gives a 14x10 display and at 0.5 gives 3x2 (int truncates 3.5 and 2.5). Every
    // pixel must be written with the same B, G, R, A bytes 200, 50, 100 and 255.
    for (float scale : {2.0f, 0.5f}) {
        const int w = int(7 * scale), h = int(5 * scale);
        Display d(w, h);
        ASSERT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, w, h, scale), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = d.px(x, y);
                EXPECT_EQ(p[0], 200);
                EXPECT_EQ(p[1], 50);
                EXPECT_EQ(p[2], 100);
                EXPECT_EQ(p[3], 255);
            }
    }
}

TEST(HostToDisplay, BadArgumentsFailWithoutWriting) {
    HostImage img = gradient8(4, 4);
    Display d(4, 4);
    PSImage noPixels = img.desc;
    noPixels.pixels = nullptr;
    PSImage shortStride = img.desc;
    // A stride of 11 is shorter than the 12 bytes that four RGB8 pixels need; the display stride
    // of 15 below is likewise shorter than 4 * 4.
    shortStride.stride = 11;
    PSImage zeroWidth = img.desc;
    zeroWidth.width = 0;
    PSImage negHeight = img.desc;
    negHeight.height = -2;
    for (const PSImage* s : {&noPixels, &shortStride, &zeroWidth, &negHeight})
        EXPECT_EQ(PSImage2QImage(s, d.bytes.data(), d.stride, 4, 4, 1.0f), -1001);
    EXPECT_EQ(PSImage2QImage(nullptr, d.bytes.data(), d.stride, 4, 4, 1.0f), -1001);
    EXPECT_EQ(PSImage2QImage(&img.desc, nullptr, d.stride, 4, 4, 1.0f), -1001);
    EXPECT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), 15, 4, 4, 1.0f), -1001);
    EXPECT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 0, 4, 1.0f), -1001);
    EXPECT_EQ(PSImage2QImage(&img.desc, d.bytes.data(), d.stride, 4, 4, -2.0f), -1001);
    EXPECT_TRUE(d.allUntouched());
}

// ---------------------------------------------------------------------------

class IccDisplay : public ::testing::Test {
protected:
    // Each test gets freshly serialised sRGB and linear profiles.
    std::vector<std::uint8_t> srgb = srgbProfile();
    std::vector<std::uint8_t> linear = linearProfile();

    // A null vector leaves that side as a null pointer with size 0, which the export treats as
    // having no profile.
    static IccProfiles profiles(const std::vector<std::uint8_t>* src, const std::vector<std::uint8_t>* dst) {
        IccProfiles icc{nullptr, 0, nullptr, 0};
        if (src) icc.srcProfile = src->data(), icc.srcProfileSize = int(src->size());
        if (dst) icc.dstProfile = dst->data(), icc.dstProfileSize = int(dst->size());
        return icc;
    }
    // Converts at scale 1 into a new sentinel-filled display of the image's size. It returns every
    // display byte, padding included, and hands back the return code through result.
    static std::vector<std::uint8_t> show(const IccProfiles& icc, const PSImage& desc, int* result) {
        Display d(desc.width, desc.height);
        *result = PSImageICC2QImage(&icc, &desc, d.bytes.data(), d.stride, desc.width, desc.height, 1.0f);
        return d.bytes;
    }
};

TEST_F(IccDisplay, NoProfilesIsThePlainConversion) {
    HostImage img = gradient8(9, 4);
    Display plain(9, 4);
    PSImage2QImage(&img.desc, plain.bytes.data(), plain.stride, 9, 4, 1.0f);
    int r = 0;
    EXPECT_EQ(show(profiles(nullptr, nullptr), img.desc, &r), plain.bytes);
    EXPECT_EQ(r, 1);
}

TEST_F(IccDisplay, AMissingProfileStandsForSrgb) {
    HostImage img = gradient8(9, 4);
    const std::vector<std::uint8_t> before = img.bytes;
    int r1 = 0, r2 = 0;
    // Display profile only: the image is taken as sRGB (a stored sRGB
    // profile differs from the built-in one by rounding only).
    EXPECT_LE(maxDifference(show(profiles(nullptr, &linear), img.desc, &r1),
                            show(profiles(&srgb, &linear), img.desc, &r2)), 1);
    EXPECT_EQ(r1, 1);
    // Source profile only: the display is taken as sRGB.
    EXPECT_LE(maxDifference(show(profiles(&linear, nullptr), img.desc, &r1),
                            show(profiles(&linear, &srgb), img.desc, &r2)), 1);
    EXPECT_EQ(r1, 1);
    // The conversion really happened, and the host image was left alone.
    EXPECT_GT(maxDifference(show(profiles(nullptr, &linear), img.desc, &r1),
                            show(profiles(nullptr, nullptr), img.desc, &r2)), 20);
    // The host pixels must be unchanged, so the conversion cannot work in place on the source.
    EXPECT_EQ(img.bytes, before);
}

TEST_F(IccDisplay, SixteenBitAgreesWithEightBit) {
    HostImage img8 = gradient8(9, 4);
    HostImage img16(PixRGB16, 9, 4, 6);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            const std::uint8_t* p = img8.px(x, y, 3);
            // Each 8-bit value v becomes (v + 1) * 128, so 255 maps to 32768, the top value the
            // single-plane tests pair with 255. The two results may differ by at most 2 per byte.
            img16.set16(x, y, std::uint16_t((p[0] + 1) * 128), std::uint16_t((p[1] + 1) * 128),
                        std::uint16_t((p[2] + 1) * 128));
        }
    int r8 = 0, r16 = 0;
    const auto a = show(profiles(&srgb, &linear), img8.desc, &r8);
    const auto b = show(profiles(&srgb, &linear), img16.desc, &r16);
    EXPECT_EQ(r8, 1);
    EXPECT_EQ(r16, 1);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 2) << i;
}

TEST_F(IccDisplay, TransformThatCannotBeMade) {
    // A grey profile opens but cannot describe RGB rows.
    const std::vector<std::uint8_t> grey = greyProfile();
    HostImage img8 = gradient8(5, 3);
    int r = 0;
    Display d(5, 3);
    // Grey source with an sRGB display: the 8-bit image must fail with -2 and write nothing.
    const IccProfiles icc = profiles(&grey, &srgb);
    EXPECT_EQ(PSImageICC2QImage(&icc, &img8.desc, d.bytes.data(), d.stride, 5, 3, 1.0f), -2);
    EXPECT_TRUE(d.allUntouched());

    // A 16-bit image is then shown unconverted.
    HostImage img16(PixRGB16, 5, 3, 6);
    // Only row 1 holds colour, so the comparison with the plain conversion also covers black rows.
    for (int x = 0; x < 5; ++x) img16.set16(x, 1, 128 * 40, 128 * 80, 128 * 120);
    Display plain(5, 3);
    PSImage2QImage(&img16.desc, plain.bytes.data(), plain.stride, 5, 3, 1.0f);
    EXPECT_EQ(show(icc, img16.desc, &r), plain.bytes);
    EXPECT_EQ(r, 1);
}

TEST_F(IccDisplay, CorruptAndTruncatedProfilesFailCleanly) {
    HostImage img = gradient8(6, 3);
    std::vector<std::uint8_t> garbage(400);
    // The filler bytes step by 37 from 11, wrapping at 256. The truncated copy keeps half of a
    // valid profile, and the header-only copy keeps its first 128 bytes.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 37 + 11);
    std::vector<std::uint8_t> truncated(srgb.begin(), srgb.begin() + srgb.size() / 2);
    std::vector<std::uint8_t> headerOnly(srgb.begin(), srgb.begin() + 128);
    for (const auto* bad : {&garbage, &truncated, &headerOnly}) {
        for (bool asSource : {true, false}) {
            Display d(6, 3);
            const IccProfiles icc = asSource ? profiles(bad, &srgb) : profiles(&srgb, bad);
            EXPECT_EQ(PSImageICC2QImage(&icc, &img.desc, d.bytes.data(), d.stride, 6, 3, 1.0f), -2)
                << bad->size() << (asSource ? " source" : " display");
            EXPECT_TRUE(d.allUntouched());
        }
    }
}

// ---------------------------------------------------------------------------

TEST(SinglePlane, EightToSixteenAndBackIsExact) {
    std::uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = std::uint8_t(i);
    std::uint16_t wide[256];
    std::uint8_t back[256];
    // 256 bytes are read as four rows of 64 with a 64-byte step, and written as 16-bit rows with a
    // 128-byte step. Only the ends are pinned here (0 to 128 and 255 to 32768), and the round trip
    // must restore every byte.
    ASSERT_EQ(psC1U8toU15(bytes, 64, 64, 4, wide, 128), 1);
    EXPECT_EQ(wide[0], 128);
    EXPECT_EQ(wide[255], 32768);
    ASSERT_EQ(psC1U15toU8(wide, 128, 64, 4, back, 64), 1);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(back[i], i);
}

TEST(SinglePlane, SixteenToEightRoundsHalfToEven) {
    const std::uint16_t in[] = {0, 128, 192, 320, 448, 32768, 32767, 65535};
    // The table fits v / 128 - 1, rounded half to even and clamped to 0..255. 192 gives 0.5 and
    // rounds to 0, 320 gives 1.5 and 448 gives 2.5, and both of those round to 2. 0 gives -1 and
    // clamps to 0, while 65535 clamps to 255.
    const std::uint8_t out[] = {0, 0, 0, 2, 2, 255, 255, 255};
    const int n = sizeof in / sizeof in[0];
    std::uint8_t got[n];
    ASSERT_EQ(psC1U15toU8(in, n * 2, n, 1, got, n), 1);
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], out[i]) << in[i];
}

TEST(SinglePlane, BadArgumentsFail) {
    std::uint8_t b[4] = {};
    std::uint16_t w[4] = {};
    // All of these must return 0: a null source, a zero width, a 4-byte source step shorter than
    // four 16-bit samples, a null destination, and a 6-byte destination step shorter than 8.
    EXPECT_EQ(psC1U15toU8(nullptr, 8, 4, 1, b, 4), 0);
    EXPECT_EQ(psC1U15toU8(w, 8, 0, 1, b, 4), 0);
    EXPECT_EQ(psC1U15toU8(w, 4, 4, 1, b, 4), 0);
    EXPECT_EQ(psC1U8toU15(b, 4, 4, 1, nullptr, 8), 0);
    EXPECT_EQ(psC1U8toU15(b, 4, 4, 1, w, 6), 0);
}

TEST(EngineFrame, LegacySwitchesChangeNothing) {
    // Each of these must return 0 whatever argument it gets.
    EXPECT_EQ(setDebugTrace(), 0);
    EXPECT_EQ(klSetupLib(-1), 0);
    EXPECT_EQ(klSetupLib(4), 0);
}

}  // namespace
