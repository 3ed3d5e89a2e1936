// The block coder of the direct JPEG round trip with AVX-512: the same
// integer arithmetic as codeBlockScalar on two blocks at once, one in each
// half of the sixteen lanes. Compiled with AVX-512 enabled and only called
// when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jpegdirect.h"

namespace kl::jpegdirect {

namespace avx512 {
#include "jpegdirect_dct.h"
#include "jpegdirect_rows.h"
}  // namespace avx512

namespace {

using namespace avx512;
using V = __m512i;

struct Ops {
    using V = __m512i;
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V mul(V a, int k) { return _mm512_mullo_epi32(a, _mm512_set1_epi32(k)); }
    static V shl(V a, int n) { return _mm512_slli_epi32(a, n); }
    static V descale(V x, int n) { return _mm512_srai_epi32(add(x, _mm512_set1_epi32(1 << (n - 1))), n); }
};

// Transposes the 8 x 8 block in each half of the eight vectors.
__attribute__((always_inline)) inline void transpose(V r[8]) {
    const V t0 = _mm512_unpacklo_epi32(r[0], r[1]), t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm512_unpacklo_epi32(r[2], r[3]), t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm512_unpacklo_epi32(r[4], r[5]), t5 = _mm512_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm512_unpacklo_epi32(r[6], r[7]), t7 = _mm512_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm512_unpacklo_epi64(t0, t2), u1 = _mm512_unpackhi_epi64(t0, t2);
    const V u2 = _mm512_unpacklo_epi64(t1, t3), u3 = _mm512_unpackhi_epi64(t1, t3);
    const V u4 = _mm512_unpacklo_epi64(t4, t6), u5 = _mm512_unpackhi_epi64(t4, t6);
    const V u6 = _mm512_unpacklo_epi64(t5, t7), u7 = _mm512_unpackhi_epi64(t5, t7);
    // 128-bit lanes: rows 0-3 come from the first source, rows 4-7 from the
    // second; lanes 0 and 2 make the upper output rows, 1 and 3 the lower.
    const V lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const V hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = _mm512_permutex2var_epi64(u0, lo, u4);
    r[1] = _mm512_permutex2var_epi64(u1, lo, u5);
    r[2] = _mm512_permutex2var_epi64(u2, lo, u6);
    r[3] = _mm512_permutex2var_epi64(u3, lo, u7);
    r[4] = _mm512_permutex2var_epi64(u0, hi, u4);
    r[5] = _mm512_permutex2var_epi64(u1, hi, u5);
    r[6] = _mm512_permutex2var_epi64(u2, hi, u6);
    r[7] = _mm512_permutex2var_epi64(u3, hi, u7);
}

// Row pass of two blocks side by side, or of one when `Pair` is false (the
// upper half then transforms zeros and is not stored).
template <bool Pair>
__attribute__((always_inline)) inline void rowTwo(const std::uint8_t* src, int srcStride, std::int16_t* out,
                                                  int outStride) {
    V r[8];
    const V centre = _mm512_set1_epi32(128);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t* row = src + std::ptrdiff_t(i) * srcStride;
        const __m128i bytes = Pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row))
                                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
        r[i] = Ops::sub(_mm512_cvtepu8_epi32(bytes), centre);
    }
    transpose(r);
    fdct<Ops, true>(r);
    transpose(r);
    for (int i = 0; i < 8; ++i) {
        const __m256i words = _mm512_cvtepi32_epi16(r[i]);
        std::int16_t* o = out + std::ptrdiff_t(i) * outStride;
        if (Pair)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), words);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(words));
    }
}

void rowTransformAvx512(const std::uint8_t* src, int srcStride, int count, std::int16_t* out, int outStride) {
    int k = 0;
    for (; k + 2 <= count; k += 2) rowTwo<true>(src + 8 * k, srcStride, out + 8 * k, outStride);
    if (k < count) rowTwo<false>(src + 8 * k, srcStride, out + 8 * k, outStride);
}

