/*
 * Reproduces the integer arithmetic of a JPEG encode and decode (accurate integer DCT, rounded
 * quantisation, the encoder's colour conversion and chroma downsampling) so a tile can be re-coded
 * at many 8x8 grid offsets without a codec. buildQuantTables scales the Annex K tables by quality
 * and precomputes a multiply-and-shift division per step. reconstructBlock quantises, dequantises
 * and inverse-transforms one block. TileCoder::prepare converts the tile once into edge-replicated
 * component planes and, for subsampled chroma, pre-downsampled planes for each offset class.
 * addPasses then transforms block rows for one horizontal offset, codes every vertical offset
 * through the chosen Kernels and calls addWindow, which upsamples, converts and adds the tile's
 * decoded pixels to the caller's sums.
 */
#include "jpeg/jpegdirect.h"

#include <omp.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kl::jpegdirect {

namespace plain {
#include "jpeg/jpegdirect_rows.h"
}  // namespace plain

namespace {

// ITU T.81 Annex K example tables, natural order.
constexpr std::uint8_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Fixed-point constants of the accurate integer DCT (13 fraction bits).
constexpr int kConstBits = 13;
// The first DCT pass keeps 2 extra bits; the second pass and the inverse descale them away.
constexpr int kPass1Bits = 2;
// Each constant is the number in its name times 2^13, for example F0541 = 4433, about 0.541 x
// 8192.
constexpr int F0298 = 2446, F0390 = 3196, F0541 = 4433, F0765 = 6270, F0899 = 7373, F1175 = 9633,
              F1501 = 12299, F1847 = 15137, F1961 = 16069, F2053 = 16819, F2562 = 20995,
              F3072 = 25172;

// Rounds halves upward: descale(5, 1) = 3 and descale(-5, 1) = -2.
inline int descale(int x, int n) { return (x + (1 << (n - 1))) >> n; }

// Colour conversion constants (16 fraction bits).
constexpr int kScaleBits = 16;
constexpr int kHalf = 1 << (kScaleBits - 1);
// For example fix16(0.299) = floor(19595.26 + 0.5) = 19595.
constexpr int fix16(double x) { return static_cast<int>(x * (1 << kScaleBits) + 0.5); }

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 1-D pass of the forward DCT over 8 values `stride` apart. The first
// pass keeps kPass1Bits of extra precision, the second removes it.
template <bool First>
inline void fdct1d(int* d, int stride) {
    const int t0 = d[0] + d[7 * stride], t7 = d[0] - d[7 * stride];
    const int t1 = d[stride] + d[6 * stride], t6 = d[stride] - d[6 * stride];
    const int t2 = d[2 * stride] + d[5 * stride], t5 = d[2 * stride] - d[5 * stride];
    const int t3 = d[3 * stride] + d[4 * stride], t4 = d[3 * stride] - d[4 * stride];
    const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    // Products carry 13 fraction bits. The first pass drops 11 of them, leaving 2 extra; the
    // second drops 15. The result stays scaled by 8, which is why the quantiser divides by 8q.
    constexpr int shift = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    if (First) {
        // DC and frequency 4 need no multiply; the first pass only shifts in the extra bits.
        d[0] = (t10 + t11) * (1 << kPass1Bits);
        d[4 * stride] = (t10 - t11) * (1 << kPass1Bits);
    } else {
        d[0] = descale(t10 + t11, kPass1Bits);
        d[4 * stride] = descale(t10 - t11, kPass1Bits);
    }
    // One rotation product shared by outputs 2 and 6.
    const int z1 = (t12 + t13) * F0541;
    d[2 * stride] = descale(z1 + t13 * F0765, shift);
    d[6 * stride] = descale(z1 - t12 * F1847, shift);

    // The odd outputs come from the differences t4..t7 only.
    const int o1 = t4 + t7, o2 = t5 + t6, o3 = t4 + t6, o4 = t5 + t7;
    const int z5 = (o3 + o4) * F1175;
    const int a4 = t4 * F0298, a5 = t5 * F2053, a6 = t6 * F3072, a7 = t7 * F1501;
    const int b1 = -o1 * F0899, b2 = -o2 * F2562, b3 = -o3 * F1961 + z5, b4 = -o4 * F0390 + z5;
    d[7 * stride] = descale(a4 + b1 + b3, shift);
    d[5 * stride] = descale(a5 + b2 + b4, shift);
    d[3 * stride] = descale(a6 + b2 + b3, shift);
    d[stride] = descale(a7 + b1 + b4, shift);
}

// One 1-D pass of the inverse DCT: 8 inputs `inStride` apart to 8 outputs
// `outStride` apart, descaled by `shift`.
inline void idct1d(const int* in, int inStride, int* out, int outStride, int shift) {
    const int e2 = in[2 * inStride], e6 = in[6 * inStride];
    const int z1 = (e2 + e6) * F0541;
    const int t2 = z1 - e6 * F1847, t3 = z1 + e2 * F0765;
    // Inputs 0 and 4 are raised to the 13-bit scale of the products they join.
    const int t0 = (in[0] + in[4 * inStride]) * (1 << kConstBits);
    const int t1 = (in[0] - in[4 * inStride]) * (1 << kConstBits);
    const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;

    // The odd inputs 1, 3, 5 and 7, rotated into the four terms that pair with the even ones.
    int o0 = in[7 * inStride], o1 = in[5 * inStride], o2 = in[3 * inStride], o3 = in[inStride];
    const int z1o = o0 + o3, z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
    const int z5 = (z3 + z4) * F1175;
    const int m1 = -z1o * F0899, m2 = -z2 * F2562, m3 = -z3 * F1961 + z5, m4 = -z4 * F0390 + z5;
    o0 = o0 * F0298 + m1 + m3;
    o1 = o1 * F2053 + m2 + m4;
    o2 = o2 * F3072 + m2 + m3;
    o3 = o3 * F1501 + m1 + m4;

    // Even and odd parts combine into mirrored outputs: 0 and 7, 1 and 6, 2 and 5, 3 and 4.
    out[0] = descale(t10 + o3, shift);
    out[7 * outStride] = descale(t10 - o3, shift);
    out[outStride] = descale(t11 + o2, shift);
    out[6 * outStride] = descale(t11 - o2, shift);
    out[2 * outStride] = descale(t12 + o1, shift);
    out[5 * outStride] = descale(t12 - o1, shift);
    out[3 * outStride] = descale(t13 + o0, shift);
    out[4 * outStride] = descale(t13 - o0, shift);
}

// Blocks needed to cover n samples: 13 gives 2.
int blocksFor(int n) { return (n + 7) / 8; }

}  // namespace

