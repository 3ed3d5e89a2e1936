// A correction of the restored luma learnt from photographs. Each pixel is
// put in a class by the local gradient (its angle, strength and coherence)
// and by where the pixel lies in its 8x8 block; the class's linear filter
// over the pixel's neighbourhood gives what to add. The filters were fitted
// by least squares (scripts/train_filter.py) to take the restoration's
// output at libjpeg's standard qualities, 4:2:0, to the original
// photographs; a table between two trained ones takes a blend of their
// filters. A flat plane stays as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "prim/vecops.h"

namespace kl {

struct TrainedFilterSettings {
    // The geometric mean of the luma steps the restoration used.
    double tableMean = 0.0;
    // Where the 8x8 blocks start in the plane (0..7).
    int phaseX = 0, phaseY = 0;
    // Scale of the correction (0..1).
    float amount = 1.0f;
};

class TrainedFilter {
public:
    // plane: the luma less 128, w x h, rows `stride` floats apart, on the
    // 0..255 scale; corrected in place. Edges repeat their samples.
    void run(const TrainedFilterSettings& settings, float* plane, std::int64_t stride, int w, int h);

private:
    vec::Ops ops_ = vec::bestOps();
    // A window of the plane's rows, padded for the filters; the structure
    // tensor summed along those rows, one row of it whole, and one row of
    // the gradients' products; one row's classes and each column's distance
    // from its block's edge; the filters as rows of eight per class; one
    // row's corrections.
    std::vector<float> ring_, rowSums_, tensor_, products_, weights_, dot_;
    std::vector<int> class_, blockX_;
};

}  // namespace kl