// The rest of the codec in 16-bit lanes, four blocks at a time: vector i
// holds row i of the four blocks side by side, one block per 128-bit lane,
// as libjpeg-turbo's own vector code keeps its intermediates. Products
// come from multiply-add of lane pairs into 32 bits; each 1-D pass's
// constants are regrouped so that every output is a sum of such pairs,
// which is the same integer arithmetic term for term.
namespace w16 {

struct Pair {
    V lo, hi;  // 32-bit halves of 16 interleaved lane pairs each
};

inline Pair interleave(V a, V b) { return {_mm512_unpacklo_epi16(a, b), _mm512_unpackhi_epi16(a, b)}; }
inline Pair madd(const Pair& p, int ka, int kb) {
    const V k = _mm512_set1_epi32(int((std::uint32_t(std::uint16_t(kb)) << 16) | std::uint16_t(ka)));
    return {_mm512_madd_epi16(p.lo, k), _mm512_madd_epi16(p.hi, k)};
}
inline Pair add(const Pair& a, const Pair& b) { return {_mm512_add_epi32(a.lo, b.lo), _mm512_add_epi32(a.hi, b.hi)}; }
inline Pair sub(const Pair& a, const Pair& b) { return {_mm512_sub_epi32(a.lo, b.lo), _mm512_sub_epi32(a.hi, b.hi)}; }
inline Pair addConst(const Pair& a, int c) {
    const V k = _mm512_set1_epi32(c);
    return {_mm512_add_epi32(a.lo, k), _mm512_add_epi32(a.hi, k)};
}
// Shifts right and packs back to 16-bit lanes in order, saturating.
inline V narrow(const Pair& a, int n) {
    return _mm512_packs_epi32(_mm512_srai_epi32(a.lo, n), _mm512_srai_epi32(a.hi, n));
}

// The odd part shared by both transforms: with a = (x0, x1) and b = (x2, x3)
// interleaved, the four outputs of x0 2446 .. x3 12299 plus the z1 .. z5
// cross terms, regrouped per input.
struct Odd {
    Pair y0, y1, y2, y3;
};
inline Odd oddPart(const Pair& a, const Pair& b) {
    return {add(madd(a, -11363, 9633), madd(b, -6436, 2260)), add(madd(a, 9633, 2261), madd(b, -11362, 6437)),
            add(madd(a, -6436, -11362), madd(b, -2259, 9633)), add(madd(a, 2260, 6437), madd(b, 9633, 11363))};
}

// Column pass of the forward DCT (second pass, removes kPass1Bits).
inline void fdctColumns(V d[8]) {
    const V t0 = _mm512_add_epi16(d[0], d[7]), t7 = _mm512_sub_epi16(d[0], d[7]);
    const V t1 = _mm512_add_epi16(d[1], d[6]), t6 = _mm512_sub_epi16(d[1], d[6]);
    const V t2 = _mm512_add_epi16(d[2], d[5]), t5 = _mm512_sub_epi16(d[2], d[5]);
    const V t3 = _mm512_add_epi16(d[3], d[4]), t4 = _mm512_sub_epi16(d[3], d[4]);
    const V t10 = _mm512_add_epi16(t0, t3), t13 = _mm512_sub_epi16(t0, t3);
    const V t11 = _mm512_add_epi16(t1, t2), t12 = _mm512_sub_epi16(t1, t2);
    const V two = _mm512_set1_epi16(1 << (kPass1Bits - 1));
    d[0] = _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(t10, t11), two), kPass1Bits);
    d[4] = _mm512_srai_epi16(_mm512_add_epi16(_mm512_sub_epi16(t10, t11), two), kPass1Bits);
    constexpr int shift = kConstBits + kPass1Bits;
    constexpr int half = 1 << (shift - 1);
    const Pair e = interleave(t12, t13);
    d[2] = narrow(addConst(madd(e, 4433, 4433 + 6270), half), shift);
    d[6] = narrow(addConst(madd(e, 4433 - 15137, 4433), half), shift);
    const Odd o = oddPart(interleave(t4, t5), interleave(t6, t7));
    d[7] = narrow(addConst(o.y0, half), shift);
    d[5] = narrow(addConst(o.y1, half), shift);
    d[3] = narrow(addConst(o.y2, half), shift);
    d[1] = narrow(addConst(o.y3, half), shift);
}

