#include "stages/blockgroups.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stages/fidelity.h"

namespace kl {

namespace {

constexpr int kMaxGroup = 16;
// Reference rows whose distances are made together, one offset at a time.
constexpr int kBandReferences = 16;

// 0, the positions whose origin + p is a multiple of step, and last.
void positions(int last, int step, int origin, std::vector<int>& out) {
    out.clear();
    out.push_back(0);
    for (int p = ((-origin) % step + step) % step; p < last; p += step)
        if (p > 0) out.push_back(p);
    if (last > 0) out.push_back(last);
}

}  // namespace

void BlockGroups::run(const BlockGroupSettings& s, float* plane, std::int64_t stride, const float* decoded, int w,
                      int h, int originX, int originY, const BlockFactors& factor,
                      const std::array<float, 64>& thresholds, float weightPower) {
    if (w < 8 || h < 8 || !(s.mix > 0.0f)) return;
    const int size = std::clamp(s.size, 1, kMaxGroup);
    const int reach = std::max(0, s.radius);
    const float power = 1.0f + s.steepness * (weightPower - 1.0f);
    positions(w - 8, std::max(1, s.step), originX, xs_);
    positions(h - 8, std::max(1, s.step), originY, ys_);
    // The groups' sums are kept for a window of rows that moves down with
    // the bands: a band's blocks start at most `reach` rows above its first
    // reference, and rows above the next band's reach are complete and
    // blended at once. The next bands neither match on nor add to them.
    int windowRows = 0;
    for (std::size_t b0 = 0; b0 < ys_.size(); b0 += kBandReferences) {
        const std::size_t b1 = std::min(ys_.size(), b0 + kBandReferences);
        const int lo = std::max(0, ys_[b0] - reach), hi = std::min(h, ys_[b1 - 1] + 8 + reach);
        windowRows = std::max(windowRows, hi - lo);
    }
    const std::size_t row = std::size_t(w);
    acc_.assign(std::size_t(windowRows) * row, 0.0f);
    weight_.assign(std::size_t(windowRows) * row, 0.0f);
    int windowTop = 0;
    const float keep = 1.0f - s.mix;
    const int nx = int(xs_.size());
    diff_.resize(std::size_t(w) + 8);
    hit_.resize(std::size_t(nx));
    sums_.resize(std::size_t(w));
    const float far = std::numeric_limits<float>::infinity();
    offsets_.clear();
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) offsets_.push_back({dy, dx});
    std::stable_sort(offsets_.begin(), offsets_.end(), [](const auto& a, const auto& b) {
        return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
    });

