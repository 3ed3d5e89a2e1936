// The enhancement entries end to end, through the exports.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "pipeline/enhance.h"
#include "jpeg/jpegcodec.h"
#include "klimosvel40.h"
#include "photo.h"

namespace {

// An 8-bit RGB image whose rows carry 4 bytes of padding beyond 3 × width. This makes any call
// that treats the stride as packed width produce different bytes.
struct Image8 {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    // The fill value also covers the padding bytes, which tests compare when they compare whole
    // byte vectors.
    Image8(int w, int h, std::uint8_t fill = 0) : width(w), height(h), stride(w * 3 + 4), bytes(std::size_t(stride) * h, fill) {}
    std::uint8_t* px(int x, int y) { return bytes.data() + std::size_t(y) * stride + 3 * x; }
    const std::uint8_t* px(int x, int y) const { return bytes.data() + std::size_t(y) * stride + 3 * x; }
    // Only the first width × 3 bytes of each row are compared, so padding never counts here.
    bool samePixels(const Image8& o) const {
        for (int y = 0; y < height; ++y)
            if (std::memcmp(px(0, y), o.px(0, y), std::size_t(width) * 3)) return false;
        return true;
    }
};

// The red channel is a checkerboard of 5 × 3 cells, green is a diagonal ramp that wraps at 256,
// and blue alternates in 9-pixel stripes. Together they give edges at several scales in every
// channel.
Image8 texture(int w, int h) {
    Image8 img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.px(x, y);
            p[0] = std::uint8_t(((x / 5 + y / 3) % 2) ? 200 : 40);
            p[1] = std::uint8_t((x * 3 + y * 5) % 256);
            p[2] = std::uint8_t(128 + 60 * ((x / 9) % 2));
        }
    return img;
}

struct Progress {
    std::vector<int> seen;
    // The number of the callback call (counting from 0) on which record answers 0. The default of
    // -1 never matches, so the run is never stopped.
    int stopAt = -1;  // answer 0 on this call (0-based)
};

// This is the progress callback. It checks that progress is always reported out of 10000, records
// each done value and answers 1 to continue. With stopAt 0, the first call makes seen.size() 1, so
// 1 - 1 == 0 and it answers 0.
int32_t record(int32_t done, int32_t total, void* user) {
    auto* p = static_cast<Progress*>(user);
    EXPECT_EQ(total, 10000);
    p->seen.push_back(done);
    return int(p->seen.size()) - 1 == p->stopAt ? 0 : 1;
}

// Describes the whole src image written to dst, with both images' own padded strides. The callback
// is set only when a Progress is given.
ImageJob jobFor(const Image8& src, Image8& dst, Progress* progress = nullptr) {
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = src.bytes.data();
    job.srcStride = src.stride;
    job.dstPixels = dst.bytes.data();
    job.dstStride = dst.stride;
    job.width = src.width;
    job.height = src.height;
    job.progress = progress ? record : nullptr;
    job.user = progress;
    return job;
}

// The editor's mapping of its defaults, with the given overrides.
kl::EnhanceSettings editorDefaults() {
    // Fields not set here (colorGuide, chroma noise, chromaShape, edgeThreshold, grain) keep
    // EnhanceSettings' own initial values.
    kl::EnhanceSettings s;
    s.reduce = 0.0f;
    s.chromaSampling = 0;
    s.lumaNoise = 0.0f;
    s.lumaShape = 0.5f;
    s.sharpen = 1.0f;
    s.sharpRadius = 1.0f;
    s.edgeGain = 2.0f;
    s.edgeRadius = 0.5f;
    s.saturation = 1.0f;
    return s;
}

// Every local stage (no noise reduction, no grain) at its widest reach.
kl::EnhanceSettings widestLocal() {
    // The noise settings and grain are left at the defaults' values, so only the local stages are
    // widened.
    kl::EnhanceSettings s = editorDefaults();
    s.reduce = 0.9f;
    s.chromaSampling = 2;
    s.sharpen = 4.0f;
    s.sharpRadius = 2.0f;
    s.edgeGain = 4.0f;
    s.edgeRadius = 2.5f;
    s.saturation = 2.0f;
    return s;
}

// Maps the settings struct onto the export's positional arguments in the order the export takes
// them.
int run(const ImageJob& job, const kl::EnhanceSettings& s) {
    return klEnhJpegRGB(&job, s.reduce, s.chromaSampling, s.lumaNoise, s.lumaShape, s.sharpen, s.sharpRadius,
                        s.edgeGain, s.colorGuide, s.chromaNoiseA, s.chromaNoiseB, s.chromaShape, s.edgeRadius,
                        s.edgeThreshold, s.saturation, s.grain);
}

