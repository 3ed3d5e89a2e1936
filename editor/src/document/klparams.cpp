#include "document/klparams.h"

#include <QtCore/qcoreapplication.h>

#include <algorithm>
#include <cmath>

#include "klmemtrace.h"
#include "klparamtable.h"

using namespace kl;

// Keys, ranges, defaults and formats come from the one parameter table; the
// names and tips stay here as the sources of their translations.

const KlParamInfo kParamInfo[KL_PARAM_COUNT] = {
    {kParamTable[0].key, QT_TRANSLATE_NOOP("MyMainWindow", "Reduce Artifacts"), KL_SECTION_MAIN, kParamTable[0].min, kParamTable[0].max,
     kParamTable[0].defaultValue, kParamTable[0].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Set the suppression strength of JPEG artifacts, such as "
                                       "blockiness and mosquitos.")},
    {kParamTable[1].key, QT_TRANSLATE_NOOP("MyMainWindow", "Smooth Color"), KL_SECTION_MAIN, kParamTable[1].min, kParamTable[1].max,
     kParamTable[1].defaultValue, kParamTable[1].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "A higher value will increase the smoothness of color.")},
    {kParamTable[2].key, QT_TRANSLATE_NOOP("MyMainWindow", "Sharpen"), KL_SECTION_MAIN, kParamTable[2].min, kParamTable[2].max,
     kParamTable[2].defaultValue, kParamTable[2].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Sharpen image to compensate for the softening of JPEG "
                                       "artifact suppression.")},
    {kParamTable[3].key, QT_TRANSLATE_NOOP("MyMainWindow", "Sharp Radius"), KL_SECTION_MAIN, kParamTable[3].min, kParamTable[3].max,
     kParamTable[3].defaultValue, kParamTable[3].format,
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "The sharpness radius controls the width of edge sharpening.")},
    {kParamTable[4].key, QT_TRANSLATE_NOOP("MyMainWindow", "Luma Noise"), KL_SECTION_ADVANCED, kParamTable[4].min, kParamTable[4].max,
     kParamTable[4].defaultValue, kParamTable[4].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Reduce minor or moderate image luminance noise. \nFor "
                                       "heavy noise please use Korvane Hush for best results.")},
    {kParamTable[5].key, QT_TRANSLATE_NOOP("MyMainWindow", "Color Noise"), KL_SECTION_ADVANCED, kParamTable[5].min, kParamTable[5].max,
     kParamTable[5].defaultValue, kParamTable[5].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Recover blue color features that are incorrectly "
                                       "\nsuppressed by overall suppression. Increase gradually. ")},
    {kParamTable[6].key, QT_TRANSLATE_NOOP("MyMainWindow", "Color Edge Radius"), KL_SECTION_ADVANCED, kParamTable[6].min, kParamTable[6].max,
     kParamTable[6].defaultValue, kParamTable[6].format, QT_TRANSLATE_NOOP("MyMainWindow", "Increase the sharpness of color edge.")},
    {kParamTable[7].key, QT_TRANSLATE_NOOP("MyMainWindow", "Edge Threshold"), KL_SECTION_ADVANCED, kParamTable[7].min, kParamTable[7].max,
     kParamTable[7].defaultValue, kParamTable[7].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Set the threshold for color edge restoration. \nOnly "
                                       "edges with strength above this threshold will be "
                                       "affected.")},
    {kParamTable[8].key, QT_TRANSLATE_NOOP("MyMainWindow", "Saturation"), KL_SECTION_ADVANCED, kParamTable[8].min, kParamTable[8].max,
     kParamTable[8].defaultValue, kParamTable[8].format,
     QT_TRANSLATE_NOOP("MyMainWindow", "Increase saturation to compensate for fading.")},
    {kParamTable[9].key, QT_TRANSLATE_NOOP("MyMainWindow", "Add Grain"), KL_SECTION_ADVANCED, kParamTable[9].min, kParamTable[9].max,
     kParamTable[9].defaultValue, kParamTable[9].format,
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

void klSaneParams(piParam& block, const char* label) {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        if (!kl::klParamValid(i, block.p[i]))
            klqTrace(label, QStringLiteral("%1 = %2 is not a number in range; the default is used")
                                .arg(QLatin1String(kParamTable[i].key))
                                .arg(block.p[i]));
    kl::klSanitizeParams(block.p);
}

namespace {

// The factors are single-precision constants widened to double.
constexpr double kTenth = double(0.1f);
constexpr double kTwentieth = double(0.05f);
constexpr double kRoundOffset = double(0.45f);

// Truncation toward zero that stays defined for any double.
std::int32_t truncated(double x) {
    if (std::isnan(x)) return 0;
    return std::int32_t(std::clamp(x, -2147483648.0, 2147483647.0));
}

}  // namespace

KlEngineArgs klEngineArgs(const piParam& b) {
    const double* p = b.p;
    const float lumaNoise = float(p[KL_MNS] * kTenth);
    const float colorNoise = float(p[KL_ACB] * kTenth);
    KlEngineArgs a;
    a.reduce = float(p[KL_MRA]);
    a.chromaSampling = truncated(p[KL_MCM] - 1.0 + kRoundOffset);
    a.lumaNoise = lumaNoise;
    a.lumaShape = 0.5f;
    a.sharpen = float(p[KL_MSP]);
    a.sharpRadius = float(p[KL_MRD]);
    a.edgeGain = 2.0f;
    a.colorGuide = std::max(lumaNoise, colorNoise);
    a.chromaNoiseA = float(double(colorNoise) * 0.5);
    a.chromaNoiseB = a.chromaNoiseA;
    a.chromaShape = 0.6f;
    a.edgeRadius = float(p[KL_AER]);
    a.edgeThreshold = float(p[KL_AEC] * kTwentieth);
    a.saturation = float(p[KL_AST]);
    a.grain = float(p[KL_MAG]);
    return a;
}

qint64 klEngineStride(qint64 width, int bytesPerPixel) {
    return (width * bytesPerPixel / 16 + 1) * 16;
}
