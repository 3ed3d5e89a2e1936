// Quantisation steps from the DCT coefficients of decoded blocks. A JPEG
// decoder multiplies each quantised coefficient by its step, so on the
// encoder's grid the coefficients of the decoded pixels lie on multiples of
// the step, blurred only by the rounding of the pixels. A frequency's step
// is the largest whose multiples hold its coefficients within that blur;
// a frequency whose coefficients are all near zero tells nothing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kl {

// The coefficient magnitudes of the 64 frequencies of a set of blocks
// (orthonormal 8x8 DCT on the 0..255 scale, natural order).
class CoefficientSamples {
public:
    void clear();
    void addBlock(const float coef[64]);
    std::int64_t blocks() const { return blocks_; }
    const std::vector<float>& values(int k) const { return values_[std::size_t(k)]; }

private:
    std::array<std::vector<float>, 64> values_;
    std::int64_t blocks_ = 0;
};

struct StepFit {
    int step = 0;       // 0 when the frequency has too few coefficients off zero
    int count = 0;      // coefficients off zero
    float sure = 0.0f;  // 0..1: how many coefficients agree on the step
};

// A fit this sure counts as a measured step.
inline bool measured(const StepFit& f) { return f.step > 0 && f.sure >= 0.5f; }

// The largest step from 1 to 255 whose multiples hold the magnitudes within
// the noise (variance noiseVar, in squared coefficient units).
StepFit fitStep(const std::vector<float>& magnitudes, float noiseVar);

// Of a frequency whose coefficients were quantised twice, the first and
// coarser step: the largest from fine + 1 to 255 whose multiples hold the
// magnitudes within half the fine step (they were moved onto the fine
// step's multiples after). 0 when none does, or the data cannot tell.
StepFit fitCoarserStep(const std::vector<float>& magnitudes, int fine, float noiseVar);

// The noise variance the fits show: the spread of the magnitudes around
// the multiples of well-determined steps (at least minStep). 0 when too few.
float residualNoise(const CoefficientSamples& samples, const std::array<StepFit, 64>& fits, int minStep);

// The 64 fits of a set of blocks, with the noise measured from a first
// pass (starting from `noiseVar`) and used in the second.
std::array<StepFit, 64> fitSteps(const CoefficientSamples& samples, float noiseVar, float* measuredNoise);

// Evidence for a grid: the bits the measured steps explain per block, over
// the AC frequencies (a block grid that is no JPEG's explains about none).
double explainedBits(const std::array<StepFit, 64>& fits, std::int64_t blocks);

}  // namespace kl
