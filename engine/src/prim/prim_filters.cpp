#include "prim/prim_filters.h"

#include <cmath>
#include <cstring>

namespace kl::prim {

// The loops marked target_clones are also built for AVX2 and chosen when
// the library loads; without fused multiply-add both builds give the same bits.

namespace {

// dst[x] for x < n: the taps' products summed in tap order, the first added
// to an explicit zero as a sum from zero would (a product of -0 becomes +0).
// `tap(k)` points at the samples tap k multiplies. Sixteen samples at a time
// are summed in registers over all taps before they are stored.
using F8 = float __attribute__((vector_size(32)));

template <class Tap>
inline void sumTaps(float* dst, int n, const float* kernel, int kernelSize, Tap tap) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        F8 a, b, pa, pb;
        std::memcpy(&pa, tap(0) + x, sizeof pa);
        std::memcpy(&pb, tap(0) + x + 8, sizeof pb);
        a = 0.0f + kernel[0] * pa;
        b = 0.0f + kernel[0] * pb;
        for (int k = 1; k < kernelSize; ++k) {
            std::memcpy(&pa, tap(k) + x, sizeof pa);
            std::memcpy(&pb, tap(k) + x + 8, sizeof pb);
            a += kernel[k] * pa;
            b += kernel[k] * pb;
        }
        std::memcpy(dst + x, &a, sizeof a);
        std::memcpy(dst + x + 8, &b, sizeof b);
    }
    for (; x < n; ++x) {
        float acc = 0.0f + kernel[0] * tap(0)[x];
        for (int k = 1; k < kernelSize; ++k) acc += kernel[k] * tap(k)[x];
        dst[x] = acc;
    }
}

// The arguments both filters take.
Status checkFilter(const float* src, int srcStep, const float* dst, int dstStep, Size roi, const float* kernel,
                   int kernelSize, int anchor) {
    if (!kernel) return kNullPtrErr;
    if (kernelSize <= 0 || anchor < 0 || anchor >= kernelSize) return kSizeErr;
    return checkAll(checkImage(src, srcStep, roi, sizeof(float)), checkImage(dst, dstStep, roi, sizeof(float)));
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor) {
    if (Status s = checkFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* ps = rowPtr(src, srcStep, y) + anchor;
        sumTaps(rowPtr(dst, dstStep, y), roi.width, kernel, kernelSize, [&](int k) { return ps - k; });
    }
    return kOk;
}

__attribute__((target_clones("avx2", "default")))
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor) {
    if (Status s = checkFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor)) return s;
    for (int y = 0; y < roi.height; ++y)
        sumTaps(rowPtr(dst, dstStep, y), roi.width, kernel, kernelSize,
                [&](int k) { return rowPtr(src, srcStep, std::int64_t(y) + anchor - k); });
    return kOk;
}

namespace {

template <class Pick>
Status morph3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi, Pick pick) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* r0 = rowPtr(src, srcStep, std::int64_t(y) - 1);
        const float* r1 = rowPtr(src, srcStep, y);
        const float* r2 = rowPtr(src, srcStep, std::int64_t(y) + 1);
        float* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            float v = r1[x];
            for (int dx = -1; dx <= 1; ++dx) v = pick(pick(pick(v, r0[x + dx]), r1[x + dx]), r2[x + dx]);
            pd[x] = v;
        }
    }
    return kOk;
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
Status erode3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    return morph3x3(src, srcStep, dst, dstStep, roi, [](float a, float b) { return b < a ? b : a; });
}

__attribute__((target_clones("avx2", "default")))
Status dilate3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    return morph3x3(src, srcStep, dst, dstStep, roi, [](float a, float b) { return b > a ? b : a; });
}

Status winBlackman(float* srcDst, int len, float alpha) {
    if (!srcDst) return kNullPtrErr;
    if (len < 3) return kSizeErr;
    const double a = alpha;
    const double k = 2.0 * 3.14159265358979323846 / double(len - 1);
    for (int n = 0; n < len; ++n) {
        const double w = (a + 1.0) / 2.0 - 0.5 * std::cos(k * n) - (a / 2.0) * std::cos(2.0 * k * n);
        srcDst[n] = static_cast<float>(srcDst[n] * w);
    }
    return kOk;
}

}  // namespace kl::prim
