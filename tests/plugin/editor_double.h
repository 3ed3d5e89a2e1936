// What the test editor does, shared by the double and the tests that
// check its effects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "klparamtable.h"

namespace kltest {

inline unsigned invertedSample(int depth, unsigned v) { return depth == 1 ? 255u - v : 32768u - v; }

// Another value in the parameter's range, so the plug-in keeps it.
inline double changedParam(int index, double v) {
    const kl::KlParamSpec& s = kl::kParamTable[index];
    return v >= s.max ? s.min : (v + s.max) / 2.0;
}

constexpr char kEditorErrorText[] = "test editor: simulated failure";

inline std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace kltest
