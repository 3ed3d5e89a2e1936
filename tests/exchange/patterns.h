// Content both sides of the two-process tests agree on.
#pragma once

#include <cstdint>

namespace kltest {

// Source sample c of pixel (x, y); 16-bit samples stay in 0..32768.
inline unsigned sourceSample(int depth, int x, int y, int c) {
    const unsigned v = unsigned(x * 3 + c + y * 7);
    return depth == 1 ? (v * 5) & 0xffu : (v * 1237u) % 32769u;
}

// What the test editor makes of a sample.
inline unsigned resultSample(int depth, unsigned v) { return depth == 1 ? 255u - v : 32768u - v; }

inline std::uint8_t profileByte(std::int64_t i) { return std::uint8_t(i * 7 + 1); }

inline double resultParam(double v) { return v * 2.0 + 1.0; }

}  // namespace kltest