void buildQuantTables(int quality, QuantTable tables[2]) {
    quality = std::clamp(quality, 1, 100);
    // Quality 50 gives scale 100 (the tables unchanged), 75 gives 50 and 10 gives 500.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const std::uint8_t* basic[2] = {kLuminance, kChrominance};
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 64; ++i) {
            // Rounded percentage: luma step 16 at quality 75 gives (16 * 50 + 50) / 100 = 8.
            long q = (long(basic[t][i]) * scale + 50L) / 100L;
            q = std::clamp(q, 1L, 255L);
            QuantTable& qt = tables[t];
            qt.q[i] = static_cast<std::uint16_t>(q);
            // Division by d = 8q rounding to nearest, as multiply and shift.
            const std::uint32_t d = std::uint32_t(q) << 3;
            // b = floor(log2 d) and r = 16 + b. fq is 2^r / d, adjusted so (a + c) * fq >> r
            // rounds a / d to nearest. When d is a power of two the division is exact, so fq and r
            // are halved. When the remainder is at most d / 2, fq stays truncated and c grows by
            // one; otherwise fq rounds up. For q = 3: d = 24, r = 20, remainder 16 > 12, so fq =
            // 43691 and c = 12.
            int b = 31 - __builtin_clz(d);
            int r = 16 + b;
            std::uint32_t fq = (std::uint32_t(1) << r) / d;
            const std::uint32_t fr = (std::uint32_t(1) << r) % d;
            std::uint32_t c = d / 2;
            if (fr == 0) {
                fq >>= 1;
                --r;
            } else if (fr <= d / 2) {
                ++c;
            } else {
                ++fq;
            }
            qt.recip[i] = fq;
            qt.corr[i] = c;
            qt.shift[i] = static_cast<std::uint8_t>(r);
            // d = 8q >= 8 keeps recip below 2^16 and r above 16.
            qt.recip16[i] = static_cast<std::uint16_t>(fq);
            qt.corr16[i] = static_cast<std::uint16_t>(c);
            // 16-bit copies of the same values. scale16 is 2^(32 - r): 2^14 for q = 1, where r =
            // 18.
            qt.scale16[i] = static_cast<std::uint16_t>(1u << (32 - r));
        }
    }
}