TEST(EnhanceEntry, ProgressSharesAndStop) {
    // The 700 × 40 image is split into two tiles, and each finished tile reports k × (10000 / n).
    const Image8 src = texture(700, 40);  // 2 x 1 tiles
    Image8 dst(700, 40, 7);
    Progress p;
    EXPECT_EQ(run(jobFor(src, dst, &p), editorDefaults()), 1);
    // With 3 tiles this gives 3333, 6666, 9999 rather than ending at 10000. The integer share
    // 10000 / 3 = 3333 is multiplied by the tile count done.
    EXPECT_EQ(p.seen, (std::vector<int>{5000, 10000}));

    const Image8 three = texture(720, 40);  // 3 tiles: 3333, 6666, 9999
    Image8 out(720, 40, 7);
    Progress q;
    EXPECT_EQ(run(jobFor(three, out, &q), editorDefaults()), 1);
    EXPECT_EQ(q.seen, (std::vector<int>{3333, 6666, 9999}));

    Image8 untouched(720, 40, 7);
    const Image8 before = untouched;
    Progress stop;
    stop.stopAt = 0;
    // A stop on the first report returns 0, and the destination must still hold its fill of 7 byte
    // for byte, padding included. No tile's result may reach dst before the run completes.
    EXPECT_EQ(run(jobFor(three, untouched, &stop), editorDefaults()), 0);
    EXPECT_EQ(untouched.bytes, before.bytes);
}

TEST(EnhanceEntry, DefaultsStillRunTheEdgeStage) {
    const Image8 src = texture(64, 48);
    Image8 dst(64, 48), plain(64, 48);
    EXPECT_EQ(run(jobFor(src, dst), editorDefaults()), 1);
    kl::EnhanceSettings off = editorDefaults();
    // An edgeGain of 1 switches the edge stage off. The defaults use 2, so the default run must
    // differ from this one.
    off.edgeGain = 1.0f;
    EXPECT_EQ(run(jobFor(src, plain), off), 1);
    EXPECT_FALSE(dst.samePixels(plain));
    // With every stage off only the colour space round trip remains.
    int maxDiff = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x) maxDiff = std::max(maxDiff, std::abs(int(plain.px(0, y)[x]) - int(src.px(0, y)[x])));
    EXPECT_LE(maxDiff, 2);
}

TEST(EnhanceEntry, StageThresholdsInSinglePrecision) {
    const Image8 src = texture(40, 40);
    kl::EnhanceSettings base = editorDefaults();
    base.edgeGain = 1.0f;
    Image8 ref(40, 40);
    // The reference has every stage off, including the edge stage, so each case changes at most
    // one threshold away from it.
    run(jobFor(src, ref), base);
    struct Case {
        float reduce, saturation;
        bool changes;
    };
    // Each case pairs a reduce and a saturation with whether the output must differ from the
    // reference. Reduce changes the output from 0.01 but not at 0.009. Saturation changes it at
    // 1.02 but not at 1.005 or 0.995. 0.98 is clamped to 1. Single precision matters at these
    // boundaries.
    for (const Case c : {Case{0.009f, 1.0f, false}, Case{0.01f, 1.0f, true}, Case{0.0f, 1.005f, false},
                         Case{0.0f, 1.02f, true}, Case{0.0f, 0.995f, false},
                         // below the editor's range: clamped to 1
                         Case{0.0f, 0.98f, false}}) {
        kl::EnhanceSettings s = base;
        s.reduce = c.reduce;
        s.saturation = c.saturation;
        Image8 out(40, 40);
        EXPECT_EQ(run(jobFor(src, out), s), 1);
        EXPECT_EQ(!out.samePixels(ref), c.changes) << c.reduce << " " << c.saturation;
    }
}

TEST(EnhanceEntry, NoiseSettingsRunTheWaveletStage) {
    // A flat grey with seeded noise: the luma noise setting smooths it.
    Image8 noisy(96, 80);
    std::uint32_t state = 1;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x) {
            state = state * 1664525u + 1013904223u;
            // state >> 28 is 0..15, so every grey value lies in 112..127.
            const std::uint8_t v = std::uint8_t(120 + int(state >> 28) - 8);
            std::memcpy(noisy.px(x, y), std::array<std::uint8_t, 3>{v, v, v}.data(), 3);
        }
    // Sums the horizontal steps of the green channel over the interior, 8 pixels in from each
    // side, so edge handling does not affect the measure.
    auto roughness = [](const Image8& img) {
        double s = 0;
        for (int y = 8; y < 72; ++y)
            for (int x = 8; x < 88; ++x) s += std::abs(int(img.px(x, y)[1]) - int(img.px(x + 1, y)[1]));
        return s;
    };
    kl::EnhanceSettings off = editorDefaults(), on = editorDefaults();
    off.edgeGain = on.edgeGain = 1.0f;
    on.lumaNoise = on.colorGuide = 0.1f;
    Image8 a(96, 80), b(96, 80);
    EXPECT_EQ(run(jobFor(noisy, a), off), 1);
    EXPECT_EQ(run(jobFor(noisy, b), on), 1);
    // The noise settings must remove at least 30 % of the pixel-to-pixel roughness.
    EXPECT_LT(roughness(b), 0.7 * roughness(a));

    // A 1 x 1 image is one 16 x 16 tile, which the wavelet stage leaves alone.
    Image8 one(1, 1, 90), oneOut(1, 1);
    EXPECT_EQ(run(jobFor(one, oneOut), on), 1);
    // The 1 × 1 pixel must survive the run with the noise settings on, within 1 of its input.
    EXPECT_NEAR(oneOut.px(0, 0)[0], 90, 1);
}

