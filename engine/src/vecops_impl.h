// The kernels of vecops.h, included once per instruction set with
// KL_VEC_NS naming the namespace. Plain loops the compiler vectorises for
// whatever set the including file is built for; stores are unconditional,
// so the selection becomes a blend.
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kl::vec::KL_VEC_NS {

void nearerChroma(const float* __restrict s, const float* __restrict y, const float* __restrict q1,
                  const float* __restrict q2, float factor, float* __restrict best,
                  float* __restrict o1, float* __restrict o2, int n) {
    for (int i = 0; i < n; ++i) {
        const float cost = std::fabs(s[i] - y[i]) * factor;
        const bool take = cost < best[i];
        best[i] = take ? cost : best[i];
        o1[i] = take ? q1[i] : o1[i];
        o2[i] = take ? q2[i] : o2[i];
    }
}

void axpy1(float c, const float* __restrict x, float* __restrict acc, int n) {
    for (int j = 0; j < n; ++j) acc[j] += c * x[j];
}

void axpy2(float c, const float* __restrict x, float* __restrict acc, int n) {
    for (int j = 0; j < n; ++j) acc[j] += c * x[2 * j];
}

// Each block's eight outputs as one vector of eight lanes, the matrix held
// as its eight columns: lane r sums m[8 r + j] * in[j] in the order of j,
// as the plain loop would.
void blockRows8(const float* __restrict m, const float* __restrict in, float* __restrict out, int blocks,
                bool add) {
    using F8 = float __attribute__((vector_size(32)));
    F8 column[8];
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 8; ++r) column[j][r] = m[8 * r + j];
    for (int k = 0; k < blocks; ++k) {
        const float* x = in + 8 * k;
        F8 acc = column[0] * x[0];
        for (int j = 1; j < 8; ++j) acc += column[j] * x[j];
        float* o = out + 8 * k;
        if (add) {
            F8 before;
            std::memcpy(&before, o, sizeof before);
            acc = before + acc;
        }
        std::memcpy(o, &acc, sizeof acc);
    }
}

// The 8-point transform down each column, split into its even and odd
// halves (the even outputs from the sums of mirrored inputs, the odd ones
// from their differences), with each output then kept when |y| > t * f of
// its row and column, or 0; count[i] is how many of column i's eight were
// kept.
void dct8ColumnsThreshold(const float* __restrict c, const float* __restrict in, int inStride,
                          const float* __restrict t, int tStride, const float* __restrict f,
                          float* __restrict out, int outStride, float* __restrict count, int n) {
    const float c00 = c[0], c40 = c[32], c20 = c[16], c21 = c[17], c60 = c[48], c61 = c[49];
    const float o10 = c[8], o11 = c[9], o12 = c[10], o13 = c[11], o30 = c[24], o31 = c[25], o32 = c[26],
                o33 = c[27], o50 = c[40], o51 = c[41], o52 = c[42], o53 = c[43], o70 = c[56], o71 = c[57],
                o72 = c[58], o73 = c[59];
    const std::ptrdiff_t is = inStride, os = outStride, ts = tStride;
    const float* x0 = in;
    const float* x1 = in + is;
    const float* x2 = in + 2 * is;
    const float* x3 = in + 3 * is;
    const float* x4 = in + 4 * is;
    const float* x5 = in + 5 * is;
    const float* x6 = in + 6 * is;
    const float* x7 = in + 7 * is;
    // The rows are apart: the caller's strides are at least the width.
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        const float s0 = x0[i] + x7[i], s1 = x1[i] + x6[i], s2 = x2[i] + x5[i], s3 = x3[i] + x4[i];
        const float d0 = x0[i] - x7[i], d1 = x1[i] - x6[i], d2 = x2[i] - x5[i], d3 = x3[i] - x4[i];
        const float e0 = s0 + s3, e1 = s1 + s2, e2 = s0 - s3, e3 = s1 - s2;
        const float y[8] = {c00 * (e0 + e1),
                            (o10 * d0 + o11 * d1) + (o12 * d2 + o13 * d3),
                            c20 * e2 + c21 * e3,
                            (o30 * d0 + o31 * d1) + (o32 * d2 + o33 * d3),
                            c40 * (e0 - e1),
                            (o50 * d0 + o51 * d1) + (o52 * d2 + o53 * d3),
                            c60 * e2 + c61 * e3,
                            (o70 * d0 + o71 * d1) + (o72 * d2 + o73 * d3)};
        float kept = 0.0f;
        for (int v = 0; v < 8; ++v) {
            const bool keep = std::fabs(y[v]) > t[v * ts + i] * f[i];
            out[v * os + i] = keep ? y[v] : 0.0f;
            kept += keep ? 1.0f : 0.0f;
        }
        count[i] = kept;
    }
}

void idct8ColumnsAdd(const float* __restrict c, const float* __restrict in, int inStride,
                     const float* __restrict scale, float* __restrict out, int outStride, int n) {
    const float c00 = c[0], c40 = c[32], c20 = c[16], c21 = c[17], c60 = c[48], c61 = c[49];
    const float o10 = c[8], o11 = c[9], o12 = c[10], o13 = c[11], o30 = c[24], o31 = c[25], o32 = c[26],
                o33 = c[27], o50 = c[40], o51 = c[41], o52 = c[42], o53 = c[43], o70 = c[56], o71 = c[57],
                o72 = c[58], o73 = c[59];
    const std::ptrdiff_t is = inStride, os = outStride;
    const float* x0 = in;
    const float* x1 = in + is;
    const float* x2 = in + 2 * is;
    const float* x3 = in + 3 * is;
    const float* x4 = in + 4 * is;
    const float* x5 = in + 5 * is;
    const float* x6 = in + 6 * is;
    const float* x7 = in + 7 * is;
    float* y0 = out;
    float* y1 = out + os;
    float* y2 = out + 2 * os;
    float* y3 = out + 3 * os;
    float* y4 = out + 4 * os;
    float* y5 = out + 5 * os;
    float* y6 = out + 6 * os;
    float* y7 = out + 7 * os;
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        const float s = scale[i];
        const float v0 = x0[i] * s, v1 = x1[i] * s, v2 = x2[i] * s, v3 = x3[i] * s, v4 = x4[i] * s,
                    v5 = x5[i] * s, v6 = x6[i] * s, v7 = x7[i] * s;
        const float a = c00 * v0 + c40 * v4, b = c00 * v0 - c40 * v4;
        const float p = c20 * v2 + c60 * v6, q = c21 * v2 + c61 * v6;
        const float e0 = a + p, e1 = b + q, e2 = b - q, e3 = a - p;
        const float d0 = (o10 * v1 + o30 * v3) + (o50 * v5 + o70 * v7);
        const float d1 = (o11 * v1 + o31 * v3) + (o51 * v5 + o71 * v7);
        const float d2 = (o12 * v1 + o32 * v3) + (o52 * v5 + o72 * v7);
        const float d3 = (o13 * v1 + o33 * v3) + (o53 * v5 + o73 * v7);
        y0[i] += e0 + d0;
        y7[i] += e0 - d0;
        y1[i] += e1 + d1;
        y6[i] += e1 - d1;
        y2[i] += e2 + d2;
        y5[i] += e2 - d2;
        y3[i] += e3 + d3;
        y4[i] += e3 - d3;
    }
}

}  // namespace kl::vec::KL_VEC_NS