// Rows first, keeping the extra precision, then columns; the output stays scaled by 8.
void forwardDct(const int in[64], int out[64]) {
    std::memcpy(out, in, 64 * sizeof(int));
    for (int r = 0; r < 8; ++r) fdct1d<true>(out + 8 * r, 1);
    for (int c = 0; c < 8; ++c) fdct1d<false>(out + c, 8);
}

void reconstructBlock(const int coef[64], const QuantTable& t, std::uint8_t* out, int outStride) {
    int deq[64];
    for (int i = 0; i < 64; ++i) {
        const int x = coef[i];
        const std::uint32_t a = std::uint32_t(x < 0 ? -x : x);
        // Rounds |coefficient| / 8q to nearest, then restores the sign. A coefficient of 20 with q
        // = 3 gives (20 + 12) * 43691 >> 20 = 1, which dequantises to 3.
        const int level = static_cast<int>(((a + t.corr[i]) * t.recip[i]) >> t.shift[i]);
        deq[i] = (x < 0 ? -level : level) * t.q[i];
    }
    int ws[64];
    // Columns first, keeping 2 extra bits. The row pass then drops 13 + 2 + 3 bits, and the 3 undo
    // the forward transform's factor of 8.
    for (int c = 0; c < 8; ++c) idct1d(deq + c, 8, ws + c, 8, kConstBits - kPass1Bits);
    int px[8];
    for (int r = 0; r < 8; ++r) {
        idct1d(ws + 8 * r, 1, px, 1, kConstBits + kPass1Bits + 3);
        // Adds back the 128 level shift and clamps to a byte.
        for (int c = 0; c < 8; ++c) out[std::size_t(r) * outStride + c] = clamp255(px[c] + 128);
    }
}

namespace {

// The encoder's colour conversion of one pixel.
constexpr int kRy = fix16(0.299), kGy = fix16(0.587), kBy = fix16(0.114);
constexpr int kRcb = -fix16(0.16874), kGcb = -fix16(0.33126), kHalfWeight = fix16(0.5);
constexpr int kGcr = -fix16(0.41869), kBcr = -fix16(0.08131);
// Centres chroma at 128 and adds just under a half for rounding. Each set of weights sums to 65536
// or 0, so byte inputs stay within 0..255.
constexpr int kChromaOffset = (128 << kScaleBits) + kHalf - 1;

inline void yccOf(int r, int g, int b, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    y = static_cast<std::uint8_t>((kRy * r + kGy * g + kBy * b + kHalf) >> kScaleBits);
    cb = static_cast<std::uint8_t>((kRcb * r + kGcb * g + kHalfWeight * b + kChromaOffset) >> kScaleBits);
    cr = static_cast<std::uint8_t>((kHalfWeight * r + kGcr * g + kBcr * b + kChromaOffset) >> kScaleBits);
}

}  // namespace

// Integer arithmetic: the AVX2 build gives the same bytes.
__attribute__((target_clones("avx2", "default")))
void rgbToYcc(const std::uint8_t* rgb, int n, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
    // n interleaved RGB pixels into three separate planes.
    for (int i = 0; i < n; ++i) yccOf(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], y[i], cb[i], cr[i]);
}