TEST(EnhanceEntry, ThreadCountDoesNotChangeTheResult) {
    // Every parallel step either works on independent rows or sums exactly,
    // so one thread and several give the same bytes.
    const Image8 src = texture(300, 280);
    kl::EnhanceSettings s = editorDefaults();
    s.reduce = 0.5f;
    s.chromaSampling = 2;
    s.lumaNoise = s.colorGuide = 0.05f;
    s.chromaNoiseA = s.chromaNoiseB = 0.02f;
    s.edgeRadius = 1.5f;
    s.saturation = 1.3f;
    s.grain = 0.3f;
    // The thread count is restored afterwards, because omp_set_num_threads changes it for the rest
    // of the test process.
    const int before = omp_get_max_threads();
    std::vector<Image8> outs;
    for (int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        outs.emplace_back(300, 280);
        EXPECT_EQ(run(jobFor(src, outs.back()), s), 1);
    }
    omp_set_num_threads(before);
    EXPECT_TRUE(outs[0].samePixels(outs[1]));
    EXPECT_TRUE(outs[0].samePixels(outs[2]));
}

// Edge radii 0.5 and 0.6 must give different pixels, and two runs at 0.6 must give the same
// pixels.
TEST(EnhanceEntry, EdgeRadiusSwitchesColourRestoration) {
    const Image8 src = texture(48, 48);
    auto withRadius = [&](float r) {
        kl::EnhanceSettings s = editorDefaults();
        s.edgeRadius = r;
        Image8 out(48, 48);
        run(jobFor(src, out), s);
        return out;
    };
    const Image8 half = withRadius(0.5f), six = withRadius(0.6f), again = withRadius(0.6f);
    EXPECT_FALSE(half.samePixels(six));
    EXPECT_TRUE(six.samePixels(again));  // repeatable, grain or not
}

TEST(EnhanceEntry, TinyAndUniformImages) {
    Image8 one(1, 1), oneOut(1, 1);
    // The single pixel's three channels are set from explicit bytes: red 0x10, green 0x80, blue
    // 0xF0.
    std::memcpy(one.px(0, 0), "\x10\x80\xF0", 3);
    EXPECT_EQ(run(jobFor(one, oneOut), editorDefaults()), 1);
    EXPECT_NEAR(oneOut.px(0, 0)[1], 0x80, 2);

    // Every pixel is grey 100, and the image spans several tiles at 300 × 90.
    Image8 grey(300, 90, 0), out(300, 90, 0);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x) std::memcpy(grey.px(x, y), "\x64\x64\x64", 3);
    kl::EnhanceSettings s = editorDefaults();
    s.reduce = 0.5f;
    s.sharpen = 2.0f;
    s.edgeRadius = 1.5f;
    EXPECT_EQ(run(jobFor(grey, out), s), 1);
    const std::uint8_t v = out.px(0, 0)[0];
    // The result must stay within 1 of 100, and every channel of every pixel must equal the first
    // byte. No tile border or stage may add a pattern to a flat image.
    EXPECT_NEAR(v, 100, 1);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out.px(x, y)[c], v);
}

TEST(EnhanceEntry, ReducedPipelineWithNeutralSettingsPassesTilesThrough) {
    const Image8 src = texture(500, 300);
    Image8 out(500, 300);
    ImageJob job = jobFor(src, out);
    // With these neutral arguments, the reduced pipeline must copy every pixel unchanged. Its
    // third argument must be positive, as the next check shows.
    EXPECT_EQ(klMosvelRGB3(&job, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f), 1);
    EXPECT_TRUE(out.samePixels(src));
    EXPECT_EQ(klMosvelRGB3(&job, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f), -1);  // radius must be positive
    Image8 sharp(500, 300);
    ImageJob job2 = jobFor(src, sharp);
    EXPECT_EQ(klMosvelRGB3(&job2, 0.3f, 2.0f, 1.0f, 2.0f, 0.1f), 1);
    EXPECT_FALSE(sharp.samePixels(src));
}

// These jobs are refused: a zeroed job, a null job, a grey pixel type, and a destination stride of
// 10 bytes, which is shorter than one 16-pixel row of 48 bytes.
TEST(EnhanceEntry, BadJobsAreRefused) {
    const Image8 src = texture(16, 16);
    Image8 dst(16, 16);
    EXPECT_EQ(run(ImageJob{}, editorDefaults()), -1);
    EXPECT_EQ(klEnhJpegRGB(nullptr, 0, 0, 0, 0.5f, 1, 1, 2, 0, 0, 0, 0.6f, 0.5f, 0, 1, 0), -1);
    ImageJob grey = jobFor(src, dst);
    grey.pixelType = PixGray8;
    EXPECT_EQ(run(grey, editorDefaults()), -1);
    ImageJob shortStride = jobFor(src, dst);
    shortStride.dstStride = 10;
    EXPECT_EQ(run(shortStride, editorDefaults()), -1);
    EXPECT_EQ(klMosvelRGB3(nullptr, 0, 1, 1, 1, 0), -1);
}

