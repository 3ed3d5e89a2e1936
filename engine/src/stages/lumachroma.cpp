/*
 * Converts R, G, B into the stage's luma-chroma space, runs the inner stages there, clamps each
 * plane, then converts back.
 */
#include "stages/lumachroma.h"

#include "prim/prim_arith.h"
#include "prim/prim_colour.h"

namespace kl {

namespace {

// One 3x4 matrix over all three planes, with the first plane's step and region.
void twist(TilePlanes planes, const float (&t)[3][4]) {
    float* const p[3] = {planes[0]->origin, planes[1]->origin, planes[2]->origin};
    prim::colorTwist(p, planes[0]->step, planes[0]->roi(), t);
}

}  // namespace

void LumaChromaStage::run(TilePlanes planes, TileOrigin at) {
    twist(planes, space_.forward);
    stages_.run(planes, at);
    for (int k = 0; k < 3; ++k) {
        GIMG<float>& p = *planes[k];
        // Clamping before the inverse keeps the way back within range.
        prim::thresholdLT(p.origin, p.step, p.roi(), space_.lowest[k]);
        prim::thresholdGT(p.origin, p.step, p.roi(), space_.highest[k]);
    }
    twist(planes, space_.inverse);
}

}  // namespace kl
