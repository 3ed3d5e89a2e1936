#include "jpeg/estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg/jpegdirect.h"
#include "klimosvel40.h"

namespace kl {

namespace {

// Coefficient magnitudes are counted in bins of a quarter, up to 1100
// (beyond any 8-bit block's DCT).
constexpr int kBinsPerUnit = 4;
constexpr int kBins = 1100 * kBinsPerUnit;
// Magnitudes below 1.5 are left out: every table fits a zero coefficient.
constexpr int kFirstBin = 6;
// How far from a multiple of the step a coefficient still counts (a
// Gaussian of 0.5 in coefficient units, cut at 1.5).
constexpr int kWindow = 6;
// Below this share of the best possible fit there is no JPEG grid.
constexpr float kMinConfidence = 0.1f;
// Fewer coefficients off zero than this say nothing.
constexpr std::int64_t kMinCoefficients = 64;
// Candidate phases tried in each direction, and the blocks sampled for each
// pair.
constexpr int kCandidates = 2;
constexpr std::int64_t kSampleBlocks = 1024;
// Blocks counted at most for the quality (about half a megapixel, evenly
// spread over the rows of blocks).
constexpr std::int64_t kCountedBlocks = 8192;

struct LayoutInfo {
    int channels;  // samples a pixel
    int bytes;     // bytes a sample
};

bool layoutOf(int pixelType, LayoutInfo* info) {
    switch (pixelType) {
    case PixRGB8: *info = {3, 1}; return true;
    case PixRGB16: *info = {3, 2}; return true;
    case PixRGBX8: *info = {4, 1}; return true;
    case PixRGBX16: *info = {4, 2}; return true;
    case PixGray8: *info = {1, 1}; return true;
    case PixGray16: *info = {1, 2}; return true;
    default: return false;
    }
}

// The source pixels, read a row of luma at a time: in 64ths on the 0..255
// scale, less 128 (so -8192..8128). Only a few rows are held at once.
struct Source {
    LayoutInfo layout;
    const std::uint8_t* pixels;
    std::int64_t stride;
    int width, height;

    // The weights of libjpeg's conversion, in 16 fraction bits; a fixed
    // pixel size lets the compiler vectorise the loop.
    template <int C>
    static void rgbRow(const std::uint8_t* row, int w, std::int16_t* out) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * C;
            out[x] = std::int16_t(((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 512) >> 10) - 8192);
        }
    }

    void lumaRow(int y, std::int16_t* out) const {
        const std::uint8_t* row = pixels + y * stride;
        const int w = width, c = layout.channels;
        if (layout.bytes == 1 && c == 1) {
            for (int x = 0; x < w; ++x) out[x] = std::int16_t(row[x] * 64 - 8192);
        } else if (layout.bytes == 1) {
            if (c == 3)
                rgbRow<3>(row, w, out);
            else
                rgbRow<4>(row, w, out);
        } else {
            const auto* r = reinterpret_cast<const std::uint16_t*>(row);
            constexpr float s = 255.0f * 64.0f / 32768.0f;
            for (int x = 0; x < w; ++x) {
                const std::uint16_t* p = r + x * c;
                const float v = c == 1 ? s * p[0] : (0.299f * s) * p[0] + (0.587f * s) * p[1] + (0.114f * s) * p[2];
                out[x] = std::int16_t(std::lround(std::min(v, 16320.0f)) - 8192);
            }
        }
    }
};
constexpr float kLumaUnit = 1.0f / 64.0f;

// The orthonormal 8-point DCT basis, transposed: basis[x][u].
struct DctBasis {
    float t[8][8];
    DctBasis() {
        const double pi = std::acos(-1.0);
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                t[x][u] = float((u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16));
    }
};

// 2-D DCT of one block (rows of 8).
void dct8x8(const DctBasis& b, const float in[64], float out[64]) {
    float tmp[64];
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {};
        for (int x = 0; x < 8; ++x) {
            const float v = in[8 * y + x];
            for (int u = 0; u < 8; ++u) acc[u] += v * b.t[x][u];
        }
        std::memcpy(tmp + 8 * y, acc, sizeof acc);
    }
    for (int v = 0; v < 8; ++v) {
        float acc[8] = {};
        for (int y = 0; y < 8; ++y) {
            const float c = b.t[y][v];
            for (int u = 0; u < 8; ++u) acc[u] += c * tmp[8 * y + u];
        }
        std::memcpy(out + 8 * v, acc, sizeof acc);
    }
}