TEST(EnhanceEntry, SixteenBitImagesWork) {
    const int w = 40, h = 30, stride = w * 6;
    std::vector<std::uint16_t> src(std::size_t(w) * h * 3), dst(src.size());
    // The samples cover 0..32768, the host's 16-bit range, and the check below requires the output
    // to stay within it.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint16_t((i * 977) % 32769);
    ImageJob job{};
    job.pixelType = PixRGB16;
    job.srcPixels = src.data();
    job.srcStride = stride;
    job.dstPixels = dst.data();
    job.dstStride = stride;
    job.width = w;
    job.height = h;
    EXPECT_EQ(run(job, editorDefaults()), 1);
    for (std::uint16_t v : dst) ASSERT_LE(v, 32768);
    EXPECT_NE(src, dst);
}

TEST(EnhanceEntry, ReducesArtifactsOfACompressedPhoto) {
    const kltest::Photo photo = kltest::loadPhoto("kodim23.png");
    // The test is skipped instead of failing when the shared photographs are absent.
    if (!photo) GTEST_SKIP() << "shared test photographs not found";
    // Not exhaustive (the report in bench/ is): one quality, matched strength.
    std::vector<std::uint8_t> jpeg = photo.rgb;
    // The extra 256 bytes give the compressed stream room beyond the raw size.
    std::vector<std::uint8_t> buffer(jpeg.size() + 256);
    // The photograph is compressed at quality 30, 4:2:0, and decoded back into jpeg in place, as a
    // JPEG-degraded source.
    ASSERT_TRUE(kl::jpegRoundTrip(jpeg.data(), photo.width * 3, photo.width, photo.height, buffer.data(),
                                  buffer.size(), true, kl::Subsampling::H2V2, 30));
    std::vector<std::uint8_t> out(jpeg.size());
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = jpeg.data();
    job.srcStride = photo.width * 3;
    job.dstPixels = out.data();
    job.dstStride = photo.width * 3;
    job.width = photo.width;
    job.height = photo.height;
    kl::EnhanceSettings s = editorDefaults();
    // A reduce of 0.78 is used against quality 30. The output must come closer to the original
    // than the decoded JPEG does.
    s.reduce = 0.78f;  // quality 30
    s.chromaSampling = 2;
    ASSERT_EQ(run(job, s), 1);
    EXPECT_GT(kltest::psnr(photo.rgb, out), kltest::psnr(photo.rgb, jpeg));
}

// The re-compression averages every grid offset, so it needs no alignment
// to the JPEG grid: a decoded JPEG cropped by 3 pixels (its grid at phase
// 5, 5) is cleaned as well as the uncropped one, compared where both have
// the same pixels.
TEST(EnhanceEntry, ACroppedJpegIsCleanedAsWell) {
    const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
    if (!photo) GTEST_SKIP() << "shared test photographs not found";
    const int w = photo.width, h = photo.height, crop = 3;
    std::vector<std::uint8_t> jpeg = photo.rgb, buffer(jpeg.size() + 256);
    ASSERT_TRUE(kl::jpegRoundTrip(jpeg.data(), w * 3, w, h, buffer.data(), buffer.size(), true,
                                  kl::Subsampling::H2V2, 30));
    kl::EnhanceSettings s = editorDefaults();
    s.reduce = 0.73f;
    s.chromaSampling = 2;
    auto filtered = [&](const std::uint8_t* src, int width, int height) {
        std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
        ImageJob job{};
        job.pixelType = PixRGB8;
        job.srcPixels = src;
        // The source stride stays the full width even for the cropped call, because its rows are
        // rows of the same buffer.
        job.srcStride = w * 3;
        job.dstPixels = out.data();
        job.dstStride = width * 3;
        job.width = width;
        job.height = height;
        EXPECT_EQ(run(job, s), 1);
        return out;
    };
    const std::vector<std::uint8_t> whole = filtered(jpeg.data(), w, h);
    // The cropped input starts 3 pixels right and 3 down, so its 8 × 8 grid starts at phase 5, 5
    // instead of 0, 0.
    const std::vector<std::uint8_t> cropped = filtered(jpeg.data() + (std::size_t(crop) * w + crop) * 3, w - crop, h - crop);
    // The common part, less a frame of 16 pixels.
    auto region = [&](const std::vector<std::uint8_t>& img, int width, int offset) {
        std::vector<std::uint8_t> r;
        for (int y = crop + 16; y < h - 16; ++y) {
            const std::uint8_t* row = img.data() + (std::size_t(y - offset) * width + (crop + 16 - offset)) * 3;
            r.insert(r.end(), row, row + std::size_t(w - crop - 32) * 3);
        }
        return r;
    };
    const auto original = region(photo.rgb, w, 0), decoded = region(jpeg, w, 0);
    // The gain is the PSNR of the filtered output minus that of the decoded JPEG, both measured
    // over the same rectangle.
    const double gainWhole = kltest::psnr(original, region(whole, w, 0)) - kltest::psnr(original, decoded);
    const double gainCropped =
        kltest::psnr(original, region(cropped, w - crop, crop)) - kltest::psnr(original, decoded);
    EXPECT_GT(gainWhole, 0.2);
    // The crop may change the gain by at most 0.02 dB.
    EXPECT_NEAR(gainCropped, gainWhole, 0.02);
}

}  // namespace

