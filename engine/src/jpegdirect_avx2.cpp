// The block coder of the direct JPEG round trip with AVX2: the same integer
// arithmetic as codeBlockScalar, eight lanes at a time. Compiled with -mavx2
// and only called when the processor has it.
#include <immintrin.h>

#include <cstring>

#include "jpegdirect.h"

namespace kl::jpegdirect {

namespace avx2 {
#include "jpegdirect_rows.h"
}  // namespace avx2

namespace {

using V = __m256i;

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V mul(V a, int k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }
inline V shl(V a, int n) { return _mm256_slli_epi32(a, n); }
inline V descale(V x, int n) { return _mm256_srai_epi32(add(x, _mm256_set1_epi32(1 << (n - 1))), n); }

__attribute__((always_inline)) inline void transpose(V r[8]) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Forward 1-D DCT across the eight vectors, lane by lane.
template <bool First>
__attribute__((always_inline)) inline void fdct(V d[8]) {
    const V t0 = add(d[0], d[7]), t7 = sub(d[0], d[7]);
    const V t1 = add(d[1], d[6]), t6 = sub(d[1], d[6]);
    const V t2 = add(d[2], d[5]), t5 = sub(d[2], d[5]);
    const V t3 = add(d[3], d[4]), t4 = sub(d[3], d[4]);
    const V t10 = add(t0, t3), t13 = sub(t0, t3), t11 = add(t1, t2), t12 = sub(t1, t2);
    constexpr int shift = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    if (First) {
        d[0] = shl(add(t10, t11), kPass1Bits);
        d[4] = shl(sub(t10, t11), kPass1Bits);
    } else {
        d[0] = descale(add(t10, t11), kPass1Bits);
        d[4] = descale(sub(t10, t11), kPass1Bits);
    }
    const V z1 = mul(add(t12, t13), 4433);
    d[2] = descale(add(z1, mul(t13, 6270)), shift);
    d[6] = descale(sub(z1, mul(t12, 15137)), shift);

    const V o1 = add(t4, t7), o2 = add(t5, t6), o3 = add(t4, t6), o4 = add(t5, t7);
    const V z5 = mul(add(o3, o4), 9633);
    const V b1 = mul(o1, -7373), b2 = mul(o2, -20995);
    const V b3 = add(mul(o3, -16069), z5), b4 = add(mul(o4, -3196), z5);
    d[7] = descale(add(add(mul(t4, 2446), b1), b3), shift);
    d[5] = descale(add(add(mul(t5, 16819), b2), b4), shift);
    d[3] = descale(add(add(mul(t6, 25172), b2), b3), shift);
    d[1] = descale(add(add(mul(t7, 12299), b1), b4), shift);
}

// Inverse 1-D DCT across the eight vectors, lane by lane.
__attribute__((always_inline)) inline void idct(V d[8], int shift) {
    const V z1 = mul(add(d[2], d[6]), 4433);
    const V t2 = sub(z1, mul(d[6], 15137)), t3 = add(z1, mul(d[2], 6270));
    const V t0 = shl(add(d[0], d[4]), kConstBits), t1 = shl(sub(d[0], d[4]), kConstBits);
    const V t10 = add(t0, t3), t13 = sub(t0, t3), t11 = add(t1, t2), t12 = sub(t1, t2);

    const V o0 = d[7], o1 = d[5], o2 = d[3], o3 = d[1];
    const V z5 = mul(add(add(o0, o2), add(o1, o3)), 9633);
    const V m1 = mul(add(o0, o3), -7373), m2 = mul(add(o1, o2), -20995);
    const V m3 = add(mul(add(o0, o2), -16069), z5), m4 = add(mul(add(o1, o3), -3196), z5);
    const V p0 = add(add(mul(o0, 2446), m1), m3);
    const V p1 = add(add(mul(o1, 16819), m2), m4);
    const V p2 = add(add(mul(o2, 25172), m2), m3);
    const V p3 = add(add(mul(o3, 12299), m1), m4);

    d[0] = descale(add(t10, p3), shift);
    d[7] = descale(sub(t10, p3), shift);
    d[1] = descale(add(t11, p2), shift);
    d[6] = descale(sub(t11, p2), shift);
    d[2] = descale(add(t12, p1), shift);
    d[5] = descale(sub(t12, p1), shift);
    d[3] = descale(add(t13, p0), shift);
    d[4] = descale(sub(t13, p0), shift);
}

}  // namespace

namespace {

void codeBlockAvx2(const std::uint8_t* src, int srcStride, const QuantTable& t, std::uint8_t* dst,
                   int dstStride) {
    V r[8];
    const V centre = _mm256_set1_epi32(128);
    for (int i = 0; i < 8; ++i)
        r[i] = sub(_mm256_cvtepu8_epi32(
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + std::ptrdiff_t(i) * srcStride))),
                   centre);

    // Forward DCT: rows, then columns; the result is in natural order.
    transpose(r);
    fdct<true>(r);
    transpose(r);
    fdct<false>(r);

    // Quantise to the nearest level (|x| + c) * recip >> shift, then back.
    V any = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i) {
        const V a = _mm256_abs_epi32(r[i]);
        const V recip = _mm256_loadu_si256(reinterpret_cast<const V*>(t.recip + 8 * i));
        const V corr = _mm256_loadu_si256(reinterpret_cast<const V*>(t.corr + 8 * i));
        const V shift = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.shift + 8 * i)));
        const V q = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.q + 8 * i)));
        const V level = _mm256_srlv_epi32(_mm256_mullo_epi32(add(a, corr), recip), shift);
        any = _mm256_or_si256(any, i == 0 ? _mm256_blend_epi32(level, _mm256_setzero_si256(), 1) : level);
        r[i] = _mm256_mullo_epi32(_mm256_sign_epi32(level, r[i]), q);
    }

    // Only a DC term left: both IDCT passes reduce to one descaling, so the
    // block is flat (the same shortcut the decoder takes).
    if (_mm256_testz_si256(any, any)) {
        const int dc = _mm256_cvtsi256_si32(r[0]);
        int v = ((dc * (1 << kPass1Bits)) + (1 << (kPass1Bits + 2))) >> (kPass1Bits + 3);
        v += 128;
        const std::uint64_t row = 0x0101010101010101ull * std::uint64_t(v < 0 ? 0 : v > 255 ? 255 : v);
        for (int i = 0; i < 8; ++i) std::memcpy(dst + std::ptrdiff_t(i) * dstStride, &row, 8);
        return;
    }

    // Inverse DCT: columns, then rows; then centre and clamp.
    idct(r, kConstBits - kPass1Bits);
    transpose(r);
    idct(r, kConstBits + kPass1Bits + 3);
    transpose(r);
    const V lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(255);
    const V pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int i = 0; i < 8; ++i) {
        const V v = _mm256_shuffle_epi8(_mm256_min_epi32(_mm256_max_epi32(add(r[i], centre), lo), hi), pick);
        const __m128i bytes = _mm_unpacklo_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + std::ptrdiff_t(i) * dstStride), bytes);
    }
}

}  // namespace

Kernels avx2Kernels() {
    return Kernels{codeBlockAvx2, avx2::upsampleRow, avx2::addYccRow, avx2::addRgbRow};
}

}  // namespace kl::jpegdirect
