// Grain: Gaussian noise added to the luma of Y, C1, C2. It differs from tile
// to tile but repeats for the same tile, so previews, the final result and
// repeated calls agree.
#pragma once

#include "stages/stage.h"

namespace kl {

class GrainStage final : public Stage {
public:
    // Strengths below this add nothing.
    static constexpr float kMinStrength = 0.009f;
    // The noise's standard deviation at strength 1, in full intensities.
    static constexpr float kDeviation = 0.02f;

    explicit GrainStage(float strength) : strength_(strength) {}

    bool active() const override { return strength_ >= kMinStrength; }
    // The noise follows the rows of the planes' region from where it lies.
    int reach() const override { return kWholeTile; }
    void run(TilePlanes planes, TileOrigin at) override;

private:
    float strength_;
};

}  // namespace kl
