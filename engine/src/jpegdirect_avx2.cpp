// The block coder of the direct JPEG round trip with AVX2: the same integer
// arithmetic as codeBlockScalar, eight lanes at a time. Compiled with -mavx2
// and only called when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "jpegdirect.h"

namespace kl::jpegdirect {

namespace avx2 {
#include "jpegdirect_dct.h"
#include "jpegdirect_rows.h"
}  // namespace avx2

namespace {

using namespace avx2;
using V = __m256i;

// Ops gives fdct and idct their 32-bit lane arithmetic. mul keeps the low 32 bits of each product.
// descale rounds half up by adding 1 << (n-1) before the arithmetic shift: for n = 11, 3072
// becomes (3072 + 1024) >> 11 = 2.
struct Ops {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V mul(V a, int k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }
    static V shl(V a, int n) { return _mm256_slli_epi32(a, n); }
    static V descale(V x, int n) { return _mm256_srai_epi32(add(x, _mm256_set1_epi32(1 << (n - 1))), n); }
};

// Transposes the 8x8 matrix of 32-bit lanes in place. The 32-bit and 64-bit unpacks build 4x4
// tiles inside each 128-bit half. The permutes then join the low halves (0x20) into rows 0..3 and
// the high halves (0x31) into rows 4..7.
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

// For each of count adjacent blocks, loads 8 rows of 8 bytes, centres them on 0 and runs the first
// forward DCT pass. fdct works across vectors, so the transposes before and after make it act
// along each row. The results are saturated to 16 bits in out, which leaves only the column pass
// for codeBlockAvx2.
void rowTransformAvx2(const std::uint8_t* src, int srcStride, int count, std::int16_t* out, int outStride) {
    const V centre = _mm256_set1_epi32(128);
    for (int k = 0; k < count; ++k) {
        V r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = Ops::sub(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                reinterpret_cast<const __m128i*>(src + std::ptrdiff_t(i) * srcStride + 8 * k))),
                            centre);
        transpose(r);
        fdct<Ops, true>(r);
        transpose(r);
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::ptrdiff_t(i) * outStride + 8 * k),
                             _mm_packs_epi32(_mm256_castsi256_si128(r[i]), _mm256_extracti128_si256(r[i], 1)));
    }
}

// Finishes one block from its row-pass output. It runs the column DCT pass, quantises and
// dequantises, runs both IDCT passes, and writes 8 rows of 8 bytes to dst.
void codeBlockAvx2(const std::int16_t* rows, int rowStride, const QuantTable& t, std::uint8_t* dst,
                   int dstStride) {
    V r[8];
    const V centre = _mm256_set1_epi32(128);
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + std::ptrdiff_t(i) * rowStride)));
    // No transpose is needed here: each vector already holds a row, so fdct across the vectors
    // transforms the columns.
    fdct<Ops, false>(r);

    // Quantise to the nearest level (|x| + c) * recip >> shift, then back.
    V any = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i) {
        const V a = _mm256_abs_epi32(r[i]);
        const V recip = _mm256_loadu_si256(reinterpret_cast<const V*>(t.recip + 8 * i));
        const V corr = _mm256_loadu_si256(reinterpret_cast<const V*>(t.corr + 8 * i));
        const V shift = _mm256_loadu_si256(reinterpret_cast<const V*>(t.shift32 + 8 * i));
        const V q = _mm256_loadu_si256(reinterpret_cast<const V*>(t.q32 + 8 * i));
        const V level = _mm256_srlv_epi32(_mm256_mullo_epi32(Ops::add(a, corr), recip), shift);
        // Lane 0 of row 0 holds the DC level. Blending it out leaves any nonzero only when some AC
        // level survives quantisation.
        any = _mm256_or_si256(any, i == 0 ? _mm256_blend_epi32(level, _mm256_setzero_si256(), 1) : level);
        // sign_epi32 gives level the sign of the unquantised coefficient, and a zero level stays
        // zero. Multiplying by q then dequantises.
        r[i] = _mm256_mullo_epi32(_mm256_sign_epi32(level, r[i]), q);
    }

    // With only DC left the block is flat, and flatRow gives its one byte value. For example, dc
    // 64 gives ((256 + 16) >> 5) + 128 = 136 for every sample.
    if (_mm256_testz_si256(any, any)) {
        const std::uint64_t row = flatRow(_mm256_cvtsi256_si32(r[0]));
        for (int i = 0; i < 8; ++i) std::memcpy(dst + std::ptrdiff_t(i) * dstStride, &row, 8);
        return;
    }

    // Inverse DCT: columns, then rows; then centre and clamp.
    idct<Ops>(r, kConstBits - kPass1Bits);
    transpose(r);
    idct<Ops>(r, kConstBits + kPass1Bits + 3);
    transpose(r);
    const V lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(255);
    // The clamp to 0..255 makes each 32-bit lane's low byte its whole value. pick gathers those
    // low bytes into the first four bytes of each 128-bit half, and the unpack joins the two
    // halves into 8 bytes in order.
    const V pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int i = 0; i < 8; ++i) {
        const V v = _mm256_shuffle_epi8(_mm256_min_epi32(_mm256_max_epi32(Ops::add(r[i], centre), lo), hi), pick);
        const __m128i bytes = _mm_unpacklo_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + std::ptrdiff_t(i) * dstStride), bytes);
    }
}

void codeBlocksAvx2(const std::int16_t* rows, int rowStride, int count, const QuantTable& t,
                    std::uint8_t* dst, int dstStride) {
    // Consecutive blocks lie 8 samples apart in both rows and dst.
    for (int k = 0; k < count; ++k) codeBlockAvx2(rows + 8 * k, rowStride, t, dst + 8 * k, dstStride);
}

}  // namespace

// Bundles this build's kernels: the two block kernels defined here, plus the row helpers compiled
// inside namespace avx2 from the shared header.
Kernels avx2Kernels() {
    return Kernels{rowTransformAvx2, codeBlocksAvx2, avx2::upsampleRow, avx2::addYccRow, avx2::addRgbRow};
}

}  // namespace kl::jpegdirect
