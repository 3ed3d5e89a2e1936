#include "stages/trainedfilter.h"

#include <algorithm>
#include <cmath>

namespace kl {

namespace {

#include "stages/trainedfilter_weights.inc"

constexpr int kSide = 2 * kRadius + 1;
constexpr int kTaps = kSide * kSide;  // the neighbourhood less the pixel, row by row
constexpr int kClasses = kAngles * 3 * 2 * 16;
static_assert(kAngles == 8, "the angle's classes are the octants of its double");
static_assert(kRadius >= 1 && kSide <= 8, "the neighbourhood's rows are read as eight samples");
static_assert(sizeof(kWeights) == sizeof(float) * kBanks * kClasses * kTaps, "weights of another layout");

// The filters for a table: those of the two trained tables around its
// mean, blended by the logarithm of the means, times `amount`; each class's
// as kSide rows of eight (the last 8 - kSide zero).
void blend(double mean, float amount, std::vector<float>& out) {
    const double m = std::log(mean);
    int lo = 0;
    while (lo + 1 < kBanks - 1 && m > std::log(double(kBankMean[lo + 1]))) ++lo;
    const int hi = std::min(lo + 1, kBanks - 1);
    const double a = std::log(double(kBankMean[lo])), b = std::log(double(kBankMean[hi]));
    const float t = hi == lo ? 0.0f : float(std::clamp((m - a) / (b - a), 0.0, 1.0));
    out.assign(std::size_t(kClasses) * kSide * 8, 0.0f);
    for (int c = 0; c < kClasses; ++c)
        for (int k = 0; k < kTaps; ++k)
            out[(std::size_t(c) * kSide + std::size_t(k / kSide)) * 8 + std::size_t(k % kSide)] =
                amount * ((1 - t) * kWeights[lo][c][k] + t * kWeights[hi][c][k]);
}

// The products of a row's central differences across (gx) and down (gy).
void gradientProducts(const float* __restrict up, const float* __restrict mid, const float* __restrict down,
                      float* __restrict xx, float* __restrict xy, float* __restrict yy, int w) {
    for (int x = 0; x < w; ++x) {
        const float gx = 0.5f * (mid[x + 1] - mid[x - 1]), gy = 0.5f * (down[x] - up[x]);
        xx[x] = gx * gx;
        xy[x] = gx * gy;
        yy[x] = gy * gy;
    }
}

// A row's classes from its structure tensor (three rows of w: xx, xy, yy)
// and the distances from the blocks' edges.
void classRow(const float* __restrict tensor, const int* __restrict blockX, int blockY, int w,
              int* __restrict cls) {
    const float strong0 = kStrengthEdges[0] * kStrengthEdges[0], strong1 = kStrengthEdges[1] * kStrengthEdges[1];
    const float clear = (1 + kCoherenceEdge) * (1 + kCoherenceEdge) / ((1 - kCoherenceEdge) * (1 - kCoherenceEdge));
    for (int x = 0; x < w; ++x) {
        const float a = tensor[x], b = tensor[w + x], d = tensor[2 * w + x];
        const float u = a - d, v = 2 * b;
        const float disc = std::sqrt(0.25f * u * u + b * b), half = 0.5f * (a + d);
        const float l1 = half + disc, l2 = half - disc > 0.0f ? half - disc : 0.0f;
        // The octant: the lower half turned onto the upper, its left
        // quarter onto the right, then which half of that quarter.
        const int lower = v < 0.0f;
        const float u1 = lower ? -u : u, v1 = lower ? -v : v;
        const int left = u1 < 0.0f;
        const float u2 = left ? v1 : u1, v2 = left ? -u1 : v1;
        const int octant = 4 * lower + 2 * left + (v2 >= u2 ? 1 : 0);
        const int strength = (l1 >= strong0 ? 1 : 0) + (l1 >= strong1 ? 1 : 0);
        const int coherent = l1 > clear * l2 ? 1 : 0;
        cls[x] = (((octant * 3 + strength) * 2 + coherent) * 4 + blockX[x]) * 4 + blockY;
    }
}

}  // namespace

void TrainedFilter::run(const TrainedFilterSettings& s, float* plane, std::int64_t stride, int w, int h) {
    if (w <= 0 || h <= 0 || s.amount <= 0.0f || s.tableMean <= 0.0) return;
    blend(s.tableMean, s.amount, weights_);

    // The plane's rows with kRadius samples of their edges repeated each
    // side (and the rows of eight reach 8 - kSide further right), kept for a
    // window of kRing rows: each row is copied before its own correction,
    // and the filter reads the copies, so no row's correction sees another's.
    // Rows outside the plane are its edge rows.
    constexpr int kRing = 8;
    constexpr int kWindow = 2 * kTensorRadius + 1;
    static_assert(kRing >= kRadius + kTensorRadius + 2, "rows the window must hold");
    const int pw = w + 2 * kRadius + (8 - kSide);
    ring_.resize(std::size_t(kRing) * std::size_t(pw));
    auto ringRow = [&](int y) {
        return ring_.data() + std::size_t(std::clamp(y, 0, h - 1) % kRing) * std::size_t(pw) + kRadius;
    };
    auto copyRow = [&](int y) {
        const float* r = plane + std::int64_t(y) * stride;
        float* o = ringRow(y) - kRadius;
        std::fill_n(o, kRadius, r[0]);
        std::copy_n(r, w, o + kRadius);
        std::fill_n(o + kRadius + w, pw - kRadius - w, r[w - 1]);
    };
    // The structure tensor: the products of the central differences,
    // summed along each row over the window (the ends repeated), ...
    rowSums_.resize(std::size_t(kRing) * 3 * std::size_t(w));
    products_.resize(3 * std::size_t(w + 2 * kTensorRadius));
    auto rowSums = [&](int c, int y) {
        return rowSums_.data() + (std::size_t(std::clamp(y, 0, h - 1) % kRing) * 3 + std::size_t(c)) * std::size_t(w);
    };
    auto sumRow = [&](int y) {
        float* p[3];
        for (int c = 0; c < 3; ++c) p[c] = products_.data() + std::size_t(c) * std::size_t(w + 2 * kTensorRadius);
        gradientProducts(ringRow(y - 1), ringRow(y), ringRow(y + 1), p[0] + kTensorRadius,
                         p[1] + kTensorRadius, p[2] + kTensorRadius, w);
        for (int c = 0; c < 3; ++c) {
            std::fill_n(p[c], kTensorRadius, p[c][kTensorRadius]);
            std::fill_n(p[c] + kTensorRadius + w, kTensorRadius, p[c][kTensorRadius + w - 1]);
            float* o = rowSums(c, y);
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                for (int d = 0; d < kWindow; ++d) sum += p[c][x + d];
                o[x] = sum;
            }
        }
    };
    // ... then down the columns, averaged; and from it each pixel's class:
    // the octant of the doubled angle of the main direction, the strength
    // (the larger eigenvalue's root) against two edges, whether the
    // direction is clear (the roots' difference against their sum), and the
    // pixel's distance from its block's edges across and down (0..3).
    class_.resize(std::size_t(w));
    tensor_.resize(3 * std::size_t(w));
    blockX_.resize(std::size_t(w));
    for (int x = 0; x < w; ++x) {
        const int b = ((x - s.phaseX) % 8 + 8) % 8;
        blockX_[std::size_t(x)] = std::min(b, 7 - b);
    }
    constexpr float area = float(kWindow * kWindow);
    dot_.resize(std::size_t(w));
    int copied = -1, summed = -1;
    for (int y = 0; y < h; ++y) {
        while (copied < std::min(y + kTensorRadius + 1, h - 1)) copyRow(++copied);
        while (summed < std::min(y + kTensorRadius, h - 1)) sumRow(++summed);
        for (int c = 0; c < 3; ++c) {
            float* o = tensor_.data() + std::size_t(c) * std::size_t(w);
            std::fill_n(o, w, 0.0f);
            for (int d = -kTensorRadius; d <= kTensorRadius; ++d) {
                const float* r = rowSums(c, y + d);
                for (int x = 0; x < w; ++x) o[x] += r[x];
            }
            for (int x = 0; x < w; ++x) o[x] /= area;
        }
        const int b = ((y - s.phaseY) % 8 + 8) % 8, blockY = std::min(b, 7 - b);
        classRow(tensor_.data(), blockX_.data(), blockY, w, class_.data());

        // The correction.
        const float* rows[kSide];
        for (int dy = 0; dy < kSide; ++dy) rows[dy] = ringRow(y + dy - kRadius) - kRadius;
        ops_.classDot8(weights_.data(), kSide, class_.data(), rows, ringRow(y), dot_.data(), w);
        float* o = plane + std::int64_t(y) * stride;
        for (int x = 0; x < w; ++x) o[x] += dot_[std::size_t(x)];
    }
}

}  // namespace kl