namespace {

// One row of the tile's float planes into the three component planes the
// encoder codes (Y, Cb, Cr, or R, G, B unconverted), each sample taken as
// codedByte gives it; four pixels at a time in SSE2 (the conversion's products in 16-bit pairs summed
// by madd, the weight 32768 as a shift: the same integer sums).
__attribute__((target_clones("avx2", "default")))
void splitFloatRow(const float* r, const float* g, const float* b, int n, bool ycc, std::uint8_t* c0,
                   std::uint8_t* c1, std::uint8_t* c2) {
    // SSE2 handles groups of four converted pixels. The scalar loop finishes the rest, and handles
    // the whole row when there is no conversion.
    int x = 0;
#if defined(__SSE2__)
    if (ycc) {
        // G's weight is split into two halves so each madd can pair (R, G) and (G, B) with 16-bit
        // weights. The 0.5 weight of Cb and Cr becomes a shift by 15.
        static_assert(kGy % 2 == 0 && kHalfWeight == 1 << 15, "the pairing below");
        static_assert(kRy < 32768 && kGy / 2 < 32768 && kBy < 32768 && kRcb >= -32768 && kGcb >= -32768 &&
                          kGcr >= -32768 && kBcr >= -32768,
                      "16-bit weights");
        // Scales by 255.5, clamps to 0..255 and truncates: 1.0 gives 255 and 0.5 gives 127.
        const __m128 scale = _mm_set1_ps(255.5f), top = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
        // _mm_max_ps gives its second operand for NaN, as codedByte gives 0.
        const auto bytes = [&](const float* p) {
            return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), zero), top));
        };
        // Puts a in the low and b in the high 16 bits of every 32-bit lane; madd multiplies the
        // halves pairwise and adds them.
        const auto pair = [](int a, int b) { return _mm_set1_epi32(int(std::uint32_t(std::uint16_t(b)) << 16 | std::uint16_t(a))); };
        const __m128i ky0 = pair(kRy, kGy / 2), ky1 = pair(kGy / 2, kBy), kcb = pair(kRcb, kGcb), kcr = pair(kGcr, kBcr);
        const __m128i half = _mm_set1_epi32(kHalf), offset = _mm_set1_epi32(kChromaOffset);
        // Saturating packs to 16 and then 8 bits; the values are already 0..255, so this only
        // narrows them to four bytes.
        const auto store4 = [](std::uint8_t* d, __m128i v) {
            const __m128i w = _mm_packs_epi32(v, v);
            const int four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
            std::memcpy(d, &four, 4);
        };
        for (; x + 4 <= n; x += 4) {
            const __m128i R = bytes(r + x), G = bytes(g + x), B = bytes(b + x);
            // rg holds R low and G high; gb holds G low and B high. Y is then R*kRy + G*kGy/2 +
            // G*kGy/2 + B*kBy.
            const __m128i rg = _mm_or_si128(R, _mm_slli_epi32(G, 16)), gb = _mm_or_si128(G, _mm_slli_epi32(B, 16));
            const __m128i Y = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, ky0), _mm_madd_epi16(gb, ky1)), half);
            const __m128i Cb = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, kcb), _mm_slli_epi32(B, 15)), offset);
            const __m128i Cr = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb, kcr), _mm_slli_epi32(R, 15)), offset);
            store4(c0 + x, _mm_srai_epi32(Y, kScaleBits));
            store4(c1 + x, _mm_srai_epi32(Cb, kScaleBits));
            store4(c2 + x, _mm_srai_epi32(Cr, kScaleBits));
        }
    }
#endif
    for (; x < n; ++x) {
        const int R = codedByte(r[x]), G = codedByte(g[x]), B = codedByte(b[x]);
        if (ycc) {
            yccOf(R, G, B, c0[x], c1[x], c2[x]);
        } else {
            c0[x] = static_cast<std::uint8_t>(R);
            c1[x] = static_cast<std::uint8_t>(G);
            c2[x] = static_cast<std::uint8_t>(B);
        }
    }
}

}  // namespace

namespace {

// Runs the first DCT pass on each 8-sample row of count adjacent blocks over 8 rows, after
// subtracting 128. The int16 results let the column pass be shared by every vertical offset.
void rowTransformScalar(const std::uint8_t* src, int srcStride, int count, std::int16_t* out,
                        int outStride) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < count; ++k) {
            int d[8];
            for (int i = 0; i < 8; ++i) d[i] = src[std::size_t(r) * srcStride + 8 * k + i] - 128;
            fdct1d<true>(d, 1);
            for (int i = 0; i < 8; ++i) out[std::size_t(r) * outStride + 8 * k + i] = static_cast<std::int16_t>(d[i]);
        }
}

// Gathers each block's 8 row-transformed rows, runs the column pass and reconstructs the block
// into dst.
void codeBlocksScalar(const std::int16_t* rows, int rowStride, int count, const QuantTable& table,
                      std::uint8_t* dst, int dstStride) {
    for (int k = 0; k < count; ++k) {
        int coef[64];
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i) coef[8 * r + i] = rows[std::size_t(r) * rowStride + 8 * k + i];
        for (int c = 0; c < 8; ++c) fdct1d<false>(coef + c, 8);
        reconstructBlock(coef, table, dst + 8 * k, dstStride);
    }
}

