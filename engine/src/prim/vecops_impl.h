// The kernels of vecops.h, included once per instruction set with
// KL_VEC_NS naming the namespace. Plain loops the compiler vectorises for
// whatever set the including file is built for; stores are unconditional,
// so the selection becomes a blend.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// B blocks of eight lanes, lane u of a block its column u.
template <int B>
struct BlockLanes;
template <>
struct BlockLanes<1> {
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct BlockLanes<2> {
    using F = float __attribute__((vector_size(64)));
    using I = std::int32_t __attribute__((vector_size(64)));
};

#if defined(__AVX512F__)
constexpr int kWideBlocks = 2;
#else
constexpr int kWideBlocks = 1;
#endif

// Within each block of eight lanes, lane u gains lane (u + S) mod 8. The
// vector goes by reference: by value it would change the plain set's
// calling convention.
template <int S>
inline void addRotated(BlockLanes<1>::I& v) {
    v += __builtin_shufflevector(v, v, S & 7, (S + 1) & 7, (S + 2) & 7, (S + 3) & 7, (S + 4) & 7, (S + 5) & 7,
                                   (S + 6) & 7, (S + 7) & 7);
}
template <int S>
inline void addRotated(BlockLanes<2>::I& v) {
    v += __builtin_shufflevector(v, v, S & 7, (S + 1) & 7, (S + 2) & 7, (S + 3) & 7, (S + 4) & 7, (S + 5) & 7,
                                   (S + 6) & 7, (S + 7) & 7, 8 + (S & 7), 8 + ((S + 1) & 7), 8 + ((S + 2) & 7),
                                   8 + ((S + 3) & 7), 8 + ((S + 4) & 7), 8 + ((S + 5) & 7), 8 + ((S + 6) & 7),
                                   8 + ((S + 7) & 7));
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

// Blocks at columns at .. at + 8 B - 1 of shrinkBlocks, forward: the
// transform down each column split into its even and odd halves (the even
// outputs from the sums of mirrored inputs, the odd ones from their
// differences), each lane doing the plain arithmetic in the plain order;
// the thresholds; each block's weight, added to its weight row.
template <int B>
inline void shrinkForward(const Dct8Basis& b, const float* __restrict in, int inStride,
                          const typename BlockLanes<B>::F tv[8], const float* __restrict f,
                          const float* __restrict weights, float* __restrict weight, std::size_t at,
                          typename BlockLanes<B>::F y[8], typename BlockLanes<B>::F& w) {
    using F = typename BlockLanes<B>::F;
    using I = typename BlockLanes<B>::I;
    constexpr int L = 8 * B;
    F x[8];
    for (int r = 0; r < 8; ++r) std::memcpy(&x[r], in + std::ptrdiff_t(r) * inStride + at, sizeof(F));
    F s[4], d[4];
    for (int j = 0; j < 4; ++j) {
        s[j] = x[j] + x[7 - j];
        d[j] = x[j] - x[7 - j];
    }
    const F e0 = s[0] + s[3], e1 = s[1] + s[2], e2 = s[0] - s[3], e3 = s[1] - s[2];
    y[0] = b.c00 * (e0 + e1);
    y[4] = b.c40 * (e0 - e1);
    y[2] = b.c20 * e2 + b.c21 * e3;
    y[6] = b.c60 * e2 + b.c61 * e3;
    for (int u = 0; u < 4; ++u)
        y[2 * u + 1] = (b.odd[u][0] * d[0] + b.odd[u][1] * d[1]) + (b.odd[u][2] * d[2] + b.odd[u][3] * d[3]);

    F fv;
    for (int l = 0; l < L; ++l) fv[l] = f[at + std::size_t(8 * (l / 8))];
    I count = {};
    for (int v = 0; v < 8; ++v) {
        const I keep = F(I(y[v]) & 0x7fffffff) > tv[v] * fv;
        y[v] = F(I(y[v]) & keep);
        count -= keep;
    }
    // Each block's count in all its lanes.
    addRotated<4>(count);
    addRotated<2>(count);
    addRotated<1>(count);
    for (int l = 0; l < L; ++l) w[l] = weights[count[8 * (l / 8)]];
    F sum;
    std::memcpy(&sum, weight + at, sizeof sum);
    sum += w;
    std::memcpy(weight + at, &sum, sizeof sum);
}

// The inverse of the kept outputs y, times w, added to the rows.
template <int B>
inline void shrinkInverse(const Dct8Basis& b, const typename BlockLanes<B>::F y[8], const typename BlockLanes<B>::F& w,
                          float* const out[8], std::size_t at) {
    using F = typename BlockLanes<B>::F;
    F v[8];
    for (int r = 0; r < 8; ++r) v[r] = y[r] * w;
    const F a = b.c00 * v[0] + b.c40 * v[4], bb = b.c00 * v[0] - b.c40 * v[4];
    const F p = b.c20 * v[2] + b.c60 * v[6], q = b.c21 * v[2] + b.c61 * v[6];
    const F e[4] = {a + p, bb + q, bb - q, a - p};
    for (int j = 0; j < 4; ++j) {
        const F d = (b.odd[0][j] * v[1] + b.odd[1][j] * v[3]) + (b.odd[2][j] * v[5] + b.odd[3][j] * v[7]);
        F lo, hi;
        std::memcpy(&lo, out[j] + at, sizeof lo);
        std::memcpy(&hi, out[7 - j] + at, sizeof hi);
        lo += e[j] + d;
        hi += e[j] - d;
        std::memcpy(out[j] + at, &lo, sizeof lo);
        std::memcpy(out[7 - j] + at, &hi, sizeof hi);
    }
}

// Runs of blocks go forward first and back after, so a block's weight
// (its count's table look-up) is ready well before its inverse needs it.
void shrinkBlocks(const float* __restrict c, const float* __restrict in, int inStride, const float* __restrict t,
                  const float* __restrict f, const float* __restrict weights, float* const out[8],
                  float* __restrict weight, int blocks) {
    const Dct8Basis b(c);
    constexpr int wide = kWideBlocks;
    using W = BlockLanes<wide>;
    using N = BlockLanes<1>;
    typename W::F tw[8];
    typename N::F t1[8];
    for (int v = 0; v < 8; ++v) {
        for (int l = 0; l < 8 * wide; ++l) tw[v][l] = t[8 * v + l % 8];
        for (int l = 0; l < 8; ++l) t1[v][l] = t[8 * v + l];
    }
    constexpr int run = 8;
    int k = 0;
    while (k + wide <= blocks) {
        const int n = std::min(run, (blocks - k) / wide);
        typename W::F y[run][8], w[run];
        for (int i = 0; i < n; ++i)
            shrinkForward<wide>(b, in, inStride, tw, f, weights, weight, std::size_t(8) * std::size_t(k + wide * i),
                                y[i], w[i]);
        for (int i = 0; i < n; ++i) shrinkInverse<wide>(b, y[i], w[i], out, std::size_t(8) * std::size_t(k + wide * i));
        k += wide * n;
    }
    for (; k < blocks; ++k) {
        typename N::F y[8], w;
        shrinkForward<1>(b, in, inStride, t1, f, weights, weight, std::size_t(8) * std::size_t(k), y, w);
        shrinkInverse<1>(b, y, w, out, std::size_t(8) * std::size_t(k));
    }
}

// Each output row one vector of eight lanes, summed in the order of the
// plain definition a[u] = 0 + m[8 u] in[0] + m[8 u + 1] in[1] + ...
void block2d(const float* __restrict m, const float* __restrict in, float* __restrict out, int blocks) {
    using F8 = BlockLanes<1>::F;
    F8 column[8];
    for (int j = 0; j < 8; ++j)
        for (int u = 0; u < 8; ++u) column[j][u] = m[8 * u + j];
    for (int k = 0; k < blocks; ++k) {
        const float* x = in + 64 * k;
        F8 tmp[8];
        for (int y = 0; y < 8; ++y) {
            F8 a = F8{} + column[0] * x[8 * y];
            for (int j = 1; j < 8; ++j) a += column[j] * x[8 * y + j];
            tmp[y] = a;
        }
        for (int v = 0; v < 8; ++v) {
            F8 a = F8{} + m[8 * v] * tmp[0];
            for (int y = 1; y < 8; ++y) a += m[8 * v + y] * tmp[y];
            std::memcpy(out + 64 * k + 8 * v, &a, sizeof a);
        }
    }
}

// d[i] = (a[i] - b[i])^2, then sums of two neighbours, of two of those, and
// of two of those, in place but for the last.
void squareSums8(const float* __restrict a, const float* __restrict b, float* __restrict d, float* __restrict out,
                 int n) {
    for (int i = 0; i < n + 7; ++i) {
        const float e = a[i] - b[i];
        d[i] = e * e;
    }
    for (int i = 0; i < n + 6; ++i) d[i] = d[i] + d[i + 1];
    for (int i = 0; i < n + 4; ++i) d[i] = d[i] + d[i + 2];
    for (int i = 0; i < n; ++i) out[i] = d[i] + d[i + 4];
}

void sumRows8(const float* __restrict r, std::int64_t stride, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        float a = r[i];
        for (int k = 1; k < 8; ++k) a += r[std::int64_t(k) * stride + i];
        out[i] = a;
    }
}

// The orthonormal Haar transform across the k rows of 64, pairs of rows
// first, in place through tmp.
inline void haarForward(float* __restrict c, float* __restrict tmp, int k) {
    constexpr float s = 0.70710678f;
    for (int len = k; len > 1; len /= 2) {
        for (int i = 0; i < len / 2; ++i) {
            const float* a = c + 64 * (2 * i);
            const float* b = a + 64;
            float* lo = tmp + 64 * i;
            float* hi = tmp + 64 * (len / 2 + i);
            for (int q = 0; q < 64; ++q) {
                lo[q] = (a[q] + b[q]) * s;
                hi[q] = (a[q] - b[q]) * s;
            }
        }
        std::memcpy(c, tmp, sizeof(float) * 64 * std::size_t(len));
    }
}

inline void haarInverse(float* __restrict c, float* __restrict tmp, int k) {
    constexpr float s = 0.70710678f;
    for (int len = 2; len <= k; len *= 2) {
        for (int i = 0; i < len / 2; ++i) {
            const float* lo = c + 64 * i;
            const float* hi = c + 64 * (len / 2 + i);
            float* a = tmp + 64 * (2 * i);
            float* b = a + 64;
            for (int q = 0; q < 64; ++q) {
                a[q] = (lo[q] + hi[q]) * s;
                b[q] = (lo[q] - hi[q]) * s;
            }
        }
        std::memcpy(c, tmp, sizeof(float) * 64 * std::size_t(len));
    }
}

int shrinkGroup(float* __restrict c, int k, const float* __restrict limit) {
    float tmp[16 * 64];
    haarForward(c, tmp, k);
    int kept = 0;
    for (int g = 0; g < k; ++g) {
        float* r = c + 64 * g;
        std::int32_t n = 1;  // the block's mean stays
        for (int q = 1; q < 64; ++q) {
            const bool keep = std::fabs(r[q]) > limit[q];
            r[q] = keep ? r[q] : 0.0f;
            n += keep ? 1 : 0;
        }
        kept += n;
    }
    haarInverse(c, tmp, k);
    return kept;
}

// Blocks may overlap one another: they go one after the other.
void addBlocks(const float* __restrict blocks, const std::int64_t* __restrict at, int k, float w, float* acc,
               float* weight, std::int64_t stride) {
    using F8 = BlockLanes<1>::F;
    const F8 wv = F8{} + w;
    for (int g = 0; g < k; ++g)
        for (int y = 0; y < 8; ++y) {
            const std::int64_t o = at[g] + std::int64_t(y) * stride;
            F8 a, b, s;
            std::memcpy(&a, acc + o, sizeof a);
            std::memcpy(&b, blocks + 64 * g + 8 * y, sizeof b);
            std::memcpy(&s, weight + o, sizeof s);
            a = a + w * b;
            s = s + wv;
            std::memcpy(acc + o, &a, sizeof a);
            std::memcpy(weight + o, &s, sizeof s);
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

// Eight lanes per row; the lanes summed in pairs, then pairs of pairs.
void classDot8(const float* __restrict w, int rows, const int* __restrict c, const float* const* src,
               const float* __restrict centre, float* __restrict out, int n) {
    using F8 = BlockLanes<1>::F;
    for (int k = 0; k < n; ++k) {
        const float* wk = w + std::size_t(c[k]) * std::size_t(rows) * 8;
        const F8 mid = F8{} + centre[k];
        F8 acc{};
        for (int r = 0; r < rows; ++r) {
            F8 a, b;
            std::memcpy(&a, wk + 8 * r, sizeof a);
            std::memcpy(&b, src[r] + k, sizeof b);
            acc = acc + a * (b - mid);
        }
        out[k] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
}

inline Ops table() {
    return Ops{nearerChroma, axpy1,      axpy2,      blockRows8, shrinkBlocks, block2d,   squareSums8, sumRows8,
               shrinkGroup,  addBlocks, yccFromRgb, rgbFromYcc, mix2,         mixGather, classDot8};
}

}  // namespace kl::vec::KL_VEC_NS
