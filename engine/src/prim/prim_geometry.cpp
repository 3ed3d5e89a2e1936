/*
 * Two pixel-moving primitives without templates: linear resizing of four-byte pixels, and float
 * transposition. The resize computes each destination column's source pair and weight once into a
 * shared table. Rows then run in parallel, each finding its own source row pair and blending the
 * four neighbours. The transpose uses 8 x 8 register blocks when the engine's switches allow a set
 * wider than plain, then fills the leftover edge rows and columns with a scalar loop; otherwise it
 * uses the generic blocked template.
 */
#include "prim/prim_geometry.h"

#include <new>

#include "pipeline/switches.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
// The AVX2 routine carries its own target attribute, so it builds even when this file is not
// compiled for AVX2; whether it runs is decided at run time by the switches.
#define KL_HAVE_AVX2_TRANSPOSE 1
#endif

namespace kl::prim {

Status resizeLinear8uC4(const std::uint8_t* src, int srcStep, Size srcRoi, std::uint8_t* dst,
                        int dstStep, Size dstRoi, double xFactor, double yFactor) {
    if (Status s = checkAll(checkImage(src, srcStep, srcRoi, 4), checkImage(dst, dstStep, dstRoi, 4)))
        return s;
    // Written as negations so a NaN factor is rejected along with zero and negative ones.
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return kSizeErr;

    // Source position of each destination column, computed once.
    struct Tap {
        int x0, x1;
        float w;
    };
    auto tap = [](int d, double factor, int n) {
        // Maps destination centres onto source centres, e.g. factor 2: d = 3 gives s = 3.5 / 2 -
        // 0.5 = 1.25, so x0 = 1, x1 = 2, w = 0.25; d = 0 gives -0.25, clamped to 0.
        double s = (d + 0.5) / factor - 0.5;
        s = std::clamp(s, 0.0, double(n - 1));
        Tap t;
        t.x0 = static_cast<int>(s);
        // At the last source pixel x1 would run past the edge, so it stays on n - 1; w is then 0.
        t.x1 = std::min(t.x0 + 1, n - 1);
        t.w = static_cast<float>(s - t.x0);
        return t;
    };
    Tap* cols = new (std::nothrow) Tap[std::size_t(dstRoi.width)];
    // A failed allocation is reported as a null-pointer status.
    if (!cols) return kNullPtrErr;
    for (int x = 0; x < dstRoi.width; ++x) cols[x] = tap(x, xFactor, srcRoi.width);

#pragma omp parallel for schedule(static)
    for (int y = 0; y < dstRoi.height; ++y) {
        // Each thread computes its own row tap, so the threads share only the read-only column
        // table.
        const Tap ry = tap(y, yFactor, srcRoi.height);
        const std::uint8_t* r0 = rowPtr(src, srcStep, ry.x0);
        const std::uint8_t* r1 = rowPtr(src, srcStep, ry.x1);
        std::uint8_t* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < dstRoi.width; ++x) {
            const Tap& c = cols[x];
            for (int k = 0; k < 4; ++k) {
                // Blends horizontally on both source rows first, then vertically between the two
                // results.
                const float top = r0[4 * c.x0 + k] + c.w * (r0[4 * c.x1 + k] - r0[4 * c.x0 + k]);
                const float bot = r1[4 * c.x0 + k] + c.w * (r1[4 * c.x1 + k] - r1[4 * c.x0 + k]);
                const float v = top + ry.w * (bot - top);
                pd[4 * x + k] = roundSaturate<std::uint8_t>(v, Round::Near);
            }
        }
    }
    delete[] cols;
    return kOk;
}

namespace {

#if defined(KL_HAVE_AVX2_TRANSPOSE)
// 8 x 8 blocks through registers; the ragged edges go through the plain loop.
__attribute__((target("avx2"))) void transposeBlocksAvx2(const float* src, int srcStep, float* dst,
                                                          int dstStep, Size roi) {
    // Only whole blocks: for 20 wide by 13 high, y0 is 0 only and x0 is 0 and 8, covering rows
    // 0..7 and columns 0..15.
    for (int y0 = 0; y0 + 8 <= roi.height; y0 += 8)
        for (int x0 = 0; x0 + 8 <= roi.width; x0 += 8) {
            __m256 r[8];
            for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(rowPtr(src, srcStep, y0 + i) + x0);
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
            const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
            // The unpacks interleave pairs of rows and these shuffles gather four-element column
            // pieces in each 128-bit half; the permutes below join the halves, so o[i] is column
            // x0 + i of the block.
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
            const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
            const __m256 o[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                                 _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                                 _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                                 _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
            for (int i = 0; i < 8; ++i) _mm256_storeu_ps(rowPtr(dst, dstStep, x0 + i) + y0, o[i]);
        }
}
#endif

void transposeBlocksPlain(const float* src, int srcStep, float* dst, int dstStep, Size roi, int fromY,
                          int fromX) {
    // Everything below row fromY or right of column fromX (what the 8 x 8
    // pass left), or all of it when both are 0.
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowPtr(src, srcStep, y);
        // Rows above fromY already have columns before fromX done; the rest need every column. In
        // the 20 x 13 case, rows 0..7 copy columns 16..19 and rows 8..12 copy all 20.
        const int x0 = y < fromY ? fromX : 0;
        for (int x = x0; x < roi.width; ++x) rowPtr(dst, dstStep, x)[y] = s[x];
    }
}

}  // namespace

Status transpose32f(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, Size{roi.height, roi.width}, sizeof(float))))
        return s;
#if defined(KL_HAVE_AVX2_TRANSPOSE)
    if (engineSwitches().widest != KernelSet::Plain) {
        transposeBlocksAvx2(src, srcStep, dst, dstStep, roi);
        // Rounding down to multiples of 8 gives exactly the area the block pass covered.
        transposeBlocksPlain(src, srcStep, dst, dstStep, roi, roi.height / 8 * 8, roi.width / 8 * 8);
        return kOk;
    }
#endif
    return transpose<float>(src, srcStep, dst, dstStep, roi);
}

}  // namespace kl::prim
