#include "jpeg/stepfit.h"

#include <algorithm>
#include <cmath>

namespace kl {

namespace {

// Fewer coefficients off zero than this leave a step undetermined.
constexpr int kMinCount = 6;
// The share of coefficients a fitting step may leave off its multiples
// (blocks whose pixels were clipped, rounding at the edges of the range).
constexpr float kOutliers = 0.05f;
// Coefficients an earlier step's empty multiples would hold at least, for
// the step to count as found.
constexpr double kTwiceEvidence = 40.0;
// A second multiple must hold this share of a step's coefficients for it to
// count as measured; without one it is this sure at most.
constexpr double kSecondMultiple = 0.02;
constexpr float kOneMultipleSure = 0.4f;
// Residuals at most this share of an even spread's make a lattice.
constexpr double kFitShare = 0.2;
// The largest step a baseline JPEG table holds.
constexpr int kMaxStep = 255;

// Magnitudes below this count as zero: a coefficient quantised to zero
// decodes to the rounding noise alone.
float zeroBound(float noiseVar) { return std::max(1.25f, 3.5f * std::sqrt(noiseVar)); }

// The magnitudes off zero, sorted, as runs of equal values on a grid of
// 1/16 with their counts: coefficients cluster on the multiples, so runs
// are far fewer than coefficients.
struct Runs {
    std::vector<float> value;
    std::vector<float> weight;
    float total = 0;
    float largest = 0;
};

Runs runsOf(const std::vector<float>& magnitudes, float zero) {
    std::vector<float> v;
    v.reserve(magnitudes.size());
    for (float m : magnitudes)
        if (m >= zero) v.push_back(std::round(m * 16.0f) / 16.0f);
    std::sort(v.begin(), v.end());
    Runs r;
    for (float m : v) {
        if (r.value.empty() || r.value.back() != m) {
            r.value.push_back(m);
            r.weight.push_back(0);
        }
        r.weight.back() += 1;
    }
    r.total = float(v.size());
    r.largest = v.empty() ? 0.0f : v.back();
    return r;
}

// Whether the multiples of `step` hold the runs: the mean of the squared
// distances to the nearest multiple, each cut at clip^2, stays within
// `limit`. Gives up as soon as the sum cannot.
bool holds(const Runs& r, float step, float clip, float limit, double* meanSquare) {
    const double budget = double(limit) * r.total;
    const float clip2 = clip * clip;
    double sum = 0;
    for (std::size_t i = 0; i < r.value.size(); ++i) {
        const float d = r.value[i] - step * std::round(r.value[i] / step);
        sum += r.weight[i] * std::min(d * d, clip2);
        if (sum > budget) return false;
    }
    if (meanSquare) *meanSquare = sum / r.total;
    return true;
}

float sureOf(int count) { return 1.0f - std::exp(-float(count) / 8.0f); }

}  // namespace

void CoefficientSamples::clear() {
    for (auto& v : values_) v.clear();
    blocks_ = 0;
}

void CoefficientSamples::addBlock(const float coef[64]) {
    for (int k = 0; k < 64; ++k) values_[std::size_t(k)].push_back(std::fabs(coef[k]));
    ++blocks_;
}

StepFit fitStep(const std::vector<float>& magnitudes, float noiseVar) {
    StepFit fit;
    const Runs r = runsOf(magnitudes, zeroBound(noiseVar));
    if (r.total < kMinCount) {
        fit.count = int(r.total);
        return fit;
    }
    // A lattice of step q leaves the coefficients it puts on its multiples
    // (those from q / 2 up) off them by the noise, where values spread
    // evenly would be off by q^2 / 12 on average: the step is the one whose
    // residuals are the smallest share of that. The noise varies with the
    // frequency and the content (the rounding of a smooth block's pixels
    // falls on its low frequencies), so it is not assumed. A larger step
    // than the true one leaves its first multiples off by at least 1, a
    // divisor leaves the noise a larger share; the magnitudes under q / 2
    // are taken as coefficients quantised to zero and left out, and a step
    // needs kMinCount coefficients on its multiples.
    std::vector<double> above(r.value.size() + 1, 0.0);  // weight of runs i.. and on
    for (std::size_t i = r.value.size(); i-- > 0;) above[i] = above[i + 1] + r.weight[i];
    std::size_t sixth = r.value.size();
    while (sixth > 0 && above[sixth - 1] < kMinCount) --sixth;
    const int top = std::min(kMaxStep, int(2.0f * r.value[sixth - 1]));
    double best = 1e300;
    int bestStep = 0;
    double bestCount = 0;
    std::size_t from = 0;
    for (int q = 2; q <= top; ++q) {
        const float halfStep = 0.5f * float(q);
        while (from < r.value.size() && r.value[from] < halfStep) ++from;
        const double on = above[from];
        if (on < kMinCount) break;
        const float half2 = halfStep * halfStep;
        const double unit = double(q * q) / 12.0;
        const double budget = std::min(best, 1.0) * unit * on;
        double sum = 0;
        bool over = false;
        for (std::size_t i = from; i < r.value.size() && !over; ++i) {
            const float d = r.value[i] - float(q) * std::round(r.value[i] / float(q));
            sum += r.weight[i] * std::min(d * d, half2);
            over = sum > budget;
        }
        if (over) continue;
        best = sum / on / unit;
        bestStep = q;
        bestCount = on;
    }
    fit.count = int(bestCount);
    if (bestStep == 0) return fit;
    fit.step = bestStep;
    fit.sure = float(std::clamp((kFitShare - best) / (0.75 * kFitShare), 0.0, 1.0)) * sureOf(fit.count);
    // Coefficients on one multiple alone fit any step near it as well as
    // a pattern repeated block after block does: a step is only measured
    // when a second multiple holds some of them too.
    std::vector<double> perMultiple;
    for (std::size_t i = 0; i < r.value.size(); ++i) {
        const long n = std::lround(r.value[i] / float(bestStep));
        if (n < 1) continue;
        if (perMultiple.size() < std::size_t(n)) perMultiple.resize(std::size_t(n), 0.0);
        perMultiple[std::size_t(n - 1)] += r.weight[i];
    }
    const double enough = std::max(2.0, kSecondMultiple * bestCount);
    if (std::count_if(perMultiple.begin(), perMultiple.end(), [&](double c) { return c >= enough; }) < 2)
        fit.sure *= kOneMultipleSure;
    return fit;
}

StepFit fitCoarserStep(const std::vector<float>& magnitudes, int fine, float noiseVar) {
    StepFit fit;
    if (fine < 1) return fit;
    // The coefficients as multiples n of the fine step, counted.
    const Runs r = runsOf(magnitudes, zeroBound(noiseVar));
    const int nMax = int(r.largest / float(fine)) + 1;
    if (r.total < 12 || nMax < 3) return fit;
    std::vector<float> count(std::size_t(nMax) + 2, 0.0f);
    for (std::size_t i = 0; i < r.value.size(); ++i) {
        const int n = int(std::lround(r.value[i] / float(fine)));
        if (n >= 1 && n <= nMax) count[std::size_t(n)] += r.weight[i];
    }
    // A coarser first step q reaches only the multiples round(m q / fine);
    // the others stay empty. The evidence for q is what its empty multiples
    // would hold if the first save had not emptied them: at least the lesser
    // of their reachable neighbours, as the counts fall off from zero. Only
    // the multiples the coefficients fill (to the last one counted 5 times)
    // are looked at.
    int last = nMax;
    while (last > 1 && count[std::size_t(last)] < 5) --last;
    const float margin = 2.0f * std::sqrt(noiseVar) / float(fine);
    std::vector<char> reach(count.size());
    double bestEvidence = 0;
    for (int q = fine + 1; q <= kMaxStep; ++q) {
        std::fill(reach.begin(), reach.end(), 0);
        reach[0] = 1;
        for (int m = 1; float(m) * float(q) / float(fine) < float(nMax) + 1.0f; ++m) {
            const float x = float(m) * float(q) / float(fine);
            const int lo = int(std::lround(x - margin)), hi = int(std::lround(x + margin));
            for (int n = std::max(lo, 0); n <= std::min(hi, nMax); ++n) reach[std::size_t(n)] = 1;
        }
        double expected = 0, held = 0;
        for (int n = 1; n <= last; ++n) {
            if (reach[std::size_t(n)]) continue;
            int below = n - 1, above = n + 1;
            while (below > 0 && !reach[std::size_t(below)]) --below;
            while (above <= nMax && !reach[std::size_t(above)]) ++above;
            const double lower = below > 0 ? count[std::size_t(below)] : 1e30;
            const double upper = above <= nMax ? count[std::size_t(above)] : 0.0;
            expected += std::min(lower, upper);
            held += count[std::size_t(n)];
        }
        if (expected < kTwiceEvidence || held > 0.1 * expected) continue;
        const double evidence = expected - 10.0 * held;
        if (evidence > bestEvidence) {
            bestEvidence = evidence;
            fit.step = q;
        }
    }
    if (fit.step) {
        fit.count = int(r.total);
        fit.sure = float(1.0 - std::exp(-bestEvidence / kTwiceEvidence));
    }
    return fit;
}

float residualNoise(const CoefficientSamples& samples, const std::array<StepFit, 64>& fits, int minStep) {
    std::vector<float> squares;
    for (int k = 0; k < 64; ++k) {
        const StepFit& f = fits[std::size_t(k)];
        if (f.step < minStep || !measured(f)) continue;
        const float q = float(f.step);
        for (float v : samples.values(k)) {
            if (v < 0.5f * q) continue;
            const float d = v - q * std::round(v / q);
            if (std::fabs(d) < 0.25f * q) squares.push_back(d * d);
        }
    }
    if (squares.size() < 200) return 0.0f;
    auto mid = squares.begin() + std::ptrdiff_t(squares.size() / 2);
    std::nth_element(squares.begin(), mid, squares.end());
    // The median of a squared normal variable is 0.455 of its variance.
    return *mid / 0.455f;
}

std::array<StepFit, 64> fitSteps(const CoefficientSamples& samples, float noiseVar, float* measuredNoise) {
    std::array<StepFit, 64> fits;
    for (int k = 0; k < 64; ++k) fits[std::size_t(k)] = fitStep(samples.values(k), noiseVar);
    const float measured = residualNoise(samples, fits, 6);
    if (measured > 0) {
        noiseVar = std::clamp(measured, 0.04f, 2.0f);
        for (int k = 0; k < 64; ++k) fits[std::size_t(k)] = fitStep(samples.values(k), noiseVar);
    }
    if (measuredNoise) *measuredNoise = noiseVar;
    return fits;
}

double explainedBits(const std::array<StepFit, 64>& fits, std::int64_t blocks) {
    if (blocks <= 0) return 0;
    double bits = 0;
    for (int k = 1; k < 64; ++k) {
        const StepFit& f = fits[std::size_t(k)];
        if (f.step > 1 && measured(f)) bits += double(f.sure) * f.count * std::log2(double(f.step));
    }
    return bits / double(blocks);
}

}  // namespace kl