// The same for blocks at unrelated addresses, one at a time.
void codeScatteredScalar(const std::int16_t* const* rows, int rowStride, int count, const QuantTable& table,
                         std::uint8_t* const* dst, int dstStride) {
    for (int k = 0; k < count; ++k) codeBlocksScalar(rows[k], rowStride, 1, table, dst[k], dstStride);
}

}  // namespace

// Group size 1: every block row codes whole, so Leftovers never holds a block.
Kernels plainKernels() {
    return Kernels{rowTransformScalar,  codeBlocksScalar,     codeScatteredScalar,  1,
                   plain::upsampleRow,  plain::addYccRow,     plain::addRgbRow,     plain::chromaWeights,
                   plain::addUpsampledRow};
}

Kernels bestKernels(KernelSet limit) {
#if defined(KL_HAVE_AVX2_KERNEL)
    // Uses the narrower of the engine's widest set and the caller's limit; builds without the AVX2
    // kernel always get the plain set.
    switch (narrower(engineSwitches().widest, limit)) {
    case KernelSet::Avx512:
        return avx512Kernels();
    case KernelSet::Avx2:
        return avx2Kernels();
    case KernelSet::Plain:
        break;
    }
#endif
    return plainKernels();
}

namespace {

constexpr int kMargin = 8;  // extended planes reach this far before the tile

// clampIndex(-3, 10) = 0 and clampIndex(12, 10) = 9, replicating the edge samples.
int clampIndex(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

}  // namespace

void TileCoder::prepare(const FloatTile& tile, int w, int h, int quality, bool storeYCbCr, Subsampling sampling,
                        const Kernels& kernels) {
    w_ = w;
    h_ = h;
    // The canvas is the tile plus one block each way, so the tile fits at any offset from 0 to 7.
    canvasW_ = w + 8;
    canvasH_ = h + 8;
    ycc_ = storeYCbCr;
    sampling_ = sampling;
    kernels_ = kernels;
    buildQuantTables(quality, tables_);
    hs_ = sampling == Subsampling::None ? 1 : 2;
    vs_ = sampling == Subsampling::H2V2 ? 2 : 1;
    // For example, canvasW_ 21 with hs_ 2 gives 11 chroma columns.
    chromaW_ = (canvasW_ + hs_ - 1) / hs_;
    chromaH_ = (canvasH_ + vs_ - 1) / vs_;
    blocksX_[0] = blocksFor(canvasW_);
    blocksY_[0] = blocksFor(canvasH_);
    blocksX_[1] = blocksX_[2] = blocksFor(chromaW_);
    blocksY_[1] = blocksY_[2] = blocksFor(chromaH_);

    // The components at tile resolution.
    std::vector<std::uint8_t>* comp = comp_;
    for (int c = 0; c < 3; ++c) comp[c].resize(std::size_t(w) * h);
#pragma omp parallel for schedule(static)
    // Rows are independent; tile.step is the byte stride between float rows.
    for (int y = 0; y < h; ++y) {
        const float* row[3];
        for (int c = 0; c < 3; ++c)
            row[c] = reinterpret_cast<const float*>(reinterpret_cast<const char*>(tile.rgb[c]) + y * tile.step);
        splitFloatRow(row[0], row[1], row[2], w, ycc_, &comp[0][std::size_t(y) * w], &comp[1][std::size_t(y) * w],
                      &comp[2][std::size_t(y) * w]);
    }

    // Full resolution, extended by replication far enough for every offset.
    const int ew = w + 2 * kMargin + 8, eh = h + 2 * kMargin + 8;
    for (int c = 0; c < 3; ++c) {
        Extended& e = full_[c];
        e.stride = ew;
        e.originX = e.originY = kMargin;
        e.data.resize(std::size_t(ew) * eh);
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < eh; ++y) {
            Extended& e = full_[c];
            const std::uint8_t* src = &comp[c][std::size_t(clampIndex(y - kMargin, h)) * w];
            std::uint8_t* dst = &e.data[std::size_t(y) * ew];
            // The left margin repeats the first sample and the right margin the last.
            std::memset(dst, src[0], kMargin);
            std::memcpy(dst + kMargin, src, std::size_t(w));
            std::memset(dst + kMargin + w, src[w - 1], std::size_t(ew - kMargin - w));
        }
    if (sampling == Subsampling::None) return;

    // Downsampled chroma. A canvas with the tile at column ox = 2a + p and row
    // oy = 2b + q samples the tile at the same positions as the class
    // (p, a mod 2, q) shifted by (a, b): the pairs averaged depend on p and q,
    // the alternating rounding bias on the parity of a.
    const int cw = blocksX_[1] * 8 + 8, chh = (vs_ == 2 ? blocksY_[1] * 8 : blocksY_[0] * 8) + 16;
    constexpr int cOrigin = 4, rOrigin = kMargin;
    // Class index p + 2 * (parity of a) + 4 * q: four classes, or eight when the row parity q
    // matters under 2x2 sampling.
    const int classes = vs_ == 2 ? 8 : 4;
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < classes; ++k) {
            Extended& e = chroma_[c - 1][k];
            e.stride = cw;
            e.originX = cOrigin;
            e.originY = rOrigin;
            e.data.resize(std::size_t(cw) * chh);
        }
    // Column 2 tx - p of the tile, for tx from -cOrigin, reads the row sums
    // at that index; they are kept with room for the replicated edges.
    constexpr int kSumOrigin = 2 * cOrigin + 1;
    const int sumLength = kSumOrigin + 2 * cw + 1;
    const int rowClasses = vs_ == 2 ? 2 : 1;  // q
    // One row-sum buffer per thread, chosen by thread number inside the parallel region.
    rowSums_.resize(std::size_t(sumLength) * omp_get_max_threads());
#pragma omp parallel
    {
        std::uint16_t* const sum = rowSums_.data() + std::size_t(sumLength) * omp_get_thread_num();
#pragma omp for collapse(2) schedule(static)
        // Work is split over (component, q) pairs and chroma rows; each iteration writes only its
        // own row of the four class planes.
        for (int cq = 0; cq < 2 * rowClasses; ++cq)
            for (int yy = 0; yy < chh; ++yy) {
                const int c = 1 + cq / rowClasses, q = cq % rowClasses;
                const int ty = yy - rOrigin;  // chroma row in class coordinates
                // The tile rows this chroma row averages, added.
                const std::uint8_t* r0 = &comp[c][std::size_t(clampIndex(vs_ == 2 ? 2 * ty - q : ty, h)) * w];
                const std::uint8_t* r1 = vs_ == 2 ? &comp[c][std::size_t(clampIndex(2 * ty + 1 - q, h)) * w] : r0;
                std::uint16_t* s = sum + kSumOrigin;
                if (vs_ == 2)
                    for (int x = 0; x < w; ++x) s[x] = static_cast<std::uint16_t>(r0[x] + r1[x]);
                else
                    for (int x = 0; x < w; ++x) s[x] = r0[x];
                // The sums are extended by replication on both sides, so every class offset reads
                // inside the buffer.
                for (int x = -kSumOrigin; x < 0; ++x) s[x] = s[0];
                for (int x = w; x < sumLength - kSumOrigin; ++x) s[x] = s[w - 1];
                for (int p = 0; p < 2; ++p)
                    for (int sPar = 0; sPar < 2; ++sPar) {
                        // The same index p + 2 * parity + 4 * q that addPasses uses to pick a
                        // class.
                        Extended& e = chroma_[c - 1][p + 2 * sPar + 4 * q];
                        std::uint8_t* dst = &e.data[std::size_t(yy) * cw];
                        // Class column xx reads the sums at tile column 2 * (xx - cOrigin) - p.
                        const std::uint16_t* from = s - 2 * cOrigin - p;
                        // The bias alternates with tx = xx - cOrigin, from (sPar & 1) at tx = 0.
                        const int odd0 = (sPar + cOrigin) & 1;
                        // Under 2x2, four samples plus a bias of 1 or 2 are shifted by 2. With
                        // samples 10, 11, 10 and 11 (sum 42), the results are 10 and 11. Under
                        // 2x1, two samples plus a bias of 0 or 1 are shifted by 1.
                        if (vs_ == 2)
                            for (int xx = 0; xx < cw; ++xx)
                                dst[xx] = static_cast<std::uint8_t>(
                                    (from[2 * xx] + from[2 * xx + 1] + 1 + ((xx + odd0) & 1)) >> 2);
                        else
                            for (int xx = 0; xx < cw; ++xx)
                                dst[xx] = static_cast<std::uint8_t>((from[2 * xx] + from[2 * xx + 1] + ((xx + odd0) & 1)) >> 1);
                    }
            }
    }
}

