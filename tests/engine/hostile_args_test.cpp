// Hostile float arguments at every export: a non-finite value fails the call
// and leaves the destination alone; a finite one acts as the nearest end of
// its documented range, so nothing overflows and nothing is ruined.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "klimosvel40.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 40x40 RGB8 image with tightly packed 120-byte rows, all set to one byte. Destinations start as
// Image(7), so an untouched one compares equal to a fresh Image(7).
struct Image {
    int width = 40, height = 40, stride = 40 * 3;
    std::vector<std::uint8_t> bytes;
    explicit Image(std::uint8_t fill) : bytes(std::size_t(stride) * height, fill) {}
    // Red alternates 200 and 40 in 5x3 blocks, green is a diagonal ramp, and blue is in 9-pixel
    // stripes of 128 and 188, giving the filters edges and detail to act on.
    static Image texture() {
        Image img(0);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint8_t* p = &img.bytes[std::size_t(y) * img.stride + 3 * x];
                p[0] = std::uint8_t(((x / 5 + y / 3) % 2) ? 200 : 40);
                p[1] = std::uint8_t((x * 3 + y * 5) % 256);
                p[2] = std::uint8_t(128 + 60 * ((x / 9) % 2));
            }
        return img;
    }
};

// The destination shares the source's size and stride, so both images must have the same
// dimensions.
ImageJob jobFor(const Image& src, Image& dst) {
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = src.bytes.data();
    job.srcStride = src.stride;
    job.dstPixels = dst.bytes.data();
    job.dstStride = dst.stride;
    job.width = src.width;
    job.height = src.height;
    return job;
}

// The fourteen floats of klEnhJpegRGB (chromaSampling apart), with the
// editor's mapping of its defaults and each argument's documented range.
struct Arg {
    const char* name;
    float value, lo, hi;
};
constexpr Arg kEnhArgs[] = {
    {"reduce", 0.5f, 0.0f, 1.0f},        {"lumaNoise", 0.02f, 0.0f, 0.1f},
    {"lumaShape", 0.5f, 0.0f, 2.0f},     {"sharpen", 1.5f, 1.0f, 4.0f},
    {"sharpRadius", 0.8f, 0.5f, 2.0f},   {"edgeGain", 2.0f, 0.0f, 4.0f},
    {"colorGuide", 0.02f, 0.0f, 0.1f},   {"chromaNoiseA", 0.01f, 0.0f, 0.05f},
    {"chromaNoiseB", 0.01f, 0.0f, 0.05f}, {"chromaShape", 0.6f, 0.0f, 2.0f},
    {"edgeRadius", 1.0f, 0.5f, 2.5f},    {"edgeThreshold", 0.0025f, 0.0f, 0.05f},
    {"saturation", 1.2f, 1.0f, 2.0f},    {"grain", 0.1f, 0.0f, 1.0f},
};
constexpr int kEnhCount = int(sizeof kEnhArgs / sizeof kEnhArgs[0]);

// The chroma sampling integer goes second, between the first and second floats.
int enhance(const Image& src, Image& dst, const float (&v)[kEnhCount], int sampling = 1) {
    const ImageJob job = jobFor(src, dst);
    return klEnhJpegRGB(&job, v[0], sampling, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                        v[10], v[11], v[12], v[13]);
}

TEST(HostileArguments, EnhancementFailsOnNonFiniteAndClampsTheRest) {
    const Image src = Image::texture();
    // Only one argument at a time gets the hostile value. Non-finite values must fail and leave
    // the destination alone; ±1e30 must succeed and give bytes identical to a run with that
    // argument set to hi or lo.
    for (int i = 0; i < kEnhCount; ++i) {
        for (float hostile : {kNaN, kInf, -kInf, -1e30f, 1e30f}) {
            float v[kEnhCount];
            for (int k = 0; k < kEnhCount; ++k) v[k] = kEnhArgs[k].value;
            v[i] = hostile;
            Image out(7);
            const int rc = enhance(src, out, v);
            SCOPED_TRACE(std::string(kEnhArgs[i].name) + " = " + std::to_string(hostile));
            if (!std::isfinite(hostile)) {
                EXPECT_EQ(rc, KL_ENH_SETUP_FAILED);
                EXPECT_EQ(out.bytes, Image(7).bytes) << "destination touched";
                continue;
            }
            ASSERT_EQ(rc, KL_ENH_DONE);
            v[i] = hostile > 0 ? kEnhArgs[i].hi : kEnhArgs[i].lo;
            Image bound(7);
            ASSERT_EQ(enhance(src, bound, v), KL_ENH_DONE);
            EXPECT_EQ(out.bytes, bound.bytes) << "not the same as the end of the range";
        }
    }
}

TEST(HostileArguments, ChromaSamplingIsClamped) {
    const Image src = Image::texture();
    float v[kEnhCount];
    for (int k = 0; k < kEnhCount; ++k) v[k] = kEnhArgs[k].value;
    // INT_MIN must behave as 0 and INT_MAX as 2.
    for (const auto& [hostile, bound] : {std::pair{INT_MIN, 0}, std::pair{INT_MAX, 2}}) {
        Image out(7), ref(7);
        ASSERT_EQ(enhance(src, out, v, hostile), KL_ENH_DONE);
        ASSERT_EQ(enhance(src, ref, v, bound), KL_ENH_DONE);
        EXPECT_EQ(out.bytes, ref.bytes) << hostile;
    }
}