// One pass of the inverse DCT across the vectors, descaled by `shift`.
template <int Shift>
inline void idct(V d[8]) {
    constexpr int half = 1 << (Shift - 1);
    const Pair e04 = interleave(d[0], d[4]);
    const Pair t0 = addConst(madd(e04, 1 << kConstBits, 1 << kConstBits), half);
    const Pair t1 = addConst(madd(e04, 1 << kConstBits, -(1 << kConstBits)), half);
    const Pair e26 = interleave(d[2], d[6]);
    const Pair t2 = madd(e26, 4433, 4433 - 15137), t3 = madd(e26, 4433 + 6270, 4433);
    const Pair t10 = add(t0, t3), t13 = sub(t0, t3), t11 = add(t1, t2), t12 = sub(t1, t2);
    const Odd o = oddPart(interleave(d[7], d[5]), interleave(d[3], d[1]));
    d[0] = narrow(add(t10, o.y3), Shift);
    d[7] = narrow(sub(t10, o.y3), Shift);
    d[1] = narrow(add(t11, o.y2), Shift);
    d[6] = narrow(sub(t11, o.y2), Shift);
    d[2] = narrow(add(t12, o.y1), Shift);
    d[5] = narrow(sub(t12, o.y1), Shift);
    d[3] = narrow(add(t13, o.y0), Shift);
    d[4] = narrow(sub(t13, o.y0), Shift);
}

// Transposes the 8 x 8 block of 16-bit values in each 128-bit lane.
inline void transpose(V r[8]) {
    const V b0 = _mm512_unpacklo_epi16(r[0], r[1]), b1 = _mm512_unpackhi_epi16(r[0], r[1]);
    const V b2 = _mm512_unpacklo_epi16(r[2], r[3]), b3 = _mm512_unpackhi_epi16(r[2], r[3]);
    const V b4 = _mm512_unpacklo_epi16(r[4], r[5]), b5 = _mm512_unpackhi_epi16(r[4], r[5]);
    const V b6 = _mm512_unpacklo_epi16(r[6], r[7]), b7 = _mm512_unpackhi_epi16(r[6], r[7]);
    const V c0 = _mm512_unpacklo_epi32(b0, b2), c1 = _mm512_unpackhi_epi32(b0, b2);
    const V c2 = _mm512_unpacklo_epi32(b1, b3), c3 = _mm512_unpackhi_epi32(b1, b3);
    const V c4 = _mm512_unpacklo_epi32(b4, b6), c5 = _mm512_unpackhi_epi32(b4, b6);
    const V c6 = _mm512_unpacklo_epi32(b5, b7), c7 = _mm512_unpackhi_epi32(b5, b7);
    r[0] = _mm512_unpacklo_epi64(c0, c4);
    r[1] = _mm512_unpackhi_epi64(c0, c4);
    r[2] = _mm512_unpacklo_epi64(c1, c5);
    r[3] = _mm512_unpackhi_epi64(c1, c5);
    r[4] = _mm512_unpacklo_epi64(c2, c6);
    r[5] = _mm512_unpackhi_epi64(c2, c6);
    r[6] = _mm512_unpacklo_epi64(c3, c7);
    r[7] = _mm512_unpackhi_epi64(c3, c7);
}