void TileCoder::transformRows(const Extended& src, int sx, int blocksX, int blocksY, RowPlane& out) const {
    out.stride = blocksX * 8;
    // One band more than blocksY: band -1 is the one codePlane reads when it starts blocks at the
    // negative row -oy.
    out.data.resize(std::size_t(out.stride) * (blocksY + 1) * 8);
    for (int band = -1; band < blocksY; ++band)
        kernels_.rowTransform(src.at(sx, 8 * band), src.stride, blocksX,
                              out.at(8 * band), out.stride);
}

// Blocks left over after the whole groups of their block rows, coded
// together once there are enough of them. All share one table and strides.
class TileCoder::Leftovers {
public:
    Leftovers(const Kernels& k, const QuantTable& table) : k_(k), table_(table) {}
    // The destructor codes whatever is still held, so the blocks are finished when the object
    // leaves scope.
    ~Leftovers() { flush(); }
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;

    void add(const std::int16_t* rows, int rowStride, std::uint8_t* dst, int dstStride) {
        rows_[n_] = rows;
        dst_[n_] = dst;
        rowStride_ = rowStride;
        dstStride_ = dstStride;
        // Blocks of one batch must share strides, since only the last call's are kept; a full
        // group is coded at once.
        if (++n_ == k_.groupBlocks) flush();
    }
    void flush() {
        if (n_ > 0) k_.codeScattered(rows_, rowStride_, n_, table_, dst_, dstStride_);
        n_ = 0;
    }
    const QuantTable& table() const { return table_; }

private:
    // The groupBlocks of any Kernels used here must be at most 4.
    static constexpr int kMax = 4;  // the widest set's group
    const Kernels& k_;
    const QuantTable& table_;
    const std::int16_t* rows_[kMax] = {};
    std::uint8_t* dst_[kMax] = {};
    int n_ = 0, rowStride_ = 0, dstStride_ = 0;
};

