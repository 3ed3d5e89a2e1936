// The kernels of the direct JPEG round trip with AVX-512: the block coder
// four blocks at a time, and hand-written row kernels in 16-bit lanes; the
// same integer arithmetic as the plain set. Compiled with AVX-512 enabled and
// only called when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jpegdirect.h"

namespace kl::jpegdirect {

namespace avx512 {
#include "jpegdirect_rows.h"
#include "jpegdirect_w16.h"
}  // namespace avx512

namespace {

using V = __m512i;

// Lanes below n set, for masked loads and stores of up to 64 bytes.
inline __mmask64 firstBytes(int n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }
inline __mmask32 firstWords(int n) { return n >= 32 ? ~__mmask32(0) : (__mmask32(1) << n) - 1; }

// 32 lanes of 16 bits, four blocks.
struct Ops {
    using V = __m512i;
    static constexpr int kBlocks = 4;
    static V zero() { return _mm512_setzero_si512(); }
    static V set16(int c) { return _mm512_set1_epi16(static_cast<short>(c)); }
    static V set32(int c) { return _mm512_set1_epi32(c); }
    static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V adds16(V a, V b) { return _mm512_adds_epi16(a, b); }
    static V or16(V a, V b) { return _mm512_or_si512(a, b); }
    static V min16(V a, V b) { return _mm512_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm512_max_epi16(a, b); }
    static V abs16(V a) { return _mm512_abs_epi16(a); }
    static V mulhiu16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V sign16(V a, V s) {
        return _mm512_mask_sub_epi16(a, _mm512_cmplt_epi16_mask(s, zero()), zero(), a);
    }
    template <int N> static V slli16(V a) { return _mm512_slli_epi16(a, N); }
    template <int N> static V srai16(V a) { return _mm512_srai_epi16(a, N); }
    template <int N> static V srai32(V a) { return _mm512_srai_epi32(a, N); }
    static V add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V madd(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V packs32(V a, V b) { return _mm512_packs_epi32(a, b); }
    static V unpacklo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
    static V tableRow(const std::uint16_t* p) {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V withoutDc(V a) { return _mm512_maskz_mov_epi16(0xfefefefe, a); }
    static bool isZero(V a) { return !_mm512_test_epi16_mask(a, a); }
    static void storeAligned(std::int16_t* p, V a) { _mm512_store_si512(p, a); }
    static V loadWords(const std::int16_t* p, int count) { return _mm512_maskz_loadu_epi16(firstWords(8 * count), p); }
    static V loadBytes(const std::uint8_t* p, int count) {
        return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(firstWords(8 * count), p));
    }
    static void storeWords(std::int16_t* p, V a, int count) { _mm512_mask_storeu_epi16(p, firstWords(8 * count), a); }
    static void storeBytes(std::uint8_t* p, V a, int count) {
        _mm256_mask_storeu_epi8(p, firstWords(8 * count), _mm512_cvtepi16_epi8(a));
    }
};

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
    return Kernels{avx512::rowTransformW16<Ops>, avx512::codeBlocksW16<Ops>, upsampleRowAvx512, addYccRowAvx512, avx512::addRgbRow};
}

}  // namespace kl::jpegdirect
