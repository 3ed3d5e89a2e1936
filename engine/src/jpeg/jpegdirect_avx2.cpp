// The kernels of the direct JPEG round trip with AVX2: the block coder two
// blocks at a time, the row kernels sixteen samples at a time; the same
// integer arithmetic as the plain set. Compiled with -mavx2 and only
// called when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jpeg/jpegdirect.h"

namespace kl::jpegdirect {

namespace avx2 {
#include "jpeg/jpegdirect_rows.h"
#include "jpeg/jpegdirect_w16.h"
}  // namespace avx2

namespace {

// 16 lanes of 16 bits, two blocks.
struct Ops {
    using V = __m256i;
    static constexpr int kBlocks = 2;
    static V zero() { return _mm256_setzero_si256(); }
    static V set16(int c) { return _mm256_set1_epi16(static_cast<short>(c)); }
    static V set32(int c) { return _mm256_set1_epi32(c); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V adds16(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V or16(V a, V b) { return _mm256_or_si256(a, b); }
    static V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static V abs16(V a) { return _mm256_abs_epi16(a); }
    static V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V sign16(V a, V s) { return _mm256_sign_epi16(a, s); }
    template <int N> static V slli16(V a) { return _mm256_slli_epi16(a, N); }
    template <int N> static V srai16(V a) { return _mm256_srai_epi16(a, N); }
    template <int N> static V srai32(V a) { return _mm256_srai_epi32(a, N); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V tableRow(const std::uint16_t* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Element 0 of each 128-bit lane cleared: the DC terms.
    static V withoutDc(V a) { return _mm256_blend_epi16(a, zero(), 1); }
    // Elements 4 .. 7 of each block's eight.
    static V rightHalves(V a) { return _mm256_blend_epi16(zero(), a, 0xf0); }
    static bool isZero(V a) { return _mm256_testz_si256(a, a); }
    static void storeAligned(std::int16_t* p, V a) { _mm256_store_si256(reinterpret_cast<V*>(p), a); }
    static V loadWords(const std::int16_t* p, int count) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return count >= 2 ? _mm256_loadu_si256(reinterpret_cast<const V*>(p)) : _mm256_zextsi128_si256(lo);
    }
    static V loadBytes(const std::uint8_t* p, int count) {
        return _mm256_cvtepu8_epi16(count >= 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                                               : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void storeWords(std::int16_t* p, V a, int count) {
        if (count >= 2)
            _mm256_storeu_si256(reinterpret_cast<V*>(p), a);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(a));
    }
    static void storeBytes(std::uint8_t* p, V a, int count) {
        // Values are 0..255: pack each lane's eight, then bring the two lanes together.
        const __m128i bytes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08));
        if (count >= 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    }
    // Eight words from p[k] + offset into block lane k, for k < count; the
    // other lane zero.
    static V gatherWords(const std::int16_t* const* p, std::ptrdiff_t offset, int count) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + offset));
        return count >= 2 ? _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + offset)), lo)
                          : _mm256_zextsi128_si256(lo);
    }
    // Block lane k's eight values 0..255 as bytes to p[k] + offset, k < count.
    static void scatterBytes(std::uint8_t* const* p, std::ptrdiff_t offset, V a, int count) {
        const __m128i bytes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p[0] + offset), bytes);
        if (count >= 2) _mm_storeh_pd(reinterpret_cast<double*>(p[1] + offset), _mm_castsi128_pd(bytes));
    }

    // Row kernels: the bytes p[i] for lo <= i < hi (clipped to the lanes),
    // widened; the others are zero and not read.
    static constexpr int kLanes = 16;
    static constexpr bool kCheapSpans = false;
    static V loadSpan(const std::uint8_t* p, int lo, int hi) {
        lo = lo < 0 ? 0 : lo;
        hi = hi > kLanes ? kLanes : hi;
        if (lo == 0 && hi == kLanes) return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        alignas(16) std::uint8_t part[kLanes] = {};
        if (hi > lo) std::memcpy(part + lo, p + lo, std::size_t(hi - lo));
        return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(part)));
    }
    // The first `bytes` bytes of the vector.
    static void storeSpan(std::uint8_t* p, V a, int bytes) {
        if (bytes >= 32) {
            _mm256_storeu_si256(reinterpret_cast<V*>(p), a);
            return;
        }
        alignas(32) std::uint8_t part[32];
        _mm256_store_si256(reinterpret_cast<V*>(part), a);
        std::memcpy(p, part, std::size_t(bytes));
    }
    static V loadSums(const std::uint16_t* p, int n) {
        if (n >= kLanes) return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
        alignas(32) std::uint16_t part[kLanes] = {};
        std::memcpy(part, p, std::size_t(n) * sizeof(std::uint16_t));
        return _mm256_load_si256(reinterpret_cast<const V*>(part));
    }
    static void storeSums(std::uint16_t* p, V a, int n) { storeSpan(reinterpret_cast<std::uint8_t*>(p), a, 2 * n); }
    template <int N> static V srli16(V a) { return _mm256_srli_epi16(a, N); }
    static V mulhrs16(V a, V b) { return _mm256_mulhrs_epi16(a, b); }

    // From the weights s[-1] .. s[8]: s[0], s[0], s[1], s[1], ..., s[7], s[7]
    // and s[-1], s[1], s[0], s[2], ..., s[6], s[8].
    static V nearWeights(const std::uint16_t* s) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        return _mm256_set_m128i(_mm_unpackhi_epi16(a, a), _mm_unpacklo_epi16(a, a));
    }
    static V sideWeights(const std::uint16_t* s) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 1));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
        return _mm256_set_m128i(_mm_unpackhi_epi16(before, after), _mm_unpacklo_epi16(before, after));
    }
};

}  // namespace

Kernels avx2Kernels() {
    return Kernels{avx2::rowTransformW16<Ops>, avx2::codeBlocksW16<Ops>, avx2::codeScatteredW16<Ops>, Ops::kBlocks, avx2::upsampleRowW16<Ops>,
                   avx2::addYccRowW16<Ops>, avx2::addRgbRow,
                   avx2::chromaWeights,         avx2::addUpsampledRowW16<Ops>};
}

}  // namespace kl::jpegdirect
