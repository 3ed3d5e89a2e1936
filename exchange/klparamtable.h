// The ten filter parameters, once for the plug-in, the editor and the host:
// keys, names, ranges, defaults, the editor's display format and the
// recorded-action keys. Rows are in the order of the parameter block.
#pragma once

#include <cmath>
#include <cstdint>

#include "klipcparams.h"

namespace kl {

constexpr std::uint32_t klFourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}

struct KlParamSpec {
    const char* key;          // the editor's key, e.g. "MRA"
    std::uint32_t actionKey;  // key in recorded actions
    const char* actionName;   // name in the recorded-action terminology
    const char* label;        // the editor's label
    double min, max, defaultValue;
    const char* format;  // printf format of the editor's value field
};

inline constexpr KlParamSpec kParamTable[KL_PARAM_COUNT] = {
    {"MRA", klFourCC('m', 'r', 'a', '_'), "Reduce Artifacts", "Reduce Artifacts", 0, 1, 0, "%5.2f"},
    {"MCM", klFourCC('M', 'C', 'M', '_'), "Smooth Color", "Smooth Color", 1, 3, 2, "%3.0f"},
    {"MSP", klFourCC('m', 's', 'p', '_'), "Sharpen", "Sharpen", 1, 4, 1, "%5.2f"},
    {"MRD", klFourCC('m', 'r', 'd', '_'), "Sharp Radius", "Sharp Radius", 0.5, 2, 0.8, "%5.2f"},
    {"MNS", klFourCC('m', 'n', 's', '_'), "Luma Noise", "Luma Noise", 0, 1, 0, "%5.2f"},
    {"ACB", klFourCC('a', 'c', 'b', '_'), "Color Noise", "Color Noise", 0, 1, 0, "%5.2f"},
    {"AER", klFourCC('a', 'e', 'r', '_'), "Clr Edge Radius", "Color Edge Radius", 0.5, 2.5, 0.5,
     "%5.2f"},
    {"AEC", klFourCC('a', 'e', 'c', '_'), "Edge Treshold", "Edge Threshold", 0, 1, 0.05, "%5.2f"},
    {"AST", klFourCC('a', 'n', 's', '_'), "Saturation", "Saturation", 1, 2, 1, "%5.2f"},
    {"MAG", klFourCC('m', 'a', 'g', '_'), "Add Grain", "Add Grain", 0, 1, 0, "%5.2f"},
};

// The order in which recorded actions list the parameters.
inline constexpr KlParamIndex kActionOrder[KL_PARAM_COUNT] = {KL_MRA, KL_MCM, KL_MSP, KL_MRD, KL_AER,
                                                       KL_AEC, KL_MNS, KL_ACB, KL_AST, KL_MAG};

constexpr bool klInitialParamsAreDefaults() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        if (kInitialParams[i] != kParamTable[i].defaultValue) return false;
    return true;
}
static_assert(klInitialParamsAreDefaults());

// Finite and within the parameter's range.
inline bool klParamValid(int index, double value) {
    return std::isfinite(value) && value >= kParamTable[index].min &&
           value <= kParamTable[index].max;
}

// The value when valid, else the parameter's default.
inline double klValidParam(int index, double value) {
    return klParamValid(index, value) ? value : kParamTable[index].defaultValue;
}

}  // namespace kl

namespace kl {

// Replaces each invalid value of a parameter block by its default; bit i of
// the result is set when parameter i was replaced.
inline unsigned klSanitizeParams(double* block) {
    unsigned replaced = 0;
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        if (!klParamValid(i, block[i])) {
            block[i] = kParamTable[i].defaultValue;
            replaced |= 1u << i;
        }
    return replaced;
}

}  // namespace kl
