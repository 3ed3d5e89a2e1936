// The high-fidelity restoration (stages/fidelity.h) as a stage of a method,
// on R, G, B planes.
#pragma once

#include "stages/fidelity.h"
#include "stages/stage.h"

namespace kl {

class RestorationStage final : public Stage {
public:
    // Its chroma at half resolution: a sample of margin, four correction
    // steps, a block and the upsampling, 14 samples; the chroma guide's
    // window and its slope's upsampling, 2 more; the trained filter of the
    // luma, 3 pixels more.
    static constexpr int kReach = 35;

    // `settings` outlives the stage.
    RestorationStage(const FidelitySettings& settings, bool sixteenBit)
        : restorer_(settings), active_(settings.active()), sixteenBit_(sixteenBit),
          // The luma's groups reach further, and the chroma's guide
          // follows the luma.
          reach_(kReach + (settings.groups ? blockGroupReach(BlockGroupSettings{}) : 0)) {}

    bool active() const override { return active_; }
    int reach() const override { return reach_; }
    // The restoration follows the JPEG's grid: `at` says where the planes'
    // region lies on it.
    void run(TilePlanes planes, TileOrigin at) override { restorer_.run(planes, at, sixteenBit_); }

private:
    FidelityRestorer restorer_;
    bool active_;
    bool sixteenBit_;
    int reach_;
};

}  // namespace kl
