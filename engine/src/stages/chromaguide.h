// The chroma's slope against the luma, for bringing back the colour edges
// that subsampled chroma cannot hold: where, around a stored chroma sample,
// the chroma follows the luma (an edge between two colours, shading), the
// luma's detail finer than the chroma's samples carries over to it, scaled
// by that slope. The slope is a least-squares fit over a small window of
// stored samples, held back where the luma hardly varies (a guided filter's
// regularisation), so texture that the colour does not follow adds nothing.
#pragma once

#include <vector>

namespace kl {

struct ChromaGuideSettings {
    int radius = 1;         // window of (2 radius + 1)^2 stored samples
    float spread = 256.0f;  // luma variance (0..255 levels) that halves a slope
    float largest = 1.0f;   // |slope| at most
};

// slope[i] for each of the w x h samples of `luma` (the luma's mean over
// each chroma sample's pixels) and `chroma`; the window clamps at the edges.
class ChromaGuide {
public:
    void slope(const ChromaGuideSettings& settings, const float* luma, const float* chroma, int w, int h,
               float* slope);

private:
    std::vector<float> sums_;  // the window's row sums: Y, C, YY, YC
};

}  // namespace kl