// Up to four blocks (`count`); lanes of missing blocks code zeros and are
// not stored.
inline void codeFour(const std::int16_t* rows, int rowStride, int count, const QuantTable& t, std::uint8_t* dst,
                     int dstStride) {
    const __mmask32 lanes = count >= 4 ? ~__mmask32(0) : (__mmask32(1) << (8 * count)) - 1;
    V r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm512_maskz_loadu_epi16(lanes, rows + std::ptrdiff_t(i) * rowStride);
    fdctColumns(r);

    // Quantise: ((|x| + corr) * recip >> 16) >> shift16, then back with the sign.
    const auto row = [](const std::uint16_t* table, int i) {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * i)));
    };
    V any = _mm512_setzero_si512();
    const V zero = _mm512_setzero_si512();
    for (int i = 0; i < 8; ++i) {
        const V a = _mm512_add_epi16(_mm512_abs_epi16(r[i]), row(t.corr16, i));
        const V level = _mm512_srlv_epi16(_mm512_mulhi_epu16(a, row(t.recip16, i)), row(t.shift16, i));
        any = _mm512_or_si512(any, i == 0 ? _mm512_maskz_mov_epi16(0xfefefefe, level) : level);
        const V deq = _mm512_mullo_epi16(level, row(t.q, i));
        r[i] = _mm512_mask_sub_epi16(deq, _mm512_cmplt_epi16_mask(r[i], zero), zero, deq);
    }

    if (!_mm512_test_epi16_mask(any, any)) {
        alignas(64) std::int16_t dc[32];
        _mm512_store_si512(dc, r[0]);
        for (int k = 0; k < count && k < 4; ++k) {
            const std::uint64_t flat = flatRow(dc[8 * k]);
            for (int i = 0; i < 8; ++i) std::memcpy(dst + std::ptrdiff_t(i) * dstStride + 8 * k, &flat, 8);
        }
        return;
    }

    idct<kConstBits - kPass1Bits>(r);
    transpose(r);
    idct<kConstBits + kPass1Bits + 3>(r);
    transpose(r);
    const V centre = _mm512_set1_epi16(128), top = _mm512_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        const V v = _mm512_min_epi16(_mm512_max_epi16(_mm512_adds_epi16(r[i], centre), zero), top);
        _mm256_mask_storeu_epi8(dst + std::ptrdiff_t(i) * dstStride, lanes, _mm512_cvtepi16_epi8(v));
    }
}

}  // namespace w16

void codeBlocksAvx512(const std::int16_t* rows, int rowStride, int count, const QuantTable& t,
                      std::uint8_t* dst, int dstStride) {
    for (int k = 0; k < count; k += 4) w16::codeFour(rows + 8 * k, rowStride, count - k, t, dst + 8 * k, dstStride);
}

// Lanes below n set, for masked loads and stores of up to 64 bytes.
inline __mmask64 firstBytes(int n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }
inline __mmask32 firstWords(int n) { return n >= 32 ? ~__mmask32(0) : (__mmask32(1) << n) - 1; }

// 32 bytes from p[i] for the lanes i with lo <= i < hi, zero elsewhere; the
// masked-off bytes are not read.
inline V loadWords(const std::uint8_t* p, int lo, int hi) {
    const __mmask32 m = firstWords(hi < 0 ? 0 : hi) & ~firstWords(lo < 0 ? 0 : lo);
    return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p));
}

inline V times3(V a) { return _mm512_add_epi16(_mm512_slli_epi16(a, 1), a); }

// The upsampling of the plain set, 32 input samples at a time in 16-bit lanes;
// each even output goes in the low byte of a lane and its odd neighbour in the
// high byte, so one store writes 64 outputs in order.
void upsampleRowAvx512(const std::uint8_t* r0, const std::uint8_t* r1, int dw, std::uint8_t* out,
                       std::uint16_t* tmp) {
    if (dw <= 2) {
        avx512::upsampleRow(r0, r1, dw, out, tmp);
        return;
    }
    for (int x = 0; x < dw; x += 32) {
        const int n = dw - x;
        V cur = loadWords(r0 + x, 0, n), prev = loadWords(r0 + x - 1, -x + 1, n + 1),
          next = loadWords(r0 + x + 1, 0, n - 1);
        V even, odd;
        if (r1) {
            cur = _mm512_add_epi16(times3(cur), loadWords(r1 + x, 0, n));
            prev = _mm512_add_epi16(times3(prev), loadWords(r1 + x - 1, -x + 1, n + 1));
            next = _mm512_add_epi16(times3(next), loadWords(r1 + x + 1, 0, n - 1));
            const V c3 = times3(cur);
            even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, prev), _mm512_set1_epi16(8)), 4);
            odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, next), _mm512_set1_epi16(7)), 4);
        } else {
            const V c3 = times3(cur);
            even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, prev), _mm512_set1_epi16(1)), 2);
            odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, next), _mm512_set1_epi16(2)), 2);
        }
        _mm512_mask_storeu_epi8(out + 2 * x, firstBytes(2 * n), _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)));
    }
    // The two ends keep the edge sample.
    if (r1) {
        out[0] = static_cast<std::uint8_t>(((r0[0] * 3 + r1[0]) * 4 + 8) >> 4);
        out[2 * dw - 1] = static_cast<std::uint8_t>(((r0[dw - 1] * 3 + r1[dw - 1]) * 4 + 7) >> 4);
    } else {
        out[0] = r0[0];
        out[2 * dw - 1] = r0[dw - 1];
    }
}

