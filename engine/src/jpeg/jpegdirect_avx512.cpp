// The kernels of the direct JPEG round trip with AVX-512: the block coder
// four blocks at a time, and hand-written row kernels in 16-bit lanes; the
// same integer arithmetic as the plain set. Compiled with AVX-512 enabled and
// only called when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jpeg/jpegdirect.h"

namespace kl::jpegdirect {

namespace avx512 {
#include "jpeg/jpegdirect_rows.h"
#include "jpeg/jpegdirect_w16.h"
}  // namespace avx512

namespace {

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
    static V mulhi16(V a, V b) { return _mm512_mulhi_epi16(a, b); }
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
    // Elements 4 .. 7 of each block's eight.
    static V rightHalves(V a) { return _mm512_maskz_mov_epi16(0xf0f0f0f0, a); }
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
    // Eight words from p[k] + offset into block lane k, for k < count; the
    // other lanes zero.
    static V gatherWords(const std::int16_t* const* p, std::ptrdiff_t offset, int count) {
        auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + offset)); };
        V v = _mm512_zextsi128_si512(at(0));
        if (count > 1) v = _mm512_inserti32x4(v, at(1), 1);
        if (count > 2) v = _mm512_inserti32x4(v, at(2), 2);
        if (count > 3) v = _mm512_inserti32x4(v, at(3), 3);
        return v;
    }
    // Block lane k's eight values 0..255 as bytes to p[k] + offset, k < count.
    static void scatterBytes(std::uint8_t* const* p, std::ptrdiff_t offset, V a, int count) {
        const __m256i bytes = _mm512_cvtepi16_epi8(a);
        const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p[0] + offset), lo);
        if (count > 1) _mm_storeh_pd(reinterpret_cast<double*>(p[1] + offset), _mm_castsi128_pd(lo));
        if (count > 2) _mm_storel_epi64(reinterpret_cast<__m128i*>(p[2] + offset), hi);
        if (count > 3) _mm_storeh_pd(reinterpret_cast<double*>(p[3] + offset), _mm_castsi128_pd(hi));
    }

    // Row kernels: the bytes p[i] for lo <= i < hi (clipped to the lanes),
    // widened; the others are zero and not read.
    static constexpr int kLanes = 32;
    static constexpr bool kCheapSpans = true;  // masked loads and stores
    static V loadSpan(const std::uint8_t* p, int lo, int hi) {
        const __mmask32 m = firstWords(hi < 0 ? 0 : hi) & ~firstWords(lo < 0 ? 0 : lo);
        return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p));
    }
    // The first `bytes` bytes of the vector.
    static void storeSpan(std::uint8_t* p, V a, int bytes) { _mm512_mask_storeu_epi8(p, firstBytes(bytes), a); }
    static V loadSums(const std::uint16_t* p, int n) { return _mm512_maskz_loadu_epi16(firstWords(n), p); }
    static void storeSums(std::uint16_t* p, V a, int n) { _mm512_mask_storeu_epi16(p, firstWords(n), a); }
    template <int N> static V srli16(V a) { return _mm512_srli_epi16(a, N); }
    static V mulhrs16(V a, V b) { return _mm512_mulhrs_epi16(a, b); }

    // From the weights s[-1] .. s[30]: s[0], s[0], s[1], s[1], ..., s[15], s[15]
    // and s[-1], s[1], s[0], s[2], ..., s[14], s[16].
    static V nearWeights(const std::uint16_t* s) { return _mm512_permutexvar_epi16(pick(1, 1), _mm512_loadu_si512(s - 1)); }
    static V sideWeights(const std::uint16_t* s) { return _mm512_permutexvar_epi16(pick(0, 2), _mm512_loadu_si512(s - 1)); }
    // Word i: even + i / 2 for even i, odd + i / 2 for odd i.
    static V pick(int even, int odd) {
        alignas(64) std::uint16_t index[32];
        for (int i = 0; i < 32; ++i) index[i] = static_cast<std::uint16_t>((i & 1 ? odd : even) + i / 2);
        return _mm512_load_si512(index);
    }
};

}  // namespace

Kernels avx512Kernels() {
    return Kernels{avx512::rowTransformW16<Ops>, avx512::codeBlocksW16<Ops>, avx512::codeScatteredW16<Ops>, Ops::kBlocks, avx512::upsampleRowW16<Ops>,
                   avx512::addYccRowW16<Ops>, avx512::addRgbRow,
                   avx512::chromaWeights,         avx512::addUpsampledRowW16<Ops>};
}

}  // namespace kl::jpegdirect
