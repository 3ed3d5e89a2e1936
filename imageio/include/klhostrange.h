// Sample values between 16-bit files (0..65535) and the host range
// (0..32768), rounded to nearest; host values above 32768 saturate. Every
// program that hands 16-bit pixels to the filter maps them this way.
#pragma once

#include <cstdint>

namespace klio {

inline std::uint16_t fileToHost16(std::uint32_t v)
{
    return static_cast<std::uint16_t>((std::uint64_t(v) * 65536u + 65535u) / 131070u);
}
inline std::uint16_t hostToFile16(std::uint32_t h)
{
    return h >= 32768u ? 65535u
                       : static_cast<std::uint16_t>((std::uint64_t(h) * 131070u + 32768u) / 65536u);
}
// Host 16-bit value to an 8-bit sample, for formats that only hold 8 bits.
inline std::uint8_t hostTo8(std::uint32_t h)
{
    return h >= 32768u ? 255u : static_cast<std::uint8_t>((h * 510u + 32768u) / 65536u);
}

}  // namespace klio