// Interleaves a and b lane by lane, multiplies and adds the pairs with (ka,
// kb), shifts right by 16 and packs back to 32 lanes in order; `bias` is
// added before the shift.
inline V madd16(V a, V b, int ka, int kb, int bias) {
    const V k = _mm512_set1_epi32(int((std::uint32_t(std::uint16_t(kb)) << 16) | std::uint16_t(ka)));
    const V lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), k);
    const V hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), k);
    const V add = _mm512_set1_epi32(bias);
    return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(lo, add), 16),
                              _mm512_srai_epi32(_mm512_add_epi32(hi, add), 16));
}

// The decoder's YCbCr -> RGB in 16-bit lanes, 32 pixels at a time. Each
// constant of 16 fraction bits splits into whole multiples of 65536, which
// leave the rounding alone, and a part that fits 16 bits:
//   R = Y + V + (26345 V + 32768) >> 16                  (91881 = 65536 + 26345)
//   G = Y - V + (-22554 U + 18734 V + 32768) >> 16       (-46802 = -65536 + 18734)
//   B = Y + 2 U + (-7471 U + 16384) >> 15                (116130 = 131072 - 2 x 7471)
// with U = Cb - 128 and V = Cr - 128.
void addYccRowAvx512(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n,
                     std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) {
    const V centre = _mm512_set1_epi16(128), zero = _mm512_setzero_si512(), top = _mm512_set1_epi16(255);
    for (int x = 0; x < n; x += 32) {
        const __mmask32 m = firstWords(n - x);
        const V Y = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, y + x));
        const V U = _mm512_sub_epi16(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, cb + x)), centre);
        const V Vc = _mm512_sub_epi16(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, cr + x)), centre);
        V R = _mm512_add_epi16(_mm512_add_epi16(Y, Vc), madd16(Vc, _mm512_set1_epi16(1), 26345, 0, 32768));
        V G = _mm512_add_epi16(_mm512_sub_epi16(Y, Vc), madd16(U, Vc, -22554, 18734, 32768));
        V B = _mm512_add_epi16(_mm512_add_epi16(Y, _mm512_add_epi16(U, U)), _mm512_mulhrs_epi16(U, _mm512_set1_epi16(-7471)));
        R = _mm512_min_epi16(_mm512_max_epi16(R, zero), top);
        G = _mm512_min_epi16(_mm512_max_epi16(G, zero), top);
        B = _mm512_min_epi16(_mm512_max_epi16(B, zero), top);
        _mm512_mask_storeu_epi16(r + x, m, _mm512_add_epi16(_mm512_maskz_loadu_epi16(m, r + x), R));
        _mm512_mask_storeu_epi16(g + x, m, _mm512_add_epi16(_mm512_maskz_loadu_epi16(m, g + x), G));
        _mm512_mask_storeu_epi16(b + x, m, _mm512_add_epi16(_mm512_maskz_loadu_epi16(m, b + x), B));
    }
}

}  // namespace

Kernels avx512Kernels() {
    return Kernels{rowTransformAvx512, codeBlocksAvx512, upsampleRowAvx512, addYccRowAvx512, avx512::addRgbRow};
}

}  // namespace kl::jpegdirect
