// A JPEG round trip without entropy coding. Huffman coding is lossless, so
// the pixels that come back from libjpeg-turbo (baseline tables scaled by
// quality, accurate integer DCT, default upsampling) depend only on this
// chain of integer arithmetic:
//
//   RGB -> YCbCr (fixed point) -> edge expansion to whole blocks ->
//   2x1 / 2x2 downsampling (alternating rounding bias) -> forward DCT ->
//   quantisation -> dequantisation -> inverse DCT (clamped) ->
//   triangle ("fancy") upsampling -> YCbCr -> RGB (fixed point).
//
// TileCoder computes exactly that, and gives the same bytes as
// jpegRoundTrip for every quality, sampling and colour model.
#pragma once

#include "pipeline/switches.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg/jpegcodec.h"

namespace kl::jpegdirect {

// Quantisation of one coefficient table: the divisor q * 8 (the forward DCT
// leaves its output scaled by 8) as a multiply-and-shift, and q itself for
// dequantisation.
struct QuantTable {
    std::uint16_t q[64];         // natural (row-major) order
    std::uint32_t recip[64];
    std::uint32_t corr[64];
    std::uint8_t shift[64];
    // The same division in 16-bit lanes: recip and corr fit 16 bits, and the
    // shift splits into the high half of the product and a high multiply by
    // scale16, 2^(32 - shift).
    std::uint16_t recip16[64];
    std::uint16_t corr16[64];
    std::uint16_t scale16[64];
};

// Annex K tables scaled for `quality` (1..100) with baseline limits:
// index 0 luminance, 1 chrominance.
void buildQuantTables(int quality, QuantTable tables[2]);

// Forward DCT of 8x8 centred samples (row-major), output scaled by 8.
void forwardDct(const int in[64], int out[64]);
// Quantise, dequantise and inverse-transform one block of forward-DCT output
// into 8 rows of samples 0..255.
void reconstructBlock(const int coef[64], const QuantTable& t, std::uint8_t* out, int outStride);

// The encoder's colour conversion.
void rgbToYcc(const std::uint8_t* rgb, int n, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);

// The forward DCT works on rows first, and the row pass of a block depends
// only on its eight rows of samples, not on where the block grid lies
// vertically. So the coder splits in two: the row pass over a band of eight
// rows, done once for every vertical grid offset, and the rest (column pass,
// quantisation, dequantisation, inverse DCT, clamping) per block.
//
// Row pass of `count` blocks side by side (block k at column 8 k) over eight
// rows: out row r holds, for block k, its eight coefficients at 8 k .. 8 k + 7.
using RowTransform = void (*)(const std::uint8_t* src, int srcStride, int count, std::int16_t* out,
                              int outStride);
// The rest of the codec for `count` blocks side by side, from eight rows of
// row-pass output.
using BlockRowCoder = void (*)(const std::int16_t* rows, int rowStride, int count,
                               const QuantTable& table, std::uint8_t* dst, int dstStride);
// The same for blocks from anywhere: block k's rows at rows[k], its result
// to dst[k]. The block coders work `groupBlocks` at a time; the blocks left
// over at the end of each block row are gathered into groups of their own.
using ScatteredBlockCoder = void (*)(const std::int16_t* const* rows, int rowStride, int count,
                                     const QuantTable& table, std::uint8_t* const* dst, int dstStride);
// The hot loops of a pass, as a set: the plain build and, where the
// processor has them, AVX2 and AVX-512 builds of the same arithmetic.
struct Kernels {
    RowTransform rowTransform;
    BlockRowCoder codeBlocks;
    ScatteredBlockCoder codeScattered;
    int groupBlocks;
    void (*upsampleRow)(const std::uint8_t* r0, const std::uint8_t* r1, int dw, std::uint8_t* out,
                        std::uint16_t* tmp);
    void (*addYccRow)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n,
                      std::uint16_t* r, std::uint16_t* g, std::uint16_t* b);
    void (*addRgbRow)(const std::uint8_t* c0, const std::uint8_t* c1, const std::uint8_t* c2, int n,
                      std::uint16_t* r, std::uint16_t* g, std::uint16_t* b);
    // The upsampling fused with addYccRow: the weights of a chroma row (its
    // dw > 2 samples, with their neighbouring row for 2x2 sampling) into
    // s[-1 .. dw], then a row of Y with the chroma upsampled from the weights
    // at positions x0 .. x0 + n - 1. The weights are read up to
    // kWeightsSlack past s[dw].
    void (*chromaWeights)(const std::uint8_t* r0, const std::uint8_t* r1, int dw, std::uint16_t* s);
    void (*addUpsampledRow)(const std::uint8_t* y, const std::uint16_t* cb, const std::uint16_t* cr, bool v2,
                            int x0, int n, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b);
};
constexpr int kWeightsSlack = 32;
Kernels plainKernels();
#if defined(KL_HAVE_AVX2_KERNEL)
Kernels avx2Kernels();
Kernels avx512Kernels();
#endif
// The widest set the processor has and the engine's switches allow, no
// wider than `limit`.
Kernels bestKernels(KernelSet limit = KernelSet::Avx512);

