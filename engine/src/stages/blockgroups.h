// Groups of similar blocks shrunk together, after the shift average: for a
// reference block every few pixels, the blocks nearby that look most like
// it on the first estimate are stacked; the stack of the decoded blocks goes
// through a 2-D DCT per block and a Haar transform across the blocks, is
// hard-thresholded and transformed back; every block of the stack adds its
// result where it came from, weighted by a power of the inverse of the
// coefficients kept (as the shift average weighs its blocks). A photograph
// repeats its edges and textures, so a group keeps what its blocks share and
// drops the coding noise each carries alone. The groups' estimate is blended
// with the first one.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "prim/vecops.h"

namespace kl {

struct BlockFactors;

// Every offset within the radius is searched: matches on a coarser lattice
// lose most of the gain, which comes from blocks aligned on the same detail.
struct BlockGroupSettings {
    int step = 3;            // a reference block every `step` pixels across and down
    int radius = 5;          // its matches start within +-radius pixels of it
    int size = 8;            // blocks in a full group (a power of two, at most 16)
    float threshold = 1.3f;  // the groups' thresholds, times the shift average's
    float mix = 0.5f;        // the groups' share of the result
    // A group's weight falls with the coefficients it keeps this many times
    // as steeply, above 1/kept, as the shift average's: sparse groups are
    // the surer ones.
    float steepness = 3.0f;
};

// How far the result at a pixel reaches into the first estimate and the
// decoded plane, in samples.
inline int blockGroupReach(const BlockGroupSettings& s) { return 2 * s.radius + 16; }

// One object per thread, reused from tile to tile.
class BlockGroups {
public:
    // plane: the first estimate, w x h, rows `stride` floats apart, replaced
    // by the blend; decoded: the plane before restoration (rows of w). The
    // reference blocks lie on a lattice fixed to where the plane's corner is
    // in the image (originX, originY), so that a part of the image cut
    // differently gives the same pixels away from its edges, and at the
    // plane's edges. The thresholds of a group are s.threshold *
    // thresholds[frequency] times the mean of `factor` over its reference
    // block; its blocks weigh kept^-(1 + s.steepness * (weightPower - 1)),
    // kept the coefficients of the group that pass and weightPower the shift
    // average's power.
    void run(const BlockGroupSettings& s, float* plane, std::int64_t stride, const float* decoded, int w, int h,
             int originX, int originY, const BlockFactors& factor, const std::array<float, 64>& thresholds,
             float weightPower);

private:
    vec::Ops ops_ = vec::bestOps();
    std::vector<int> xs_, ys_;          // the reference blocks' columns and rows
    std::vector<float> acc_, weight_;   // the groups' weighted sums and weights, for a window of rows
    std::vector<float> rowSums_, sums_, diff_;  // distances of one offset: 8-sums along rows, 8 x 8 sums
    std::vector<float> bestDistance_;   // per reference of a band, its nearest blocks so far
    std::vector<float> worst_;          // ... the farthest of them
    std::vector<std::int64_t> bestAt_;  // ... and where they start (y * w + x)
    std::vector<int> hit_;              // the references an offset may bring nearer
    std::vector<std::pair<int, int>> offsets_;  // (dy, dx) within the radius, nearest first
};

}  // namespace kl
