// The ten parameters: their block, identity, ranges and defaults, and how
// they become the arguments of the engine's enhancement entry.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

#include "klipcparams.h"

// The block that travels everywhere: exchange, history, snapshots, presets.
struct piParam {
    double p[kl::KL_PARAM_COUNT];
};
static_assert(sizeof(piParam) == 80, "ten doubles, as in the exchange");

enum KlParamSection { KL_SECTION_MAIN, KL_SECTION_ADVANCED };

struct KlParamInfo {
    const char* key;
    const char* label;  // translated in the context MyMainWindow
    KlParamSection section;
    double min;
    double max;
    double defaultValue;
    const char* format;   // "%5.2f" or "%3.0f"
    const char* toolTip;  // translated in the context MyMainWindow
};

extern const KlParamInfo kParamInfo[kl::KL_PARAM_COUNT];

// The values of "Reset All" and of image-file mode.
piParam klDefaultParams();

// A value that is not a number (NaN, infinity) or lies outside the
// parameter's range is no setting; it becomes the parameter's default.
double klSaneParam(int index, double value);
// The same for a whole block, with a trace line under `label` for each
// value replaced.
void klSaneParams(piParam& block, const char* label);

// The fifteen scalars of klEnhJpegRGB, in its argument order.
struct KlEngineArgs {
    float reduce;
    std::int32_t chromaSampling;
    float lumaNoise;
    float lumaShape;
    float sharpen;
    float sharpRadius;
    float edgeGain;
    float colorGuide;
    float chromaNoiseA;
    float chromaNoiseB;
    float chromaShape;
    float edgeRadius;
    float edgeThreshold;
    float saturation;
    float grain;
};

KlEngineArgs klEngineArgs(const piParam& params);

// Row stride of every buffer the document makes for the engine or the
// preview levels: ((width * bytesPerPixel) / 16 + 1) * 16.
qint64 klEngineStride(qint64 width, int bytesPerPixel);
