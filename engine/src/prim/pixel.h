// Host pixel layouts: how many samples a pixel type uses, how wide they
// are, and where a pixel lies.
#pragma once

#include <cstdint>

#include "klimosvel40.h"

namespace kl {

// Samples a pixel type uses (0 for a code outside the table).
constexpr int samplesUsed(int pixelType) {
    switch (pixelType) {
        case PixRGB8: case PixRGB16: case PixRGBX8: case PixRGBX16: return 3;
        case PixGray8: case PixGray16: return 1;
        default: return 0;
    }
}

// Bytes per sample (1 for a code outside the table).
constexpr int bytesPerSample(int pixelType) {
    switch (pixelType) {
        case PixRGB16: case PixRGBX16: case PixGray16: return 2;
        default: return 1;
    }
}

// Bytes per pixel, the fourth sample of the X types included (0 for a code
// outside the table).
constexpr int bytesPerPixel(int pixelType) {
    switch (pixelType) {
        case PixRGB8: return 3;
        case PixRGB16: return 6;
        case PixRGBX8: return 4;
        case PixRGBX16: return 8;
        case PixGray8: return 1;
        case PixGray16: return 2;
        default: return 0;
    }
}

// Address of pixel (x, y) of an image starting at `first`; null for a code
// outside the table.
inline void* pixelAddress(void* first, int pixelType, std::int64_t stride, int x, int y) {
    const int px = bytesPerPixel(pixelType);
    if (!px || !first) return nullptr;
    return static_cast<std::uint8_t*>(first) + std::int64_t(y) * stride + std::int64_t(x) * px;
}

}  // namespace kl
