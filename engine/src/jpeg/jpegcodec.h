// Baseline JPEG encode + decode in memory through libjpeg-turbo.
//
// libjpeg reports errors by longjmp; that stays inside this module, and
// every failure comes back as `false`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kl {

// Chroma sampling of the re-encode: the first component against the other
// two, which are always 1x1.
enum class Subsampling { None = 0, H2V1 = 1, H2V2 = 2 };

// Maps the stage's integer code: 0 none, 1 4:2:2, anything else 4:2:0.
inline Subsampling subsamplingFromCode(int code) {
    return code == 0 ? Subsampling::None : code == 1 ? Subsampling::H2V1 : Subsampling::H2V2;
}

// Encodes the interleaved 8-bit RGB canvas (rows `rowBytes` apart) into
// `buffer` and decodes it back into the same canvas. Quantisation tables
// are the Annex K examples scaled by `quality` with baseline limits; the DCT
// is the accurate integer one. With `storeYCbCr` the JPEG holds Y, Cb, Cr,
// else the R, G, B samples unconverted. A stream larger than the buffer is
// still coded (in a temporary block). False as soon as the codec fails.
bool jpegRoundTrip(std::uint8_t* canvas, int rowBytes, int width, int height,
                   std::uint8_t* buffer, std::size_t bufferBytes, bool storeYCbCr,
                   Subsampling subsampling, int quality);

// The same with the encoder's luma and chroma steps given (natural order,
// 1..255) in place of a quality.
bool jpegRoundTrip(std::uint8_t* canvas, int rowBytes, int width, int height,
                   std::uint8_t* buffer, std::size_t bufferBytes, bool storeYCbCr,
                   Subsampling subsampling, const unsigned luma[64], const unsigned chroma[64]);

}  // namespace kl
