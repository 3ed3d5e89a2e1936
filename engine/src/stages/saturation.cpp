/*
 * Scales both chroma planes of a tile by one factor, inactive for factors near 1.
 */
#include "stages/saturation.h"

#include "prim/prim_arith.h"

namespace kl {

SaturationStage::SaturationStage(float factor) : factor_(factor), active_(factor > kHighest || factor < kLowest) {}

void SaturationStage::run(TilePlanes planes, TileOrigin) {
    // Plane 0, the luma, is left alone.
    for (int k = 1; k < 3; ++k)
        prim::mulC<float>(planes[k]->origin, planes[k]->step, factor_, planes[k]->origin, planes[k]->step,
                          planes[k]->roi());
}

}  // namespace kl
