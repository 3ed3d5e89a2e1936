// JPEG quality estimate: from a file's luminance table, or from decoded
// pixels alone. The pixel estimate finds the 8x8 block grid as the phase
// with the strongest steps between neighbours, takes the DCT of the luma
// blocks on that grid and asks which of the standard tables (libjpeg's
// scaling of the Annex K example, qualities 1..100) puts the coefficients
// closest to multiples of its steps.
#pragma once

#include <cstdint>

namespace kl {

struct JpegEstimate {
    int quality = 0;          // 1..100; 0 when no JPEG grid was found
    int phaseX = 0;           // column (0..7) where the 8x8 blocks start
    int phaseY = 0;           // row (0..7) where they start
    float confidence = 0.0f;  // 0..1: how well the coefficients fit the table
};

// Pixel layouts the estimate reads: the engine's host layouts (klimosvel40.h).
// Sixteen-bit samples are in 0..32768. An image smaller than one block, or
// an unknown layout, gives quality 0.
JpegEstimate estimateJpegFromPixels(int pixelType, const void* pixels, std::int64_t stride,
                                    int width, int height);

// The standard quality whose luminance table (natural order) is closest to
// `table`; exact for tables libjpeg made. 0 when an entry is 0.
int jpegQualityFromTable(const std::uint16_t table[64]);

}  // namespace kl
