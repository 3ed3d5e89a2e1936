/*
 * Converts colour in two ways: planar float images through a 3x4 affine matrix, and interleaved
 * 8-bit RGB to and from three 8-bit YCbCr planes. Each function checks every plane and image
 * against its step and the region before it writes anything, then walks rows with rowPtr. The
 * 8-bit conversions compute in float and store through roundSaturate with nearest rounding, so
 * results outside 0..255 are clamped and never wrap.
 */
#include "prim/prim_colour.h"

namespace kl::prim {

// The loops marked target_clones are also built for AVX2 and chosen when
// the library loads; without fused multiply-add both builds give the same bits.

__attribute__((target_clones("avx2", "default")))
Status colorTwist(float* const planes[3], int step, Size roi, const float (&t)[3][4]) {
    // The array of plane pointers is tested first, since each element is read by the checks that
    // follow. All three planes share one step.
    if (!planes) return kNullPtrErr;
    if (Status s = checkAll(checkImage(planes[0], step, roi, sizeof(float)),
                            checkImage(planes[1], step, roi, sizeof(float)),
                            checkImage(planes[2], step, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        float* a = rowPtr(planes[0], step, y);
        float* b = rowPtr(planes[1], step, y);
        float* c = rowPtr(planes[2], step, y);
        for (int x = 0; x < roi.width; ++x) {
            // All three inputs are read before any output is written, because the outputs
            // overwrite the same planes in place.
            const float p0 = a[x], p1 = b[x], p2 = c[x];
            a[x] = t[0][0] * p0 + t[0][1] * p1 + t[0][2] * p2 + t[0][3];
            b[x] = t[1][0] * p0 + t[1][1] * p1 + t[1][2] * p2 + t[1][3];
            c[x] = t[2][0] * p0 + t[2][1] * p1 + t[2][2] * p2 + t[2][3];
        }
    }
    return kOk;
}

Status rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                  Size roi) {
    if (!dst) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src, srcStep, roi, 3), checkImage(dst[0], dstStep, roi, 1),
                            checkImage(dst[1], dstStep, roi, 1), checkImage(dst[2], dstStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* p = rowPtr(src, srcStep, y);
        std::uint8_t* py = rowPtr(dst[0], dstStep, y);
        std::uint8_t* pb = rowPtr(dst[1], dstStep, y);
        std::uint8_t* pr = rowPtr(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            // Example: white (255, 255, 255) gives Y = 0.859 * 255 + 16 = 235.05, stored as 235.
            // The Cb and Cr weights each sum to 0, so both come out at 128.
            const float r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
            py[x] = roundSaturate<std::uint8_t>(0.257f * r + 0.504f * g + 0.098f * b + 16.0f, Round::Near);
            pb[x] = roundSaturate<std::uint8_t>(-0.148f * r - 0.291f * g + 0.439f * b + 128.0f, Round::Near);
            pr[x] = roundSaturate<std::uint8_t>(0.439f * r - 0.368f * g - 0.071f * b + 128.0f, Round::Near);
        }
    }
    return kOk;
}

Status yCbCrToRGB(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                  Size roi) {
    if (!src) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src[0], srcStep, roi, 1), checkImage(src[1], srcStep, roi, 1),
                            checkImage(src[2], srcStep, roi, 1), checkImage(dst, dstStep, roi, 3)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* py = rowPtr(src[0], srcStep, y);
        const std::uint8_t* pb = rowPtr(src[1], srcStep, y);
        const std::uint8_t* pr = rowPtr(src[2], srcStep, y);
        std::uint8_t* p = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            // Luma is stretched back from the 16..235 range. Y = 235 gives 1.164 * 219 = 254.9, so
            // white returns as 255 when Cb = Cr = 128.
            const float l = 1.164f * (py[x] - 16.0f);
            const float cb = pb[x] - 128.0f, cr = pr[x] - 128.0f;
            // Values outside the video ranges can go negative. For example, Y = 16 with Cr = 16
            // gives 1.596 * -112 = -178.8 for red, which is clamped to 0.
            p[3 * x] = roundSaturate<std::uint8_t>(l + 1.596f * cr, Round::Near);
            p[3 * x + 1] = roundSaturate<std::uint8_t>(l - 0.392f * cb - 0.813f * cr, Round::Near);
            p[3 * x + 2] = roundSaturate<std::uint8_t>(l + 2.017f * cb, Round::Near);
        }
    }
    return kOk;
}

}  // namespace kl::prim
