/*
 * Fits, for each sample, the least-squares slope of chroma against luma over a (2 radius + 1)^2
 * window whose ends clamp to the plane. Box sums of Y, C, YY and YC are first taken along each row
 * into `sums_`, then summed along y in strips of up to 256 samples. Each slope is covariance /
 * (variance + spread), clamped to ±largest. `sums_` is kept between calls and is only resized.
 */
#include "stages/chromaguide.h"

#include <algorithm>
#include <cstddef>

namespace kl {

namespace {
// Samples of a row summed along y at a time.
constexpr int kMaxWidthStep = 256;
}  // namespace

void ChromaGuide::slope(const ChromaGuideSettings& settings, const float* luma, const float* chroma, int w, int h,
                        float* slope) {
    const int r = settings.radius;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    // Sums along x over the window (the ends clamped), then along y.
    sums_.resize(4 * n);
    float* const sum[4] = {sums_.data(), sums_.data() + n, sums_.data() + 2 * n, sums_.data() + 3 * n};
    // Away from the ends the window needs no clamping: there the sums run
    // a window offset at a time over the row, in the same order per sample.
    const int inLo = std::min(r, w), inHi = std::max(inLo, w - r);
    for (int y = 0; y < h; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(w);
        const float* l = luma + row;
        const float* c = chroma + row;
        auto clamped = [&](int x) {
            float a = 0, b = 0, aa = 0, ab = 0;
            for (int i = -r; i <= r; ++i) {
                const int k = std::clamp(x + i, 0, w - 1);
                a += l[k];
                b += c[k];
                aa += l[k] * l[k];
                ab += l[k] * c[k];
            }
            sum[0][row + std::size_t(x)] = a;
            sum[1][row + std::size_t(x)] = b;
            sum[2][row + std::size_t(x)] = aa;
            sum[3][row + std::size_t(x)] = ab;
        };
        for (int x = 0; x < inLo; ++x) clamped(x);
        for (int x = inHi; x < w; ++x) clamped(x);
        float* __restrict a = sum[0] + row;
        float* __restrict b = sum[1] + row;
        float* __restrict aa = sum[2] + row;
        float* __restrict ab = sum[3] + row;
        // The buffer holds the previous call's values, so the unclamped range is zeroed before the
        // offsets are added into it.
        for (float* v : {a, b, aa, ab}) std::fill(v + inLo, v + inHi, 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float* __restrict li = l + i;
            const float* __restrict ci = c + i;
            for (int x = inLo; x < inHi; ++x) a[x] += li[x];
            for (int x = inLo; x < inHi; ++x) b[x] += ci[x];
            for (int x = inLo; x < inHi; ++x) aa[x] += li[x] * li[x];
            for (int x = inLo; x < inHi; ++x) ab[x] += li[x] * ci[x];
        }
    }
    // Clamping repeats the edge samples instead of dropping them, so every window, even at a
    // corner, holds exactly this many terms.
    const float count = float((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < h; ++y) {
        float* out = slope + std::size_t(y) * std::size_t(w);
        float a[4][kMaxWidthStep];
        for (int x0 = 0; x0 < w; x0 += kMaxWidthStep) {
            const int len = std::min(kMaxWidthStep, w - x0);
            for (auto& v : a) std::fill_n(v, len, 0.0f);
            for (int j = -r; j <= r; ++j) {
                const std::size_t at = std::size_t(std::clamp(y + j, 0, h - 1)) * std::size_t(w) + std::size_t(x0);
                for (int t = 0; t < 4; ++t)
                    for (int x = 0; x < len; ++x) a[t][x] += sum[t][at + std::size_t(x)];
            }
            for (int x = 0; x < len; ++x) {
                const float my = a[0][x] / count, mc = a[1][x] / count;
                // Float cancellation in E[YY] - mean^2 can dip just below zero; the clamp keeps
                // the denominator at least `spread`.
                const float variance = std::max(a[2][x] / count - my * my, 0.0f);
                const float covariance = a[3][x] / count - my * mc;
                // With spread 256, variance 256 and covariance 128, the slope is 128 / 512 = 0.25.
                out[x0 + x] = std::clamp(covariance / (variance + settings.spread), -settings.largest, settings.largest);
            }
        }
    }
}

}  // namespace kl