    for (std::size_t b0 = 0; b0 < ys_.size(); b0 += kBandReferences) {
        const std::size_t b1 = std::min(ys_.size(), b0 + kBandReferences);
        const int top = ys_[b0], rows = ys_[b1 - 1] + 8 - top;
        rowSums_.resize(std::size_t(rows) * std::size_t(w));
        const std::size_t slots = (b1 - b0) * std::size_t(nx) * std::size_t(size);
        bestDistance_.assign(slots, far);
        bestAt_.assign(slots, -1);
        worst_.assign((b1 - b0) * std::size_t(nx), far);

        // The distance of every block to the one an offset away, as the sum
        // of squared differences of the first estimate over 8 x 8 pixels;
        // each reference keeps its nearest, and of equal distances the block
        // that starts first in the plane. The near offsets go first: they
        // are most often the nearest, so later ones seldom get in.
        for (const auto& [dy, dx] : offsets_) {
            const int x0 = std::max(0, -dx), x1 = std::min(w - 8, w - 8 - dx);
            if (x0 > x1) continue;
            const int len = x1 - x0 + 1;
            const int y0 = std::max(top, -dy), y1 = std::min(top + rows - 1, h - 1 - dy);
            for (int y = y0; y <= y1; ++y)
                ops_.squareSums8(plane + std::int64_t(y) * stride + x0,
                                 plane + std::int64_t(y + dy) * stride + x0 + dx, diff_.data(),
                                 rowSums_.data() + std::size_t(y - top) * std::size_t(w), len);
            const int c0 = int(std::lower_bound(xs_.begin(), xs_.end(), x0) - xs_.begin());
            const int c1 = int(std::upper_bound(xs_.begin(), xs_.end(), x1) - xs_.begin());
            for (std::size_t j = b0; j < b1; ++j) {
                const int ry = ys_[j];
                if (ry + dy < 0 || ry + dy > h - 8) continue;
                const float* r = rowSums_.data() + std::size_t(ry - top) * std::size_t(w);
                const float* sum = sums_.data();
                ops_.sumRows8(r, w, sums_.data(), len);
                float* worst = worst_.data() + (j - b0) * std::size_t(nx);
                // Most offsets improve few references: collect those
                // without a branch, then insert only them.
                int hits = 0;
                for (int c = c0; c < c1; ++c) {
                    hit_[std::size_t(hits)] = c;
                    hits += sum[xs_[c] - x0] <= worst[c];
                }
                for (int t = 0; t < hits; ++t) {
                    const int c = hit_[std::size_t(t)];
                    const float dist = sum[xs_[c] - x0];
                    const std::int64_t at = std::int64_t(ry + dy) * w + xs_[c] + dx;
                    const std::size_t slot = ((j - b0) * std::size_t(nx) + std::size_t(c)) * std::size_t(size);
                    float* bd = bestDistance_.data() + slot;
                    std::int64_t* ba = bestAt_.data() + slot;
                    const auto nearer = [&](int i) { return dist < bd[i] || (dist == bd[i] && at < ba[i]); };
                    if (!nearer(size - 1)) continue;
                    int i = size - 1;
                    for (; i > 0 && nearer(i - 1); --i) {
                        bd[i] = bd[i - 1];
                        ba[i] = ba[i - 1];
                    }
                    bd[i] = dist;
                    ba[i] = at;
                    worst[c] = bd[size - 1];
                }
            }
        }

        // The band's groups, shrunk and added where their blocks came from.
        const float* fwd = dctBasis(false);
        const float* inv = dctBasis(true);
        float blocks[kMaxGroup][64], coef[kMaxGroup][64], limit[64];
        for (std::size_t j = b0; j < b1; ++j)
            for (int c = 0; c < nx; ++c) {
                const std::int64_t* ba =
                    bestAt_.data() + ((j - b0) * std::size_t(nx) + std::size_t(c)) * std::size_t(size);
                int found = 0;
                while (found < size && ba[found] >= 0) ++found;
                int k = 1;
                while (2 * k <= found) k *= 2;
                if (found == 0) continue;
                const int rx = xs_[c], ry = ys_[j];
                // The factor's mean over the reference block: the grid
                // blocks it overlaps, by the pixels it has in each.
                const int splitX = 8 - ((rx - factor.phaseX + 8) % 8), splitY = 8 - ((ry - factor.phaseY + 8) % 8);
                float f = 0.0f;
                for (int cy = 0; cy < 2; ++cy)
                    for (int cx = 0; cx < 2; ++cx) {
                        const int nxp = cx ? 8 - splitX : splitX, nyp = cy ? 8 - splitY : splitY;
                        if (nxp > 0 && nyp > 0) f += factor.at(rx + cx * splitX, ry + cy * splitY) * float(nxp * nyp);
                    }
                f *= s.threshold / 64.0f;
                for (int q = 0; q < 64; ++q) limit[q] = thresholds[std::size_t(q)] * f;
                for (int g = 0; g < k; ++g)
                    for (int yy = 0; yy < 8; ++yy) {
                        const float* __restrict src = decoded + ba[g] + std::int64_t(yy) * w;
                        for (int xx = 0; xx < 8; ++xx) blocks[g][8 * yy + xx] = src[xx];
                    }
                ops_.block2d(fwd, blocks[0], coef[0], k);
                const float wgt = std::pow(float(ops_.shrinkGroup(coef[0], k, limit)), -power);
                ops_.block2d(inv, coef[0], blocks[0], k);
                std::int64_t inWindow[kMaxGroup];
                for (int g = 0; g < k; ++g) inWindow[g] = ba[g] - std::int64_t(windowTop) * w;
                ops_.addBlocks(blocks[0], inWindow, k, wgt, acc_.data(), weight_.data(), w);
            }

        // The rows no later band reaches: blended, and the window moved on.
        const int done = b1 < ys_.size() ? std::max(0, ys_[b1] - reach) : h;
        if (done <= windowTop) continue;
        for (int y = windowTop; y < done; ++y) {
            float* p = plane + std::int64_t(y) * stride;
            const float* a = acc_.data() + std::size_t(y - windowTop) * row;
            const float* wt = weight_.data() + std::size_t(y - windowTop) * row;
            for (int x = 0; x < w; ++x)
                if (wt[x] > 0.0f) p[x] = s.mix * (a[x] / wt[x]) + keep * p[x];
        }
        const std::size_t shift = std::size_t(done - windowTop) * row;
        if (shift < acc_.size()) {
            std::copy(acc_.begin() + std::ptrdiff_t(shift), acc_.end(), acc_.begin());
            std::copy(weight_.begin() + std::ptrdiff_t(shift), weight_.end(), weight_.begin());
            std::fill(acc_.end() - std::ptrdiff_t(shift), acc_.end(), 0.0f);
            std::fill(weight_.end() - std::ptrdiff_t(shift), weight_.end(), 0.0f);
        } else {
            std::fill(acc_.begin(), acc_.end(), 0.0f);
            std::fill(weight_.begin(), weight_.end(), 0.0f);
        }
        windowTop = done;
    }
}

}  // namespace kl