void TileCoder::codePlane(const RowPlane& rows, int sy, int blocksX, int blocksY, std::uint8_t* dst, int dstStride,
                          Leftovers& left) const {
    // Largest multiple of the group size that fits: 11 blocks with groups of 4 give 8, and 3 per
    // block row go to left.
    const int whole = blocksX / kernels_.groupBlocks * kernels_.groupBlocks;
    for (int by = 0; by < blocksY; ++by) {
        const std::int16_t* r = rows.at(sy + 8 * by);
        std::uint8_t* d = dst + std::size_t(by) * 8 * dstStride;
        if (whole > 0) kernels_.codeBlocks(r, rows.stride, whole, left.table(), d, dstStride);
        for (int bx = whole; bx < blocksX; ++bx) left.add(r + 8 * bx, rows.stride, d + 8 * bx, dstStride);
    }
}

void TileCoder::addPasses(int ox, const int* oys, int count, std::uint16_t* const sums[3], int sumStride,
                          Scratch& s) const {
    const int stride[3] = {blocksX_[0] * 8, blocksX_[1] * 8, blocksX_[2] * 8};
    for (int c = 0; c < 3; ++c)
        s.decoded[c].resize(std::size_t(stride[c]) * blocksY_[c] * 8);

    // Row passes at this horizontal offset, for every vertical one. A canvas
    // with the tile at column ox = 2a + p reads the chroma class of p and the
    // parity of a, shifted by a; under 2x2 sampling the class also depends on
    // the parity of the row offset, so there are two.
    const int a = ox >> 1, p = ox & 1;
    // The luma row transform at this horizontal offset is reused for every vertical offset.
    transformRows(full_[0], -ox, blocksX_[0], blocksY_[0], s.rows[0]);
    for (int c = 1; c < 3; ++c) {
        RowPlane* rows = &s.rows[1 + 2 * (c - 1)];
        if (sampling_ == Subsampling::None) {
            transformRows(full_[c], -ox, blocksX_[c], blocksY_[c], rows[0]);
        } else {
            const int classes = vs_ == 2 ? 2 : 1;
            for (int q = 0; q < classes; ++q)
                transformRows(chroma_[c - 1][p + 2 * (a & 1) + 4 * q], -a, blocksX_[c], blocksY_[c], rows[q]);
        }
    }

    // Unconverted R, G and B all use the luma table.
    const QuantTable& ct = tables_[ycc_ ? 1 : 0];
    for (int i = 0; i < count; ++i) {
        const int oy = oys[i];
        {
            Leftovers luma(kernels_, tables_[0]);
            // The braces end each Leftovers' scope, so every block is decoded before addWindow
            // reads the planes.
            codePlane(s.rows[0], -oy, blocksX_[0], blocksY_[0], s.decoded[0].data(), stride[0], luma);
        }
        {
            // Both chroma components share a table, so their leftovers go together.
            Leftovers chroma(kernels_, ct);
            for (int c = 1; c < 3; ++c) {
                const RowPlane* rows = &s.rows[1 + 2 * (c - 1)];
                // Under 2x2 sampling, the parity of oy picks the row class and its half is the
                // chroma row shift.
                if (vs_ == 2)
                    codePlane(rows[oy & 1], -(oy >> 1), blocksX_[c], blocksY_[c], s.decoded[c].data(), stride[c],
                              chroma);
                else
                    codePlane(rows[0], -oy, blocksX_[c], blocksY_[c], s.decoded[c].data(), stride[c], chroma);
            }
        }
        addWindow(ox, oy, sums, sumStride, s);
    }
}

