// What the test editor does, shared by the double and the tests that
// check its effects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kltest {

inline unsigned invertedSample(int depth, unsigned v) { return depth == 1 ? 255u - v : 32768u - v; }

inline double changedParam(double v) { return v * 2.0 + 1.0; }

constexpr char kEditorErrorText[] = "test editor: simulated failure";

inline std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace kltest
