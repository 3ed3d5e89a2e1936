/*
 * Holds the table that describes the ten editing parameters, builds a block of their defaults from
 * it, and turns a block into the engine's arguments. Some values pass through as floats, the noise
 * and threshold values are scaled down, colour smoothing becomes an integer, and the remaining
 * engine arguments are fixed constants. The engine's row stride is derived here too.
 */
#include "klparams.h"

#include <QtCore/qcoreapplication.h>

#include <algorithm>
#include <cmath>

#include "klparamtable.h"

using namespace kl;

// The entries follow the parameter indices (KL_MRA, KL_MNS and the others used below), so
// reordering them changes which default each index gets; the texts are only marked for translation
// here.
const KlParamInfo kParamInfo[KL_PARAM_COUNT] = {
    {"MRA", QT_TRANSLATE_NOOP("MyMainWindow", "Reduce Artifacts"), KL_SECTION_MAIN, 0, 1, 0,
     "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Set the suppression strength of JPEG artifacts, such as "
                                       "blockiness and mosquitos.")},
    {"MCM", QT_TRANSLATE_NOOP("MyMainWindow", "Smooth Color"), KL_SECTION_MAIN, 1, 3, 2, "%3.0f",
     QT_TRANSLATE_NOOP("MyMainWindow", "A higher value will increase the smoothness of color.")},
    {"MSP", QT_TRANSLATE_NOOP("MyMainWindow", "Sharpen"), KL_SECTION_MAIN, 1, 4, 1, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Sharpen image to compensate for the softening of JPEG "
                                       "artifact suppression.")},
    {"MRD", QT_TRANSLATE_NOOP("MyMainWindow", "Sharp Radius"), KL_SECTION_MAIN, 0.5, 2, 0.8,
     "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "The sharpness radius controls the width of edge sharpening.")},
    {"MNS", QT_TRANSLATE_NOOP("MyMainWindow", "Luma Noise"), KL_SECTION_ADVANCED, 0, 1, 0,
     "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Reduce minor or moderate image luminance noise. \nFor "
                                       "heavy noise please use Korvane Hush for best results.")},
    {"ACB", QT_TRANSLATE_NOOP("MyMainWindow", "Color Noise"), KL_SECTION_ADVANCED, 0, 1, 0,
     "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Recover blue color features that are incorrectly "
                                       "\nsuppressed by overall suppression. Increase gradually. ")},
    {"AER", QT_TRANSLATE_NOOP("MyMainWindow", "Color Edge Radius"), KL_SECTION_ADVANCED, 0.5, 2.5,
     0.5, "%5.2f", QT_TRANSLATE_NOOP("MyMainWindow", "Increase the sharpness of color edge.")},
    {"AEC", QT_TRANSLATE_NOOP("MyMainWindow", "Edge Threshold"), KL_SECTION_ADVANCED, 0, 1, 0.05,
     "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Set the threshold for color edge restoration. \nOnly "
                                       "edges with strength above this threshold will be "
                                       "affected.")},
    {"AST", QT_TRANSLATE_NOOP("MyMainWindow", "Saturation"), KL_SECTION_ADVANCED, 1, 2, 1, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Increase saturation to compensate for fading.")},
    {"MAG", QT_TRANSLATE_NOOP("MyMainWindow", "Add Grain"), KL_SECTION_ADVANCED, 0, 1, 0, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Add grain to the final image, which may make the result "
                                       "looks more natural.")},
};

piParam klDefaultParams() {
    piParam b;
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        b.p[i] = kParamInfo[i].defaultValue;
    return b;
}

double klSaneParam(int index, double value) {
    return kl::klValidParam(index, value);
}

namespace {

// The factors are single-precision constants widened to double.
constexpr double kTenth = double(0.1f);
// Because they are widened from float they carry float's rounding: double(0.1f) is about
// 0.1000000015, not exactly 0.1.
constexpr double kTwentieth = double(0.05f);
constexpr double kRoundOffset = double(0.45f);

// Truncation toward zero that stays defined for any double.
std::int32_t truncated(double x) {
    // NaN gives 0, and the clamp keeps the conversion within int32, where a plain cast of, say,
    // 1e12 would be undefined.
    if (std::isnan(x)) return 0;
    return std::int32_t(std::clamp(x, -2147483648.0, 2147483647.0));
}

}  // namespace

KlEngineArgs klEngineArgs(const piParam& b) {
    const double* p = b.p;
    // The noise values are scaled to a tenth, so 1.0 becomes about 0.1.
    const float lumaNoise = float(p[KL_MNS] * kTenth);
    const float colorNoise = float(p[KL_ACB] * kTenth);
    KlEngineArgs a;
    a.reduce = float(p[KL_MRA]);
    // Shifts down by 1 and rounds with a 0.45 offset: 2 gives 1.45, truncated to 1; 2.6 gives
    // 2.05, truncated to 2.
    a.chromaSampling = truncated(p[KL_MCM] - 1.0 + kRoundOffset);
    a.lumaNoise = lumaNoise;
    a.lumaShape = 0.5f;
    a.sharpen = float(p[KL_MSP]);
    a.sharpRadius = float(p[KL_MRD]);
    a.edgeGain = 2.0f;
    a.colorGuide = std::max(lumaNoise, colorNoise);
    // Half the scaled colour noise, used for both chroma values: 1.0 gives about 0.05.
    a.chromaNoiseA = float(double(colorNoise) * 0.5);
    a.chromaNoiseB = a.chromaNoiseA;
    a.chromaShape = 0.6f;
    a.edgeRadius = float(p[KL_AER]);
    // Scaled to a twentieth, so 0.05 gives about 0.0025.
    a.edgeThreshold = float(p[KL_AEC] * kTwentieth);
    a.saturation = float(p[KL_AST]);
    a.grain = float(p[KL_MAG]);
    return a;
}

qint64 klEngineStride(qint64 width, int bytesPerPixel) {
    // Rounds down to a multiple of 16 and then adds 16, so the stride always exceeds the row's
    // bytes: 100 pixels of 3 bytes give 300 bytes, and 18*16+16 = 304; a 64-byte row gets 80.
    return (width * bytesPerPixel / 16 + 1) * 16;
}