// Steps between neighbours summed by column and by row phase (the step
// into column x counts for x mod 8). Steps are cut at 8 levels, so the
// small block steps of flat areas weigh as much as content edges.
void phaseSums(const Source& src, double colSum[8], double rowSum[8]) {
    constexpr int kCut = 8 * 64;
    const int w = src.width, h = src.height;
    std::vector<std::int32_t> step(std::size_t(w) + 8, 0);
    std::vector<std::int16_t> rows(std::size_t(w) * 2);
    for (int y = 0; y < h; ++y) {
        std::int16_t* cur = rows.data() + std::size_t(y & 1) * w;
        src.lumaRow(y, cur);
        for (int x = 1; x < w; ++x) step[x] = std::min(std::abs(cur[x] - cur[x - 1]), kCut);
        std::int32_t acc[8] = {};
        for (int x = 0; x + 8 <= w; x += 8)
            for (int j = 0; j < 8; ++j) acc[j] += step[x + j];
        for (int x = w / 8 * 8; x < w; ++x) acc[x & 7] += step[x];
        for (int j = 0; j < 8; ++j) colSum[j] += acc[j];
        if (y > 0) {
            const std::int16_t* prev = rows.data() + std::size_t((y + 1) & 1) * w;
            std::int64_t sum = 0;
            for (int x0 = 0; x0 < w; x0 += 4096) {
                std::int32_t part = 0;  // at most 4096 steps of 512
                for (int x = x0; x < std::min(w, x0 + 4096); ++x) part += std::min(std::abs(cur[x] - prev[x]), kCut);
                sum += part;
            }
            rowSum[y & 7] += double(sum);
        }
    }
}

// The phases ordered by their sums, largest first.
std::array<int, 8> ranked(const double sum[8]) {
    std::array<int, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sum[a] > sum[b]; });
    return order;
}

// Coefficient histograms of the blocks on the grid, one per frequency, from
// every rowStep-th row of blocks.
void countCoefficients(const Source& src, int px, int py, int rowStep, std::vector<std::uint32_t>& hist) {
    const DctBasis basis;
    const int w = src.width;
    const int blocksX = (w - px) / 8, blocksY = (src.height - py) / 8;
    std::vector<std::int16_t> strip(std::size_t(w) * 8);
    float block[64], coef[64];
    for (int by = 0; by < blocksY; by += rowStep) {
        for (int r = 0; r < 8; ++r) src.lumaRow(py + 8 * by + r, strip.data() + std::size_t(r) * w);
        const std::int16_t* top = strip.data() + px;
        for (int bx = 0; bx < blocksX; ++bx) {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) block[8 * r + c] = float(top[std::size_t(r) * w + 8 * bx + c]) * kLumaUnit;
            dct8x8(basis, block, coef);
            int bins[64];
            for (int k = 0; k < 64; ++k)
                bins[k] = int(std::min(std::fabs(coef[k]) * kBinsPerUnit + 0.5f, float(kBins - 1)));
            for (int k = 0; k < 64; ++k) ++hist[std::size_t(k) * kBins + bins[k]];
        }
    }
}

// How well one frequency's coefficients sit on multiples of a step.
class LatticeFit {
public:
    explicit LatticeFit(const std::vector<std::uint32_t>& hist) : hist_(hist) {
        for (int d = 0; d <= kWindow; ++d) {
            const double r = double(d) / kBinsPerUnit;
            weight_[d] = std::exp(-r * r / (2 * 0.5 * 0.5));
        }
        for (int k = 0; k < 64; ++k) {
            const std::uint32_t* h = hist.data() + std::size_t(k) * kBins;
            std::int64_t n = 0;
            int last = 0;
            for (int b = kFirstBin; b < kBins; ++b)
                if (h[b]) {
                    n += h[b];
                    last = b;
                }
            count_[k] = n;
            lastBin_[k] = last;
        }
        std::fill(&memo_[0][0], &memo_[0][0] + 64 * 256, -1e300);
    }

    std::int64_t count(int k) const { return count_[k]; }

    // The fit above what coefficients spread evenly would give, and the most
    // it can be (every coefficient on a multiple).
    double score(int k, int step) {
        double& m = memo_[k][step];
        if (m > -1e299) return m;
        const int window = std::min(kWindow, 2 * step - 1);
        const int period = kBinsPerUnit * step;
        const std::uint32_t* h = hist_.data() + std::size_t(k) * kBins;
        double sum = 0;
        for (int c = period; c - window <= lastBin_[k]; c += period)
            for (int d = -window; d <= window; ++d) {
                const int b = c + d;
                if (b >= kFirstBin && b < kBins) sum += h[b] * weight_[d < 0 ? -d : d];
            }
        return m = sum - baseline(step) * double(count_[k]);
    }
    double best(int k, int step) const { return (1.0 - baseline(step)) * double(count_[k]); }

private:
    double baseline(int step) const {
        const int window = std::min(kWindow, 2 * step - 1);
        double s = weight_[0];
        for (int d = 1; d <= window; ++d) s += 2 * weight_[d];
        return s / (kBinsPerUnit * step);
    }