// The window where the tile lies: upsample its chroma rows, convert, add.
void TileCoder::addWindow(int ox, int oy, std::uint16_t* const sums[3], int sumStride, Scratch& s) const {
    const int stride[3] = {blocksX_[0] * 8, blocksX_[1] * 8, blocksX_[2] * 8};
    // Upsampling fused with the conversion, unless the rows are too short for
    // the triangle filter or the components are not converted.
    const bool fused = ycc_ && sampling_ != Subsampling::None && chromaW_ > 2;
    if (fused) {
        // The kernels receive data() + 1, leaving one entry before the row plus slack after it.
        for (auto& w : s.weights) w.resize(std::size_t(chromaW_ + 2 + kWeightsSlack));
    } else {
        for (auto& u : s.upsampled) u.resize(std::size_t(2 * chromaW_));
        s.tmp.resize(std::size_t(3 * chromaW_));
    }
    for (int y = 0; y < h_; ++y) {
        const int cy = y + oy;  // canvas row
        const std::uint8_t* l = s.decoded[0].data() + std::size_t(cy) * stride[0] + ox;
        const std::size_t at = std::size_t(y) * sumStride;
        const std::uint8_t* chroma[2];
        for (int c = 1; c < 3; ++c) {
            const std::uint8_t* plane = s.decoded[c].data();
            if (sampling_ == Subsampling::None) {
                chroma[c - 1] = plane + std::size_t(cy) * stride[c] + ox;
                continue;
            }
            const int k = cy / vs_;
            const std::uint8_t* r1 = nullptr;
            if (vs_ == 2 && chromaW_ > 2) {
                // The triangle filter's second chroma row is the one above for even canvas rows
                // and the one below for odd, clamped to the plane. cy = 6 gives k = 3 and n = 2;
                // cy = 7 gives k = 3 and n = 4.
                const int n = (cy & 1) == 0 ? std::max(k - 1, 0) : std::min(k + 1, chromaH_ - 1);
                r1 = plane + std::size_t(n) * stride[c];
            }
            if (fused) {
                kernels_.chromaWeights(plane + std::size_t(k) * stride[c], r1, chromaW_, s.weights[c - 1].data() + 1);
                continue;
            }
            kernels_.upsampleRow(plane + std::size_t(k) * stride[c], r1, chromaW_,
                                 s.upsampled[c - 1].data(), s.tmp.data());
            // The upsampled row covers the canvas; ox moves to the tile's first column.
            chroma[c - 1] = s.upsampled[c - 1].data() + ox;
        }
        // Adds the tile's w_ decoded pixels of row y into the three sum planes.
        if (fused)
            kernels_.addUpsampledRow(l, s.weights[0].data() + 1, s.weights[1].data() + 1, vs_ == 2, ox, w_,
                                     sums[0] + at, sums[1] + at, sums[2] + at);
        else
            (ycc_ ? kernels_.addYccRow : kernels_.addRgbRow)(l, chroma[0], chroma[1], w_, sums[0] + at,
                                                              sums[1] + at, sums[2] + at);
    }
}

}  // namespace kl::jpegdirect