// A sample of full intensity 1.0 as the 8 bits the re-compression codes:
// v x 255.5 truncated, NaN and below 0 to 0, at most 255 (so 1.0 -> 255).
// Written without branches so that loops over it vectorise.
inline int codedByte(float v) {
    v *= 255.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<int>(v);
}

// A tile as three float planes R, G, B (full intensity 1.0), rows `step`
// bytes apart, taken as 8 bits by codedByte.
struct FloatTile {
    const float* rgb[3];
    std::ptrdiff_t step;
};

// Codes one tile at many grid offsets. What does not depend on the offset
// (colour conversion, edge replication, the downsampled chroma for each
// parity of the offset) is done once, by prepare; each pass then only codes
// blocks, upsamples and converts back.
class TileCoder {
public:
    // Prepares for a tile of w x h pixels. The coder keeps its memory from
    // tile to tile.
    void prepare(const FloatTile& tile, int w, int h, int quality, bool storeYCbCr, Subsampling sampling,
                 const Kernels& kernels);

    // Row-pass output of one component for every vertical offset: rows -8
    // up to the last coded row, at one horizontal grid offset.
    struct RowPlane {
        std::vector<std::int16_t> data;
        int stride = 0;
        const std::int16_t* at(int y) const { return data.data() + std::size_t(y + 8) * stride; }
        std::int16_t* at(int y) { return data.data() + std::size_t(y + 8) * stride; }
    };

    // Per-thread working memory of addPasses.
    struct Scratch {
        RowPlane rows[5];  // Y, then per chroma component one or two parity classes
        std::vector<std::uint8_t> decoded[3];
        std::vector<std::uint8_t> upsampled[2];
        std::vector<std::uint16_t> weights[2];
        std::vector<std::uint16_t> tmp;
    };

    // Codes the (w + 8) x (h + 8) canvas with the tile placed at column ox and,
    // in turn, at each of the `count` rows in `oys` (all 0..7, edges
    // replicated), and adds the w x h window where the tile lies to the three
    // planar sums (R, G, B; rows `sumStride` elements apart).
    void addPasses(int ox, const int* oys, int count, std::uint16_t* const sums[3], int sumStride,
                   Scratch& s) const;

private:
    // A plane extended by edge replication, addressed with signed coordinates.
    struct Extended {
        std::vector<std::uint8_t> data;
        int stride = 0, originX = 0, originY = 0;
        const std::uint8_t* at(int x, int y) const {
            return data.data() + std::size_t(y + originY) * stride + (x + originX);
        }
    };

    void transformRows(const Extended& src, int sx, int blocksX, int blocksY, RowPlane& out) const;
    class Leftovers;
    void codePlane(const RowPlane& rows, int sy, int blocksX, int blocksY, std::uint8_t* dst, int dstStride,
                   Leftovers& left) const;
    void addWindow(int ox, int oy, std::uint16_t* const sums[3], int sumStride, Scratch& s) const;

    int w_ = 0, h_ = 0;
    int canvasW_ = 0, canvasH_ = 0;
    bool ycc_ = true;
    Subsampling sampling_ = Subsampling::None;
    int hs_ = 1, vs_ = 1;                      // chroma decimation across and down
    int blocksX_[3] = {}, blocksY_[3] = {};    // coded blocks per component
    int chromaW_ = 0, chromaH_ = 0;            // downsampled canvas size
    QuantTable tables_[2];
    Kernels kernels_{};
    std::vector<std::uint8_t> comp_[3];        // the components at tile resolution
    Extended full_[3];            // the three components at full resolution
    Extended chroma_[2][8];       // downsampled chroma per parity class
    std::vector<std::uint16_t> rowSums_;  // per-thread scratch of prepare()
};

}  // namespace kl::jpegdirect