namespace {

// In place (source and destination the same rows) gives what separate
// buffers give, for several strips, both depths and any thread count.
TEST(EnhanceEntry, InPlaceEqualsSeparateBuffers) {
    struct Case {
        int width, height, pixelType, threads;
    };
    for (const Case c : {Case{300, 700, PixRGB8, 1}, Case{300, 700, PixRGB8, 2}, Case{520, 260, PixRGB16, 2},
                         Case{40, 1100, PixRGB8, 3}, Case{900, 700, PixRGB8, 2}, Case{700, 900, PixRGB16, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.threads) + " threads");
        const int bpp = c.pixelType == PixRGB8 ? 3 : 6;
        // The rows carry 16 padding bytes, so an in-place call that reads or writes past a row's
        // pixels would show a difference.
        const int stride = c.width * bpp + 16;
        std::vector<std::uint8_t> src(std::size_t(stride) * c.height);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t((i * 131 + (i / stride) * 7) % 251);
        if (c.pixelType == PixRGB16)
            for (std::size_t i = 1; i < src.size(); i += 2) src[i] &= 0x7f;
        // inPlace starts as a copy of src, and the same buffer is then passed as both source and
        // destination.
        std::vector<std::uint8_t> apart(src.size()), inPlace = src;
        ImageJob job{};
        job.pixelType = c.pixelType;
        job.width = c.width;
        job.height = c.height;
        job.srcStride = job.dstStride = stride;
        kl::EnhanceSettings s = editorDefaults();
        s.reduce = 0.6f;
        s.lumaNoise = s.colorGuide = 0.05f;
        s.grain = 0.2f;
        const int before = omp_get_max_threads();
        omp_set_num_threads(c.threads);
        job.srcPixels = src.data();
        job.dstPixels = apart.data();
        ASSERT_EQ(run(job, s), 1);
        job.srcPixels = inPlace.data();
        job.dstPixels = inPlace.data();
        ASSERT_EQ(run(job, s), 1);
        omp_set_num_threads(before);
        // Only the pixel bytes of each row are compared, because the separate destination's
        // padding was never written.
        for (int y = 0; y < c.height; ++y)
            ASSERT_EQ(std::memcmp(apart.data() + std::size_t(y) * stride, inPlace.data() + std::size_t(y) * stride,
                                  std::size_t(c.width) * bpp),
                      0)
                << "row " << y;
    }
}

}  // namespace