TEST(HostileArguments, ReducedPipeline) {
    const Image src = Image::texture();
    const Arg args[] = {{"reduce", 0.3f, 0.0f, 1.0f},
                        {"sharpen", 2.0f, 1.0f, 4.0f},
                        {"radius", 1.0f, 0.5f, 2.0f},
                        {"edgeGain", 2.0f, 0.0f, 4.0f},
                        {"grain", 0.1f, 0.0f, 1.0f}};
    // klMosvelRGB3 takes five floats in the order of args.
    auto mosvel = [&](Image& dst, const float (&v)[5]) {
        const ImageJob job = jobFor(src, dst);
        return klMosvelRGB3(&job, v[0], v[1], v[2], v[3], v[4]);
    };
    for (int i = 0; i < 5; ++i) {
        for (float hostile : {kNaN, kInf, -kInf, -1e30f, 1e30f}) {
            float v[5];
            for (int k = 0; k < 5; ++k) v[k] = args[k].value;
            v[i] = hostile;
            Image out(7);
            const int rc = mosvel(out, v);
            SCOPED_TRACE(std::string(args[i].name) + " = " + std::to_string(hostile));
            // A radius of 0 or less is a documented failure.
            if (!std::isfinite(hostile) || (i == 2 && hostile < 0)) {
                EXPECT_EQ(rc, KL_ENH_SETUP_FAILED);
                EXPECT_EQ(out.bytes, Image(7).bytes);
                continue;
            }
            ASSERT_EQ(rc, KL_ENH_DONE);
            v[i] = hostile > 0 ? args[i].hi : args[i].lo;
            Image bound(7);
            ASSERT_EQ(mosvel(bound, v), KL_ENH_DONE);
            EXPECT_EQ(out.bytes, bound.bytes);
        }
    }
}

TEST(HostileArguments, PreviewLevels) {
    // A non-finite level returns -1 and leaves the grey image as it was.
    for (float hostile : {kNaN, kInf, -kInf}) {
        Image grey(100);
        EXPECT_EQ(klPreviewAutoLevel(grey.bytes.data(), grey.stride, grey.width, grey.height, hostile), -1);
        EXPECT_EQ(grey.bytes, Image(100).bytes);
    }
    // A huge level brightens as far as the largest level does; it never
    // wraps around to black.
    Image huge(100), top(100);
    EXPECT_EQ(klPreviewAutoLevel(huge.bytes.data(), huge.stride, huge.width, huge.height, 1e30f), 1);
    EXPECT_EQ(klPreviewAutoLevel(top.bytes.data(), top.stride, top.width, top.height, 255.0f), 1);
    EXPECT_EQ(huge.bytes, top.bytes);
    EXPECT_GT(huge.bytes[0], 100);
    // For each mode 0 to 4, INT_MAX must give the same bytes as 255.
    for (int mode = 0; mode <= 4; ++mode) {
        Image a = Image::texture(), b = Image::texture();
        EXPECT_EQ(klRGB2YCbCrAutoLevel(a.bytes.data(), a.stride, a.width, a.height, mode, INT_MAX), 1);
        EXPECT_EQ(klRGB2YCbCrAutoLevel(b.bytes.data(), b.stride, b.width, b.height, mode, 255), 1);
        EXPECT_EQ(a.bytes, b.bytes) << "mode " << mode;
    }
}

TEST(HostileArguments, DisplayConversionScale) {
    const Image src = Image::texture();
    const PSImage ps{PixRGB8, const_cast<std::uint8_t*>(src.bytes.data()), src.stride, src.width, src.height, 1};
    // A 16x16 display with a 64-byte stride, so its rows are tightly packed.
    std::vector<std::uint8_t> out(16 * 16 * 4, 7), ref(16 * 16 * 4, 7);
    const std::vector<std::uint8_t> untouched = out;
    // A scale of 0 or less is a documented failure.
    for (float hostile : {kNaN, kInf, -kInf, -1e30f}) {
        EXPECT_EQ(PSImage2QImage(&ps, out.data(), 64, 16, 16, hostile), KL_CONV_FAILED);
        EXPECT_EQ(PSImageICC2QImage(nullptr, &ps, out.data(), 64, 16, 16, hostile), KL_CONV_FAILED);
        EXPECT_EQ(out, untouched);
    }
    // Huge and tiny finite scales must act as 1024 and 1/1024.
    EXPECT_EQ(PSImage2QImage(&ps, out.data(), 64, 16, 16, 1e30f), KL_CONV_OK);
    EXPECT_EQ(PSImage2QImage(&ps, ref.data(), 64, 16, 16, 1024.0f), KL_CONV_OK);
    EXPECT_EQ(out, ref);
    EXPECT_EQ(PSImage2QImage(&ps, out.data(), 64, 16, 16, 1e-30f), KL_CONV_OK);
    EXPECT_EQ(PSImage2QImage(&ps, ref.data(), 64, 16, 16, 1.0f / 1024.0f), KL_CONV_OK);
    EXPECT_EQ(out, ref);
}

}  // namespace
