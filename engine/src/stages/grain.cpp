/*
 * Adds Gaussian noise to the tile's first plane, seeded from where the tile lies.
 */
#include "stages/grain.h"

#include <cstdint>

#include "prim/prim_arith.h"

namespace kl {

void GrainStage::run(TilePlanes planes, TileOrigin at) {
    GIMG<float>& y = *planes[0];
    // The seed depends only on the tile's x and y.
    std::uint32_t seed = 0x9E3779B9u ^ (static_cast<std::uint32_t>(at.x) * 0x85EBCA6Bu) ^
                         (static_cast<std::uint32_t>(at.y) * 0xC2B2AE35u);
    prim::addRandGauss(y.origin, y.step, y.roi(), 0.0f, strength_ * kDeviation, &seed);
}

}  // namespace kl
