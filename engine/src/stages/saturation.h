// Saturation: both chroma planes of Y, C1, C2 scaled by one factor.
#pragma once

#include "stages/stage.h"

namespace kl {

class SaturationStage final : public Stage {
public:
    // Factors from kLowest to kHighest leave the chroma as it is.
    static constexpr float kLowest = 0.99f, kHighest = 1.01f;

    explicit SaturationStage(float factor);

    bool active() const override { return active_; }
    int reach() const override { return 0; }
    void run(TilePlanes planes, TileOrigin at) override;

private:
    float factor_;
    bool active_;
};

}  // namespace kl
