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

// The values of the 8-point basis c[8 u + j] the transforms below use: rows
// 0 and 4 have one magnitude, rows 2 and 6 two, the odd rows four.
struct Dct8Basis {
    float c00, c40, c20, c21, c60, c61;
    float odd[4][4];  // rows 1, 3, 5, 7: c[8 u + j] for j 0..3
    explicit Dct8Basis(const float* c)
        : c00(c[0]), c40(c[32]), c20(c[16]), c21(c[17]), c60(c[48]), c61(c[49]) {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) odd[k][j] = c[8 * (2 * k + 1) + j];
    }
};

// Eight rows `stride` floats apart.
template <class T>
struct Rows8 {
    T* at[8];
    Rows8(T* first, std::ptrdiff_t stride) {
        for (int k = 0; k < 8; ++k) at[k] = first + k * stride;
    }
    explicit Rows8(T* const rows[8]) {
        for (int k = 0; k < 8; ++k) at[k] = rows[k];
    }
};

// The 8-point transform down each column, split into its even and odd
// halves (the even outputs from the sums of mirrored inputs, the odd ones
// from their differences), with each output then kept when |y| > t * f of
// its row and column, or 0; count[i] is how many of column i's eight were
// kept.
void dct8ColumnsThreshold(const float* __restrict c, const float* __restrict in, int inStride,
                          const float* __restrict t, int tStride, const float* __restrict f,
                          float* __restrict out, int outStride, float* __restrict count, int n) {
    const Dct8Basis b(c);
    const Rows8<const float> x(in, inStride), tv(t, tStride);
    const Rows8<float> yv(out, outStride);
    // The rows are apart: the caller's strides are at least the width.
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        float s[4], d[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = x.at[k][i] + x.at[7 - k][i];
            d[k] = x.at[k][i] - x.at[7 - k][i];
        }
        const float e0 = s[0] + s[3], e1 = s[1] + s[2], e2 = s[0] - s[3], e3 = s[1] - s[2];
        float y[8];
        y[0] = b.c00 * (e0 + e1);
        y[4] = b.c40 * (e0 - e1);
        y[2] = b.c20 * e2 + b.c21 * e3;
        y[6] = b.c60 * e2 + b.c61 * e3;
        for (int k = 0; k < 4; ++k)
            y[2 * k + 1] = (b.odd[k][0] * d[0] + b.odd[k][1] * d[1]) + (b.odd[k][2] * d[2] + b.odd[k][3] * d[3]);
        float kept = 0.0f;
        for (int v = 0; v < 8; ++v) {
            const bool keep = std::fabs(y[v]) > tv.at[v][i] * f[i];
            yv.at[v][i] = keep ? y[v] : 0.0f;
            kept += keep ? 1.0f : 0.0f;
        }
        count[i] = kept;
    }
}

void idct8ColumnsAdd(const float* __restrict c, const float* __restrict in, int inStride,
                     const float* __restrict scale, float* const out[8], int n) {
    const Dct8Basis b(c);
    const Rows8<const float> x(in, inStride);
    const Rows8<float> y(out);
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        float v[8];
        for (int k = 0; k < 8; ++k) v[k] = x.at[k][i] * scale[i];
        const float a = b.c00 * v[0] + b.c40 * v[4], bb = b.c00 * v[0] - b.c40 * v[4];
        const float p = b.c20 * v[2] + b.c60 * v[6], q = b.c21 * v[2] + b.c61 * v[6];
        const float e[4] = {a + p, bb + q, bb - q, a - p};
        for (int j = 0; j < 4; ++j) {
            const float d = (b.odd[0][j] * v[1] + b.odd[1][j] * v[3]) + (b.odd[2][j] * v[5] + b.odd[3][j] * v[7]);
            y.at[j][i] += e[j] + d;
            y.at[7 - j][i] += e[j] - d;
        }
    }
}

void yccFromRgb(float* __restrict r, float* __restrict g, float* __restrict b, float inScale, float inShift,
                int n) {
    for (int i = 0; i < n; ++i) {
        const float rr = r[i] * inScale - inShift, gg = g[i] * inScale - inShift, bb = b[i] * inScale - inShift;
        r[i] = 0.299f * rr + 0.587f * gg + 0.114f * bb - 128.0f;
        g[i] = -0.168736f * rr - 0.331264f * gg + 0.5f * bb;
        b[i] = 0.5f * rr - 0.418688f * gg - 0.081312f * bb;
    }
}

// The factor t is the least of those that bring each channel back to its
// bound; the selections stand in for branches so the loop vectorises.
void rgbFromYcc(float* __restrict y, float* __restrict cb, float* __restrict cr, float outScale, int n) {
    for (int i = 0; i < n; ++i) {
        const float lv = y[i] + 128.0f;
        const float lum = lv < 0.0f ? 0.0f : (lv > 255.0f ? 255.0f : lv);
        const float u = cb[i], v = cr[i];
        const float d[3] = {1.402f * v, -0.344136f * u - 0.714136f * v, 1.772f * u};
        float t = 1.0f;
        for (int c = 0; c < 3; ++c) {
            const float hi = (255.0f - lum) / d[c], lo = lum / -d[c];
            t = lum + d[c] > 255.0f && hi < t ? hi : t;
            t = lum + d[c] < 0.0f && lo < t ? lo : t;
        }
        float o[3];
        for (int c = 0; c < 3; ++c) {
            const float x = lum + t * d[c];
            o[c] = (x < 0.0f ? 0.0f : (x > 255.0f ? 255.0f : x)) * outScale;
        }
        y[i] = o[0];
        cb[i] = o[1];
        cr[i] = o[2];
    }
}

void mix2(const float* __restrict a, const float* __restrict b, float wa, float wb, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] = wa * a[i] + wb * b[i];
}

void mixGather(const float* __restrict a, const int* __restrict i, const int* __restrict j, float wa, float wb,
               float* __restrict out, int n) {
    for (int k = 0; k < n; ++k) out[k] = wa * a[i[k]] + wb * a[j[k]];
}

inline Ops table() {
    return Ops{nearerChroma, axpy1, axpy2, blockRows8, dct8ColumnsThreshold, idct8ColumnsAdd, yccFromRgb,
               rgbFromYcc, mix2, mixGather};
}

}  // namespace kl::vec::KL_VEC_NS
