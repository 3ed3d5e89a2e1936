// Colour primitives: a 3 x 4 matrix over three planes and BT.601 YCbCr.
#pragma once

#include <cstdint>

#include "prim/prim.h"

namespace kl::prim {

// In place on three planes: p_i = t[i][0] p0 + t[i][1] p1 + t[i][2] p2 + t[i][3].
Status colorTwist(float* const planes[3], int step, Size roi, const float (&twist)[3][4]);

// BT.601 with video ranges (luma 16..235, chroma 16..240 about 128),
// rounded to nearest and limited to 0..255.
Status rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                  Size roi);
Status yCbCrToRGB(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                  Size roi);

}  // namespace kl::prim
