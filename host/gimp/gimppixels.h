// The pixels of a drawable's region as GEGL reads and writes them, and the
// filter's host rows made from them: 8-bit regions stay 8-bit, 16-bit ones
// map to the host range as image files do, and other precisions pass
// through 16-bit integers. Alpha never reaches the filter and is written
// back as it was read.
#pragma once

#include <cstdint>
#include <vector>

namespace klgimp {

enum class SampleType { U8, U16, Float };

struct RegionPixels {
    SampleType type = SampleType::U8;
    bool alpha = false;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> io;  // rows without padding, in ioFormatName()

    int channels() const { return alpha ? 4 : 3; }
    std::int64_t bytesPerPixel() const;
    std::int64_t rowBytes() const { return bytesPerPixel() * width; }
    // 1: 8 bits per channel, 2: 16 bits in the host range.
    int hostDepth() const { return type == SampleType::U8 ? 1 : 2; }
};

// The babl format of the region's samples, e.g. "R'G'B'A u16".
const char* ioFormatName(SampleType type, bool alpha);

// Sizes `io` for the region; false when it cannot be held.
bool allocate(RegionPixels* region);

// Host rows of width × 3 samples at the given stride.
void toHost(const RegionPixels& region, std::uint8_t* host, std::int64_t hostRowBytes);
// Replaces the colour of the region by the host rows; alpha stays.
void fromHost(const std::uint8_t* host, std::int64_t hostRowBytes, RegionPixels* region);

}  // namespace klgimp
