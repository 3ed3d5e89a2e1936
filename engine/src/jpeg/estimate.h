// What a JPEG did to an image, from a file's tables or from the decoded
// pixels alone. From pixels the estimate finds the 8x8 block grid (the
// phase with the strongest steps between neighbours, confirmed by the
// coefficients), takes the DCT of the luma blocks on that grid and fits
// each frequency's quantisation step to them (jpeg/stepfit.h); it finds the
// chroma sampling and grid the same way on the chroma, fills the steps the
// image gives no evidence for from the shape of the others, and looks for
// an earlier, harsher save under the last one.
#pragma once

#include <array>
#include <cstdint>

namespace kl {

using StepTable = std::array<std::uint16_t, 64>;  // natural order

struct JpegEstimate {
    int quality = 0;          // the standard quality most like the luma steps; 0: no JPEG grid
    int phaseX = 0;           // column (0..7) where the 8x8 luma blocks start
    int phaseY = 0;           // row (0..7) where they start
    float confidence = 0.0f;  // 0..1: how much of the coefficients the steps explain
    // Image pixels one stored chroma sample spans (1 or 2 each way; 0 for a
    // grey image), and where the chroma blocks start (0..15).
    int chromaX = 0, chromaY = 0;
    int chromaPhaseX = 0, chromaPhaseY = 0;
    StepTable luma{}, chroma{};             // the steps to restore against
    std::array<std::uint8_t, 64> lumaSure{}, chromaSure{};  // 0..100: measured (100) or filled (0)
    bool standard = false;  // the luma steps are libjpeg's standard table of `quality`
    bool twice = false;     // the steps are an earlier, harsher save's, found under the last one
};

// Pixel layouts the estimate reads: the engine's host layouts (klimosvel40.h).
// Sixteen-bit samples are in 0..32768. An image smaller than two blocks, or
// an unknown layout, gives quality 0.
JpegEstimate estimateJpegFromPixels(int pixelType, const void* pixels, std::int64_t stride, int width,
                                    int height);

// The estimate for pixels decoded from a file whose tables are known (grid
// at 0, 0; chromaX, chromaY from the file): the file's steps, or those of
// an earlier save the pixels show under them.
JpegEstimate estimateJpegFromFile(int pixelType, const void* pixels, std::int64_t stride, int width,
                                  int height, const StepTable& luma, const StepTable& chroma, int chromaX,
                                  int chromaY);

// The standard quality whose luminance table (natural order) is most like
// `table` in the frequencies that carry a photograph's detail; exact for
// tables libjpeg made. 0 when an entry is 0.
int jpegQualityFromTable(const std::uint16_t table[64]);

}  // namespace kl
