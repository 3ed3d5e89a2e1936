// A method's later stages in a luma-chroma space: R, G, B to Y, C1, C2, the
// stages, clamping, and back to R, G, B.
#pragma once

#include "stages/stage.h"

namespace kl {

struct LumaChromaSpace {
    float forward[3][4];  // each output: three coefficients and an offset
    float inverse[3][4];
    float lowest[3], highest[3];  // Y, C1, C2 are clamped into these before the way back
};

class LumaChromaStage final : public Stage {
public:
    // Whether the planes make the round trip when none of the stages runs.
    enum class WhenIdle { RoundTrip, Skip };

    LumaChromaStage(const LumaChromaSpace& space, WhenIdle idle, StageList stages)
        : space_(space), idle_(idle), stages_(std::move(stages)) {}

    bool active() const override { return idle_ == WhenIdle::RoundTrip || stages_.anyActive(); }
    // The conversions and the clamping work pixel by pixel.
    int reach() const override { return stages_.reach(); }
    void run(TilePlanes planes, TileOrigin at) override;

private:
    LumaChromaSpace space_;
    WhenIdle idle_;
    StageList stages_;
};

}  // namespace kl
