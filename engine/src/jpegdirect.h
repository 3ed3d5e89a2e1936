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
// DirectRoundTrip computes exactly that, and gives the same bytes as
// jpegRoundTrip for every quality, sampling and colour model.
#pragma once

#include <cstdint>
#include <vector>

#include "jpegcodec.h"

namespace kl::jpegdirect {

// Quantisation of one coefficient table: the divisor q * 8 (the forward DCT
// leaves its output scaled by 8) as a multiply-and-shift, and q itself for
// dequantisation.
struct QuantTable {
    std::uint16_t q[64];         // natural (row-major) order
    std::uint32_t recip[64];
    std::uint32_t corr[64];
    std::uint8_t shift[64];
};

// Annex K tables scaled for `quality` (1..100) with baseline limits:
// index 0 luminance, 1 chrominance.
void buildQuantTables(int quality, QuantTable tables[2]);

// Forward DCT of 8x8 centred samples (row-major), output scaled by 8.
void forwardDct(const int in[64], int out[64]);
// Quantise, dequantise and inverse-transform one block of forward-DCT output
// into 8 rows of samples 0..255.
void reconstructBlock(const int coef[64], const QuantTable& t, std::uint8_t* out, int outStride);

// Colour conversions of the codec.
void rgbToYcc(const std::uint8_t* rgb, int n, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);
void yccToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n,
              std::uint8_t* rgb);

class DirectRoundTrip {
public:
    DirectRoundTrip(int quality, bool storeYCbCr, Subsampling sampling);

    // Same contract as jpegRoundTrip: the interleaved RGB canvas is replaced
    // by what encoding and decoding it would give.
    void run(std::uint8_t* canvas, int rowBytes, int width, int height);

private:
    QuantTable tables_[2];
    bool ycc_;
    Subsampling sampling_;
    std::vector<std::uint8_t> planes_[3];  // scratch, reused across calls
    std::vector<std::uint8_t> full_[3];
};

}  // namespace kl::jpegdirect
