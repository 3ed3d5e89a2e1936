// The ten filter parameters, once for the whole product: keys, names,
// ranges, defaults, the editor's display and section, the recorded-action
// keys, the preset-file names and the texts that explain a parameter (the
// editor's label and tool tip, the command line's help). Rows are in the
// order of the parameter block.
#pragma once

#include <cmath>
#include <cstdint>

// An editor text to translate in the context "MyMainWindow", marked
// without Qt: lupdate finds it with
// -tr-function-alias QT_TRANSLATE_NOOP+=KL_TRANSLATE_NOOP.
#define KL_TRANSLATE_NOOP(context, text) text

namespace kl {

// Positions of the ten parameters in the parameter block.
enum KlParamIndex {
    KL_MRA = 0,
    KL_MCM,
    KL_MSP,
    KL_MRD,
    KL_MNS,
    KL_ACB,
    KL_AER,
    KL_AEC,
    KL_AST,
    KL_MAG,
    KL_PARAM_COUNT
};

enum KlParamSection { KL_SECTION_MAIN, KL_SECTION_ADVANCED };

constexpr std::uint32_t klFourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}

// What a parameter does for the user, and values that suit JPEGs of
// quality 10-20, 30-50 and 70 and above.
struct KlParamHelp {
    const char* what;  // begins in lower case, no full stop
    const char* low;
    const char* middle;
    const char* high;
};

struct KlParamSpec {
    const char* key;          // the editor's key, e.g. "MRA"
    std::uint32_t actionKey;  // key in recorded actions
    const char* actionName;   // name in the recorded-action terminology
    const char* label;        // the editor's label (translated)
    const char* presetName;   // attribute name in preset files
    KlParamSection section;
    double min, max, defaultValue;
    const char* format;   // printf format of the editor's value field
    const char* toolTip;  // the editor's tool tip (translated)
    KlParamHelp help;     // the command line's help
};

