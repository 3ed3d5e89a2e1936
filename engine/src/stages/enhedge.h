// Edge enhancement on one tile in luma-chroma space: adaptive luma
// sharpening (gain rises mid-transition, falls at local extremes, so edges
// steepen without overshoot), chroma blur, and colour-edge restoration
// (each luma edge pixel takes the chroma of the neighbour whose smoothed luma
// matches its own best). The caller keeps only the part of the result at
// least three pixels inside the tile.
#pragma once

#include <array>

#include "prim/image.h"
#include "prim/vecops.h"
#include "stages/stage.h"

namespace kl {

// Normalised 7-tap Gaussian for a blur radius: sigma 0.5 + 0.1 k with
// k = (radius - 0.54) * 10 limited to 0..19, rounded to 4 decimals.
using BlurKernel = std::array<float, 7>;
const BlurKernel& blurKernelFor(float radius);
int blurKernelIndex(float radius);

// Configure once and call process() for each tile: the scratch planes are
// kept from call to call while the size stays the same.
class EnhEdge {
public:
    EnhEdge(float sigmaX, float sigmaY, float epsilon, double scaleX, double scaleY);
    virtual ~EnhEdge() = default;
    EnhEdge(const EnhEdge&) = delete;
    EnhEdge& operator=(const EnhEdge&) = delete;

    // Changes the three planes (same size) in place; returns 1. Raises
    // MemoryException when a scratch plane cannot be had.
    int process(Plane<float>& y, Plane<float>& c1, Plane<float>& c2);

    // Pixels the colour-edge restoration searches in a direction for a radius.
    static int searchRadius(float edgeRadius);

    float sigmaX, sigmaY;       // blur radius of the sharpening
    float epsilon;              // added to the smoothed local range before dividing
    float edgeGain = 0.0f;      // adaptive part of the sharpening gain
    float gainCap = 1000.0f;    // limit of the adaptive gain, applied only below 99
    float sharpen = 1.0f;       // constant part of the sharpening gain
    double scaleX, scaleY;      // working scale; 1.0 here
    int workWidth = 0, workHeight = 0;
    float edgeRadiusX = 0.0f, edgeRadiusY = 0.0f;  // colour-edge search radius
    float edgeThreshold = 0.0f;  // luma detail below which a pixel keeps its chroma
    float chromaBlurX = 0.0f, chromaBlurY = 0.0f;  // chroma blur radius

private:
    void sharpenLuma(Plane<float>& w);
    void restoreColourEdges(Plane<float>& y, Plane<float>& c1, Plane<float>& c2);

    vec::Ops ops_ = vec::bestOps();
    Plane<float> blurred_, detail_, gain_;
    // Working planes of one call, kept for the next.
    Plane<float> scratch_, dmax_, dmin_, range_, smooth_, out1_, out2_;
};

struct EdgeStageSettings {
    float sharpen = 1.0f;           // constant part of the sharpening gain
    float sharpRadius = 1.0f;       // blur radius of the sharpening
    float edgeGain = 0.0f;          // adaptive part of the sharpening gain
    float chromaBlur = 0.0f;        // chroma blur radius
    float edgeRadius = 0.0f;        // colour-edge search radius
    float edgeThreshold = 0.0f;     // luma detail below which a pixel keeps its chroma
    bool edgeGainSwitches = true;   // the adaptive gain alone switches the stage on
};

// The edge enhancement as a stage of a method, on Y, C1, C2 planes. Its
// result is kept only kFrame pixels inside the planes' region, whose frame
// keeps its values.
class EdgeStage final : public Stage {
public:
    // Gains below this leave the stage off.
    static constexpr float kMinGain = 1.009f;
    static constexpr int kFrame = 3;

    explicit EdgeStage(const EdgeStageSettings& settings);

    bool active() const override { return active_; }
    int reach() const override;
    void run(TilePlanes planes, TileOrigin at) override;

private:
    EnhEdge edge_;
    bool active_;
    Plane<float> frames_[3];  // the frame meanwhile, kept for the next tile
};

}  // namespace kl