namespace {

// How far one changed pixel moves the result stays within the reach the
// method's stages declare, which a region's call relies on: each local stage
// alone and all of them together at their widest, in both methods.
TEST(EnhanceEntry, ChangesStayWithinTheStagesReach) {
    constexpr int kSide = 384;
    std::vector<std::uint16_t> src(std::size_t(kSide) * kSide * 3), base(src.size()), changed(src.size());
    std::mt19937 rng(3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                src[(std::size_t(y) * kSide + x) * 3 + c] =
                    std::uint16_t(((x / 9 + y / 7 + c * 3) % 5) * 5000 + rng() % 9000);
    ImageJob job{};
    job.pixelType = PixRGB16;
    job.srcStride = job.dstStride = kSide * 6;
    job.width = job.height = kSide;
    // All high-fidelity cases use the same fidelity settings, with neither coefficients nor
    // tables, so the restoration works from the pixels.
    const KlFidelitySettings fidelity{30, 0, 0, 2, 1.0f, nullptr, nullptr, KL_FIDELITY_DEFAULT};
    kl::FidelitySettings restoration;
    // These restoration steps are used only to compute the declared reach of the high-fidelity
    // stage list.
    restoration.luma.fill(16);

    const kl::EnhanceSettings widest = widestLocal();
    // Each case isolates one group of stages. Recompression runs with the edge stage off. The edge
    // stage runs at the editor's radius and at the widest local settings without reduction.
    // Restoration runs without sharpening or saturation.
    kl::EnhanceSettings recompression = editorDefaults(), edge = widest, restorationAlone = widest;
    recompression.reduce = 0.9f;
    recompression.chromaSampling = 2;
    recompression.edgeGain = 1.0f;
    edge.reduce = 0.0f;
    restorationAlone.sharpen = 1.0f;
    restorationAlone.saturation = 1.0f;
    struct Case {
        const char* name;
        bool high;
        kl::EnhanceSettings s;
    };
    for (const Case& c : {Case{"re-compression", false, recompression}, Case{"edge, editor's radius", false, editorDefaults()},
                          Case{"edge, widest", false, edge}, Case{"standard, all local", false, widest},
                          Case{"restoration", true, restorationAlone}, Case{"high fidelity, all local", true, widest}}) {
        SCOPED_TRACE(c.name);
        const kl::EnhanceSettings& s = c.s;
        // The reach is the distance the stage list declares, and it is the bound that region calls
        // rely on.
        const int reach = c.high ? kl::fidelityStages(restoration, s, true).reach() : kl::standardStages(s).reach();
        ASSERT_GT(reach, 0);
        const auto process = [&](const std::vector<std::uint16_t>& in, std::vector<std::uint16_t>& out) {
            job.srcPixels = in.data();
            job.dstPixels = out.data();
            return c.high ? klEnhFidelityRGB(&job, &fidelity, s.lumaNoise, s.lumaShape, s.sharpen, s.sharpRadius,
                                             s.edgeGain, s.colorGuide, s.chromaNoiseA, s.chromaNoiseB, s.chromaShape,
                                             s.edgeRadius, s.edgeThreshold, s.saturation, s.grain)
                          : run(job, s);
        };
        ASSERT_EQ(process(src, base), 1);
        int spread = 0;
        // Three separate pixels are changed one at a time, and spread keeps the largest distance
        // any of them moved the output.
        for (const auto& [px, py] : {std::pair{190, 190}, std::pair{197, 183}, std::pair{203, 206}}) {
            std::vector<std::uint16_t> in = src;
            // The changed pixel is set to the range's extremes: red and blue 32768, green 0.
            for (int k = 0; k < 3; ++k) in[(std::size_t(py) * kSide + px) * 3 + k] = k == 1 ? 0 : 32768;
            ASSERT_EQ(process(in, changed), 1);
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const std::size_t i = (std::size_t(y) * kSide + x) * 3 + k;
                        // The distance is the larger of the horizontal and vertical offsets, so it
                        // compares directly with a square reach.
                        if (base[i] != changed[i]) spread = std::max({spread, std::abs(x - px), std::abs(y - py)});
                    }
        }
        // A spread of 0 would mean the changed pixel had no effect, which would make the bound
        // meaningless.
        EXPECT_GT(spread, 0);
        EXPECT_LE(spread, reach);
    }
}

// A region's pixels equal the whole image's, wherever the region lies
// (inside one tile, across overlaps, at the edges), for both depths; and
// only the region is written. With every stage, and with only the local
// ones (no noise reduction, no grain) at their widest reach or the edge
// stage alone, when a tile the region only partly covers is processed only
// near the region.
TEST(EnhanceEntry, RegionEqualsTheWholeImage) {
    struct Case {
        int width, height, pixelType, x, y, w, h, threads;
    };
    kl::EnhanceSettings all = editorDefaults();
    all.reduce = 0.6f;
    all.lumaNoise = all.colorGuide = 0.03f;
    all.edgeRadius = 1.5f;
    all.grain = 0.2f;
    kl::EnhanceSettings local = widestLocal();
    kl::EnhanceSettings edgeAlone = editorDefaults();
    // Every region case runs under each of the three settings, which gives 21 combinations.
    for (const kl::EnhanceSettings* settings : {&all, &local, &edgeAlone})
    for (const Case c : {Case{700, 600, PixRGB8, 0, 0, 700, 600, 2}, Case{700, 600, PixRGB8, 231, 217, 260, 40, 2},
                         Case{700, 600, PixRGB8, 5, 590, 695, 10, 1}, Case{700, 600, PixRGB16, 400, 100, 300, 300, 3},
                         Case{300, 200, PixRGB8, 100, 50, 1, 1, 2}, Case{900, 700, PixRGB8, 300, 250, 200, 90, 2},
                         Case{900, 700, PixRGB16, 610, 20, 33, 170, 1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + " x " +
                     std::to_string(c.h) + (settings == &all ? " every stage" : settings == &local ? " local stages" : " edge stage"));
        const kl::EnhanceSettings& s = *settings;
        const int bpp = c.pixelType == PixRGB8 ? 3 : 6;
        const int stride = c.width * bpp;
        std::vector<std::uint8_t> src(std::size_t(stride) * c.height), whole(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t((i * 97 + (i / stride) * 13) % 253);
        if (c.pixelType == PixRGB16)
            for (std::size_t i = 1; i < src.size(); i += 2) src[i] &= 0x7f;
        ImageJob job{};
        job.pixelType = c.pixelType;
        job.srcPixels = src.data();
        job.srcStride = stride;
        job.dstPixels = whole.data();
        job.dstStride = stride;
        job.width = c.width;
        job.height = c.height;
        const int before = omp_get_max_threads();
        omp_set_num_threads(c.threads);
        ASSERT_EQ(run(job, s), 1);
        // The region's rows carry 5 padding bytes, and the buffer has one extra byte at the end.
        // Everything starts as 7 so that any write outside the region can be seen.
        const int regionStride = c.w * bpp + 5;
        std::vector<std::uint8_t> region(std::size_t(regionStride) * c.h + 1, 7);
        // The region call must not need a destination for the whole image.
        job.dstPixels = nullptr;
        ASSERT_EQ(klEnhJpegRGBRegion(&job, c.x, c.y, c.w, c.h, region.data(), regionStride, s.reduce,
                                     s.chromaSampling, s.lumaNoise, s.lumaShape, s.sharpen, s.sharpRadius,
                                     s.edgeGain, s.colorGuide, s.chromaNoiseA, s.chromaNoiseB, s.chromaShape,
                                     s.edgeRadius, s.edgeThreshold, s.saturation, s.grain),
                  1);
        omp_set_num_threads(before);
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(std::memcmp(region.data() + std::size_t(y) * regionStride,
                                  whole.data() + std::size_t(c.y + y) * stride + std::size_t(c.x) * bpp,
                                  std::size_t(c.w) * bpp),
                      0)
                << "row " << y;
            // The padding after each region row must still hold 7.
            for (int k = c.w * bpp; k < regionStride; ++k) ASSERT_EQ(region[std::size_t(y) * regionStride + k], 7);
        }
        // The byte after the last row must still hold 7.
        EXPECT_EQ(region.back(), 7);
    }
    // A region outside the image is refused.
    std::vector<std::uint8_t> src(30 * 20 * 3), out(30 * 3);
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = src.data();
    job.srcStride = 90;
    job.width = 30;
    job.height = 20;
    // x 10 plus a width of 30 passes the image's width of 30, so the call returns -1.
    EXPECT_EQ(klEnhJpegRGBRegion(&job, 10, 15, 30, 1, out.data(), 90, 0, 0, 0, 0.5f, 1, 1, 2, 0, 0, 0, 0.6f, 0.5f,
                                 0, 1, 0),
              -1);
}

}  // namespace

namespace {

// The stage cache: a region's call that keeps its restoration gives the
// region call's pixels, and calls from the cache with other later
// arguments give what the full call gives with them, in both methods and
// depths, over the whole image and a part of it. A call the cache cannot
// serve says so: later stages that reach further than the kept part of a
// tile, a region beyond the kept one, another image, a dropped cache, a
// restoration over the budget.
TEST(EnhanceEntry, CachedRestorationGivesTheFullCallsPixels) {
    constexpr int kW = 700, kH = 560;
    struct Case {
        bool high;
        int pixelType, x, y, w, h;
    };
    const KlFidelitySettings fidelity{30, 0, 0, 2, 1.0f, nullptr, nullptr, KL_FIDELITY_DEFAULT};
    kl::EnhanceSettings fill = editorDefaults(), saturated = editorDefaults(), widest = widestLocal(),
                        noisy = editorDefaults();
    // All four settings share reduce and chromaSampling, so the first stages the cache keeps are
    // valid for each of them. Only later arguments vary.
    fill.reduce = saturated.reduce = widest.reduce = noisy.reduce = 0.6f;
    fill.chromaSampling = saturated.chromaSampling = widest.chromaSampling = noisy.chromaSampling = 2;
    saturated.saturation = 1.4f;
    noisy.lumaNoise = noisy.colorGuide = 0.03f;
    noisy.chromaNoiseA = noisy.chromaNoiseB = 0.02f;
    noisy.grain = 0.2f;
    for (const Case c : {Case{false, PixRGB8, 0, 0, kW, kH}, Case{false, PixRGB16, 231, 217, 160, 40},
                         Case{true, PixRGB8, 300, 250, 200, 90}, Case{true, PixRGB16, 0, 0, kW, kH}}) {
        SCOPED_TRACE(std::string(c.high ? "high fidelity " : "standard ") + (c.pixelType == PixRGB8 ? "8" : "16") +
                     " bits, region " + std::to_string(c.x) + "," + std::to_string(c.y));
        const bool whole = c.w == kW && c.h == kH;
        const int bpp = c.pixelType == PixRGB8 ? 3 : 6;
        std::vector<std::uint8_t> src(std::size_t(kW) * bpp * kH);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t((i * 97 + (i / (kW * bpp)) * 13) % 253);
        if (c.pixelType == PixRGB16)
            for (std::size_t i = 1; i < src.size(); i += 2) src[i] &= 0x7f;
        ImageJob job{};
        job.pixelType = c.pixelType;
        job.srcPixels = src.data();
        job.srcStride = kW * bpp;
        job.width = kW;
        job.height = kH;
        // The output rows carry 4 padding bytes, and same() compares only the pixel bytes.
        const int stride = c.w * bpp + 4;
        using Call = std::function<int(const kl::EnhanceSettings&, std::uint8_t*)>;
        // full is the region call without a cache, used as the reference. keep makes the same call
        // and also fills the cache. cached takes only the later arguments and a position, and it
        // returns KL_ENH_NOT_CACHED when it cannot serve the call.
        const Call full = [&](const kl::EnhanceSettings& s, std::uint8_t* out) {
            return c.high ? klEnhFidelityRGBRegion(&job, c.x, c.y, c.w, c.h, out, stride, &fidelity, s.lumaNoise,
                                                   s.lumaShape, s.sharpen, s.sharpRadius, s.edgeGain, s.colorGuide,
                                                   s.chromaNoiseA, s.chromaNoiseB, s.chromaShape, s.edgeRadius,
                                                   s.edgeThreshold, s.saturation, s.grain)
                          : klEnhJpegRGBRegion(&job, c.x, c.y, c.w, c.h, out, stride, s.reduce, s.chromaSampling,
                                               s.lumaNoise, s.lumaShape, s.sharpen, s.sharpRadius, s.edgeGain,
                                               s.colorGuide, s.chromaNoiseA, s.chromaNoiseB, s.chromaShape,
                                               s.edgeRadius, s.edgeThreshold, s.saturation, s.grain);
        };
        const auto keep = [&](KlStageCache* cache, const kl::EnhanceSettings& s, std::uint8_t* out) {
            return c.high ? klEnhFidelityRGBRegionKeep(&job, c.x, c.y, c.w, c.h, out, stride, cache, &fidelity,
                                                       s.lumaNoise, s.lumaShape, s.sharpen, s.sharpRadius,
                                                       s.edgeGain, s.colorGuide, s.chromaNoiseA, s.chromaNoiseB,
                                                       s.chromaShape, s.edgeRadius, s.edgeThreshold,
                                                       s.saturation, s.grain)
                          : klEnhJpegRGBRegionKeep(&job, c.x, c.y, c.w, c.h, out, stride, cache, s.reduce,
                                                   s.chromaSampling, s.lumaNoise, s.lumaShape, s.sharpen,
                                                   s.sharpRadius, s.edgeGain, s.colorGuide, s.chromaNoiseA,
                                                   s.chromaNoiseB, s.chromaShape, s.edgeRadius, s.edgeThreshold,
                                                   s.saturation, s.grain);
        };
        const auto cached = [&](const KlStageCache* cache, const kl::EnhanceSettings& s, std::uint8_t* out,
                                int x, int y) {
            return klEnhCachedRGBRegion(&job, x, y, c.w, c.h, out, stride, cache, s.lumaNoise, s.lumaShape,
                                        s.sharpen, s.sharpRadius, s.edgeGain, s.colorGuide, s.chromaNoiseA,
                                        s.chromaNoiseB, s.chromaShape, s.edgeRadius, s.edgeThreshold,
                                        s.saturation, s.grain);
        };
        std::vector<std::uint8_t> expected(std::size_t(stride) * c.h), got(expected.size());
        const auto same = [&] {
            for (int y = 0; y < c.h; ++y)
                if (std::memcmp(expected.data() + std::size_t(y) * stride, got.data() + std::size_t(y) * stride,
                                std::size_t(c.w) * bpp))
                    return false;
            return true;
        };

        KlStageCache* cache = nullptr;
        // The budget is 1 GiB, enough for the whole 700 × 560 image.
        ASSERT_EQ(klStageCacheNew(std::int64_t(1) << 30, &cache), 1);
        ASSERT_EQ(full(fill, expected.data()), 1);
        ASSERT_EQ(keep(cache, fill, got.data()), 1);
        EXPECT_TRUE(same());
        std::int64_t bytes = 0;
        ASSERT_EQ(klStageCacheBytes(cache, &bytes), 1);
        // For the whole image the cache must exceed 700 × 560 × 12 = 4,704,000 bytes. For a part
        // it only needs to hold something.
        EXPECT_GT(bytes, std::int64_t(kW) * kH * 12 * (whole ? 1 : 0));
        // A wider colour-edge radius, then noise reduction and grain (whole
        // tiles) reach further than a part's fill kept: the full call keeps
        // them anew.
        for (const kl::EnhanceSettings* s : {&saturated, &widest, &noisy, &saturated}) {
            ASSERT_EQ(full(*s, expected.data()), 1);
            // Over the whole image every later setting is served from the cache. For a part, only
            // the saturation change stays within what was kept. The others are refused and then
            // kept anew, which the second saturated pass relies on.
            if (whole || s == &saturated) {
                ASSERT_EQ(cached(cache, *s, got.data(), c.x, c.y), 1);
            } else {
                EXPECT_EQ(cached(cache, *s, got.data(), c.x, c.y), KL_ENH_NOT_CACHED);
                ASSERT_EQ(keep(cache, *s, got.data()), 1);
            }
            EXPECT_TRUE(same());
        }
        if (!whole) {
            // A region one pixel to the right is outside what was kept for a part, so the call is
            // refused.
            EXPECT_EQ(cached(cache, saturated, got.data(), c.x + 1, c.y), KL_ENH_NOT_CACHED);
        }
        // Another image's size, then a dropped cache.
        job.width = kW - 16;
        // A job with another width is treated as another image, so the call is refused even though
        // the cache holds data.
        EXPECT_EQ(cached(cache, saturated, got.data(), 0, 0), KL_ENH_NOT_CACHED);
        job.width = kW;
        // After a drop the cache keeps no bytes and serves nothing, but it stays valid until
        // klStageCacheFree.
        ASSERT_EQ(klStageCacheDrop(cache), 1);
        ASSERT_EQ(klStageCacheBytes(cache, &bytes), 1);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(cached(cache, saturated, got.data(), c.x, c.y), KL_ENH_NOT_CACHED);
        EXPECT_EQ(klStageCacheFree(cache), 1);

        // Over the budget: the pixels all the same, nothing kept.
        ASSERT_EQ(klStageCacheNew(4096, &cache), 1);
        ASSERT_EQ(full(fill, expected.data()), 1);
        ASSERT_EQ(keep(cache, fill, got.data()), 1);
        EXPECT_TRUE(same());
        ASSERT_EQ(klStageCacheBytes(cache, &bytes), 1);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(cached(cache, fill, got.data(), c.x, c.y), KL_ENH_NOT_CACHED);
        EXPECT_EQ(klStageCacheFree(cache), 1);
    }
    KlStageCache* none = nullptr;
    // A negative budget and a null out-pointer are refused with KL_ENH_SETUP_FAILED. Freeing a
    // null cache returns 1.
    EXPECT_EQ(klStageCacheNew(-1, &none), KL_ENH_SETUP_FAILED);
    EXPECT_EQ(klStageCacheNew(0, nullptr), KL_ENH_SETUP_FAILED);
    EXPECT_EQ(klStageCacheFree(nullptr), 1);
}

}  // namespace