    const std::vector<std::uint32_t>& hist_;
    double weight_[kWindow + 1];
    std::int64_t count_[64];
    int lastBin_[64];
    double memo_[64][256];
};

struct TableMatch {
    int quality = 0;
    double confidence = 0;        // the fit as a share of the best possible
    std::int64_t coefficients = 0;  // counted off zero
};

// The standard quality whose luminance steps the histograms fit best.
// Luminance steps of the standard tables, index quality - 1.
using StandardSteps = std::array<std::array<std::uint16_t, 64>, 100>;

StandardSteps standardSteps() {
    StandardSteps steps;
    jpegdirect::QuantTable tables[2];
    for (int q = 1; q <= 100; ++q) {
        jpegdirect::buildQuantTables(q, tables);
        std::copy(tables[0].q, tables[0].q + 64, steps[q - 1].begin());
    }
    return steps;
}

TableMatch matchTables(const std::vector<std::uint32_t>& hist, const StandardSteps& steps) {
    TableMatch m;
    auto fit = std::make_unique<LatticeFit>(hist);
    for (int k = 0; k < 64; ++k) m.coefficients += fit->count(k);
    if (m.coefficients == 0) return m;
    double bestScore = -1e300, bestNorm = 1;
    // From the top, so tables that are the same keep the higher quality.
    for (int q = 100; q >= 1; --q) {
        const auto& t = steps[q - 1];
        double s = 0, norm = 0;
        for (int k = 0; k < 64; ++k) {
            s += fit->score(k, t[k]);
            norm += fit->best(k, t[k]);
        }
        if (s > bestScore) {
            bestScore = s;
            bestNorm = norm;
            m.quality = q;
        }
    }
    m.confidence = std::clamp(bestNorm > 0 ? bestScore / bestNorm : 0.0, 0.0, 1.0);
    return m;
}

}  // namespace

JpegEstimate estimateJpegFromPixels(int pixelType, const void* pixels, std::int64_t stride, int width,
                                    int height) {
    JpegEstimate e;
    LayoutInfo l;
    if (!pixels || !layoutOf(pixelType, &l) || width < 16 || height < 16) return e;
    const Source src{l, static_cast<const std::uint8_t*>(pixels), stride, width, height};
    double colSum[8] = {}, rowSum[8] = {};
    phaseSums(src, colSum, rowSum);
    const StandardSteps steps = standardSteps();

    // The sums alone can be misled by content at high qualities: the three
    // strongest phases each way are tried on a sample of block rows, and the
    // one whose coefficients fit a table best is taken.
    const std::array<int, 8> xs = ranked(colSum), ys = ranked(rowSum);
    const int blockRows = (height - 7) / 8;
    const int sampleStep = std::max(1, int(std::int64_t(blockRows) * (width / 8) / kSampleBlocks));
    std::vector<std::uint32_t> hist(std::size_t(64) * kBins);
    TableMatch best;
    for (int i = 0; i < kCandidates; ++i)
        for (int j = 0; j < kCandidates; ++j) {
            std::fill(hist.begin(), hist.end(), 0u);
            countCoefficients(src, xs[i], ys[j], sampleStep, hist);
            const TableMatch m = matchTables(hist, steps);
            if (m.confidence > best.confidence) {
                best = m;
                e.phaseX = xs[i];
                e.phaseY = ys[j];
            }
        }
    const int finalStep = std::max(1, int(std::int64_t(blockRows) * (width / 8) / kCountedBlocks));
    if (finalStep < sampleStep) {
        std::fill(hist.begin(), hist.end(), 0u);
        countCoefficients(src, e.phaseX, e.phaseY, finalStep, hist);
        best = matchTables(hist, steps);
    }
    e.confidence = float(best.confidence);
    if (best.coefficients >= kMinCoefficients && e.confidence >= kMinConfidence) e.quality = best.quality;
    return e;
}

int jpegQualityFromTable(const std::uint16_t table[64]) {
    for (int k = 0; k < 64; ++k)
        if (table[k] == 0) return 0;
    int best = 0;
    double bestDistance = 1e300;
    const StandardSteps steps = standardSteps();
    for (int q = 100; q >= 1; --q) {
        double d = 0;
        for (int k = 0; k < 64; ++k) d += std::fabs(std::log(double(steps[q - 1][k]) / table[k]));
        if (d < bestDistance) {
            bestDistance = d;
            best = q;
        }
    }
    return best;
}

}  // namespace kl
