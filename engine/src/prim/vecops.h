// Small float kernels built three times from one source (vecops_impl.h): for
// the plain instruction set, AVX2 and AVX-512. Each does the same arithmetic
// element by element (no fused multiply-add, no reordering), so every set
// gives the same bits; the wider sets only do more elements at a time.
#pragma once

#include <cstdint>

namespace kl::vec {

struct Ops {
    // For i in [0, n): when |s[i] - y[i]| * factor < best[i] (strictly),
    // best[i] takes that cost and o1[i], o2[i] take q1[i], q2[i].
    void (*nearerChroma)(const float* s, const float* y, const float* q1, const float* q2,
                         float factor, float* best, float* o1, float* o2, int n);
    // acc[j] += c * x[j * step] for j in [0, n), step 1 or 2.
    void (*axpy1)(float c, const float* x, float* acc, int n);
    void (*axpy2)(float c, const float* x, float* acc, int n);
    // For each of `blocks` runs of 8: out[r] = sum over j of m[8 r + j] * in[j]
    // (r, j in 0..7), or out[r] += that sum when `add`.
    void (*blockRows8)(const float* m, const float* in, float* out, int blocks, bool add);
    // For each of `blocks` blocks of eight columns by eight rows (rows
    // inStride floats apart, block k at columns 8k .. 8k + 7): the
    // orthonormal 8-point DCT down each column, c the basis c[8 u + j]; the
    // output of row v, column u kept when |y| > t[8 v + u] * f[8 k], and 0
    // otherwise; w = weights[how many of the block's 64 were kept]; the
    // inverse of the kept outputs, each first multiplied by w, added to the
    // rows out[0..7] (anywhere, apart) at the block's columns; and w added to
    // weight[8 k .. 8 k + 7].
    void (*shrinkBlocks)(const float* c, const float* in, int inStride, const float* t, const float* f,
                         const float* weights, float* const out[8], float* weight, int blocks);
    // For each of `blocks` blocks of 64 (rows of 8), one after the other:
    // the 2-D transform with the 8 x 8 matrix m, out = m in m^T.
    void (*block2d)(const float* m, const float* in, float* out, int blocks);
    // out[i] = the sum of (a[i + k] - b[i + k])^2 for k in 0..7, summed in
    // pairs, then pairs of pairs, then those; d is scratch of n + 7.
    void (*squareSums8)(const float* a, const float* b, float* d, float* out, int n);
    // out[i] = r[i] + r[stride + i] + ... + r[7 stride + i], in that order.
    void (*sumRows8)(const float* r, std::int64_t stride, float* out, int n);
    // Rows 0..k-1 of 64 (k a power of two, at most 16): the orthonormal
    // Haar transform down the rows (pairs first); each value but a row's
    // first kept when its magnitude is above limit[column], else 0; the
    // inverse. Returns how many values were kept, the rows' first included.
    int (*shrinkGroup)(float* c, int k, const float* limit);
    // For each of k blocks of 64 (rows of 8): acc += w * the block and
    // weight += w over the 8 x 8 at offset at[g] (rows `stride` apart).
    void (*addBlocks)(const float* blocks, const std::int64_t* at, int k, float w, float* acc, float* weight,
                      std::int64_t stride);
    // In place, n pixels: host R, G, B (full intensity 1 / inScale) to the
    // JPEG's Y - 128, Cb, Cr on the 0..255 scale, each sample first scaled
    // and lowered by inShift.
    void (*yccFromRgb)(float* r, float* g, float* b, float inScale, float inShift, int n);
    // In place, n pixels: Y - 128, Cb, Cr back to R, G, B times outScale,
    // keeping the luma: a colour out of 0..255 moves toward its grey just
    // far enough.
    void (*rgbFromYcc)(float* y, float* cb, float* cr, float outScale, int n);
    // out[i] = wa * a[i] + wb * b[i].
    void (*mix2)(const float* a, const float* b, float wa, float wb, float* out, int n);
    // out[k] = wa * a[i[k]] + wb * a[j[k]].
    void (*mixGather)(const float* a, const int* i, const int* j, float wa, float wb, float* out, int n);
    // out[k] = the sum over r < rows and j < 8 of w[8 (rows c[k] + r) + j] *
    // (src[r][k + j] - centre[k]): each row's eight products added lane by
    // lane, then the lanes in pairs, then pairs of pairs.
    void (*classDot8)(const float* w, int rows, const int* c, const float* const* src, const float* centre,
                      float* out, int n);
};

// A set's table; Ops{...} is written once, in vecops_impl.h.

Ops plainOps();
#if defined(KL_HAVE_AVX2_KERNEL)
Ops avx2Ops();
Ops avx512Ops();
#endif

// The widest set the processor has and the engine's switches allow.
Ops bestOps();

}  // namespace kl::vec