inline constexpr KlParamSpec kParamTable[KL_PARAM_COUNT] = {
    {"MRA", klFourCC('m', 'r', 'a', '_'), "Reduce Artifacts",
     KL_TRANSLATE_NOOP("MyMainWindow", "Reduce Artifacts"), "Reduce_Artifacts", KL_SECTION_MAIN, 0, 1, 0,
     "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Set the suppression strength of JPEG artifacts, such as "
                                       "blockiness and mosquitos."),
     {"how strongly the blocks and ringing of JPEG compression are removed", "0.85 to 1", "0.6 to 0.75",
      "0"}},
    {"MCM", klFourCC('M', 'C', 'M', '_'), "Smooth Color", KL_TRANSLATE_NOOP("MyMainWindow", "Smooth Color"),
     "Smooth_Color", KL_SECTION_MAIN, 1, 3, 2, "%3.0f",
     KL_TRANSLATE_NOOP("MyMainWindow", "A higher value will increase the smoothness of color."),
     {"how widely colour is smoothed over the file's coarse colour blocks", "2 or 3", "2", "1"}},
    {"MSP", klFourCC('m', 's', 'p', '_'), "Sharpen", KL_TRANSLATE_NOOP("MyMainWindow", "Sharpen"), "Sharpen",
     KL_SECTION_MAIN, 1, 4, 1, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Sharpen image to compensate for the softening of JPEG "
                                       "artifact suppression."),
     {"sharpening of the cleaned picture (1: none; more brings blocks back)", "1", "1 to 1.5", "1 to 2"}},
    {"MRD", klFourCC('m', 'r', 'd', '_'), "Sharp Radius", KL_TRANSLATE_NOOP("MyMainWindow", "Sharp Radius"),
     "Sharp_Radius", KL_SECTION_MAIN, 0.5, 2, 0.8, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "The sharpness radius controls the width of edge sharpening."),
     {"the size in pixels of the detail that Sharpen works on", "0.8", "0.8", "0.5 to 0.8"}},
    {"MNS", klFourCC('m', 'n', 's', '_'), "Luma Noise", KL_TRANSLATE_NOOP("MyMainWindow", "Luma Noise"),
     "Luma_Noise", KL_SECTION_ADVANCED, 0, 1, 0, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Reduce minor or moderate image luminance noise. \nFor "
                                       "heavy noise please use Korvane Hush for best results."),
     {"removes fine brightness speckle (mosquito noise) around edges", "0.25 to 0.5", "0.1 to 0.25", "0"}},
    {"ACB", klFourCC('a', 'c', 'b', '_'), "Color Noise", KL_TRANSLATE_NOOP("MyMainWindow", "Color Noise"),
     "Color_Noise", KL_SECTION_ADVANCED, 0, 1, 0, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Recover blue color features that are incorrectly "
                                       "\nsuppressed by overall suppression. Increase gradually. "),
     {"removes blotchy colour noise", "0.3 to 0.5", "0.1 to 0.3", "0"}},
    {"AER", klFourCC('a', 'e', 'r', '_'), "Clr Edge Radius",
     KL_TRANSLATE_NOOP("MyMainWindow", "Color Edge Radius"), "Clr_Edge_Radius", KL_SECTION_ADVANCED, 0.5, 2.5,
     0.5, "%5.2f", KL_TRANSLATE_NOOP("MyMainWindow", "Increase the sharpness of color edge."),
     {"how far colour that bleeds over edges is pulled back, in pixels", "1 to 1.5", "0.5 to 1", "0.5"}},
    {"AEC", klFourCC('a', 'e', 'c', '_'), "Edge Treshold", KL_TRANSLATE_NOOP("MyMainWindow", "Edge Threshold"),
     "Edge_Threshold", KL_SECTION_ADVANCED, 0, 1, 0.05, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Set the threshold for color edge restoration. \nOnly "
                                       "edges with strength above this threshold will be "
                                       "affected."),
     {"how strong an edge must be to keep its colour sharp (lower: more edges)", "0.1", "0.05", "0.05"}},
    {"AST", klFourCC('a', 'n', 's', '_'), "Saturation", KL_TRANSLATE_NOOP("MyMainWindow", "Saturation"),
     "Saturation", KL_SECTION_ADVANCED, 1, 2, 1, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Increase saturation to compensate for fading."),
     {"the colour saturation of the result (1: unchanged)", "1 to 1.1", "1", "1"}},
    {"MAG", klFourCC('m', 'a', 'g', '_'), "Add Grain", KL_TRANSLATE_NOOP("MyMainWindow", "Add Grain"),
     "Add_Grain", KL_SECTION_ADVANCED, 0, 1, 0, "%5.2f",
     KL_TRANSLATE_NOOP("MyMainWindow", "Add grain to the final image, which may make the result "
                                       "looks more natural."),
     {"adds fine grain that hides the smooth look of a strongly cleaned photo", "0.1 to 0.3", "0 to 0.1",
      "0"}},
};

// The order in which recorded actions list the parameters.
inline constexpr KlParamIndex kActionOrder[KL_PARAM_COUNT] = {KL_MRA, KL_MCM, KL_MSP, KL_MRD, KL_AER,
                                                              KL_AEC, KL_MNS, KL_ACB, KL_AST, KL_MAG};

// The parameter a user's name stands for: its key, recorded-action name
// or label, without regard to case, with "-" or "_" for a space ("MRA",
// "reduce_artifacts", "Sharp-Radius"); -1 when none matches.
inline int klFindParam(const char* name) {
    auto fold = [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return c == '-' || c == '_' ? ' ' : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    };
    auto same = [&](const char* a, const char* b) {
        for (; *a && *b; ++a, ++b)
            if (fold(*a) != fold(*b)) return false;
        return *a == *b;
    };
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        if (same(name, kParamTable[i].key) || same(name, kParamTable[i].actionName) ||
            same(name, kParamTable[i].label))
            return i;
    return -1;
}

// Finite and within the parameter's range.
inline bool klParamValid(int index, double value) {
    return std::isfinite(value) && value >= kParamTable[index].min && value <= kParamTable[index].max;
}

// The value when valid, else the parameter's default.
inline double klValidParam(int index, double value) {
    return klParamValid(index, value) ? value : kParamTable[index].defaultValue;
}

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

// The block that travels everywhere: exchange, history, snapshots, presets,
// and every run of the filter.
struct piParam {
    double p[kl::KL_PARAM_COUNT];
};
static_assert(sizeof(piParam) == 80, "ten doubles, as in the exchange");

// The values of "Reset All" and of image-file mode.
constexpr piParam klDefaultParams() {
    piParam b{};
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i) b.p[i] = kl::kParamTable[i].defaultValue;
    return b;
}
