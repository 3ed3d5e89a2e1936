/*
 * Implements the float primitives that are not templates: in-place clamps against a threshold,
 * complex magnitude, Gaussian noise and subtracting a constant from a vector. The image forms
 * share perSample, which checks the region once and then rewrites every sample, row by row,
 * through a per-sample function. The vector forms check their pointers and length themselves.
 */
#include "prim/prim_arith.h"

#include <cmath>

namespace kl::prim {

// The loops marked target_clones are also built for AVX2 and chosen when
// the library loads; without fused multiply-add both builds give the same bits.

namespace {

// Steps rows by step bytes, so any padding after roi.width samples is never read or written.
template <class F>
Status perSample(float* srcDst, int step, Size roi, F f) {
    if (Status s = checkImage(srcDst, step, roi, sizeof(float))) return s;
    for (int y = 0; y < roi.height; ++y) {
        float* p = rowPtr(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) p[x] = f(p[x]);
    }
    return kOk;
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
Status thresholdGT(float* srcDst, int step, Size roi, float threshold) {
    return perSample(srcDst, step, roi, [threshold](float v) { return v > threshold ? threshold : v; });
}

__attribute__((target_clones("avx2", "default")))
Status thresholdLT(float* srcDst, int step, Size roi, float threshold) {
    return perSample(srcDst, step, roi, [threshold](float v) { return v < threshold ? threshold : v; });
}

__attribute__((target_clones("avx2", "default")))
Status magnitude(const float* re, const float* im, float* mag, int len) {
    if (!re || !im || !mag) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    for (int i = 0; i < len; ++i) mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    return kOk;
}

Status addRandGauss(float* srcDst, int step, Size roi, float mean, float stdDev,
                    std::uint32_t* seed) {
    if (!seed) return kNullPtrErr;
    if (Status s = checkImage(srcDst, step, roi, sizeof(float))) return s;
    // The state is written back only after the whole region is done, so a failed check leaves
    // *seed unchanged and repeated calls continue one sequence.
    std::uint32_t state = *seed;
    // A linear congruential step. The top 24 bits plus one, over 2^24, lie in (0, 1]: a state of 0
    // gives 1/16777216, so log never sees 0.
    auto uniform = [&state]() {  // in (0, 1]
        state = state * 1664525u + 1013904223u;
        return (double(state >> 8) + 1.0) / 16777216.0;
    };
    constexpr double kTwoPi = 6.283185307179586;
    for (int y = 0; y < roi.height; ++y) {
        float* p = rowPtr(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) {
            // Box-Muller: two uniforms make one standard normal sample, which is then scaled by
            // stdDev and shifted by mean.
            const double r = std::sqrt(-2.0 * std::log(uniform()));
            const double n = r * std::cos(kTwoPi * uniform());
            p[x] += static_cast<float>(mean + stdDev * n);
        }
    }
    *seed = state;
    return kOk;
}

Status subC(float* srcDst, float value, int len) {
    if (!srcDst) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    for (int i = 0; i < len; ++i) srcDst[i] -= value;
    return kOk;
}

}  // namespace kl::prim
