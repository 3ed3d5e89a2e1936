// Host pixels to display pixels (bytes B, G, R, 255), optionally scaled and
// colour managed, and the single-plane 8 <-> 16-bit conversions.
#pragma once

#include <cstdint>

#include "klimosvel40.h"

namespace kl {

int psImageToDisplay(const PSImage& src, std::uint8_t* dst, int dstStride, int dstWidth,
                     int dstHeight, float scale);

int psImageIccToDisplay(const IccProfiles& icc, const PSImage& src, std::uint8_t* dst,
                        int dstStride, int dstWidth, int dstHeight, float scale);

// Converts `height` rows of packed RGB (8-bit, or 16-bit host range) in place
// from the source profile to the display profile; null or empty profiles
// stand for sRGB. False when the conversion cannot be set up (an 8-bit
// image) ; a 16-bit image whose transform cannot be made is left unchanged
// and counts as success.
bool iccConvertRows(const IccProfiles& icc, std::uint8_t* rows, bool eightBit, std::int64_t stride,
                    int width, int height);

int plane8to15(const std::uint8_t* src, int srcStride, int width, int height, std::uint16_t* dst,
               int dstStride);
int plane15to8(const std::uint16_t* src, int srcStride, int width, int height, std::uint8_t* dst,
               int dstStride);

}  // namespace kl
