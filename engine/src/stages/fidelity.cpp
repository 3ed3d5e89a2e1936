#include "stages/fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kl {

namespace {

constexpr float kDetailFactor = 0.33f;
constexpr float kFlatFactor = 0.6f;
// The result is kept in the middle of each coefficient's bin, not all of
// it: where the thresholds pull a coefficient to its bin's edge they have
// mostly taken detail with the noise, and stopping short of the edge keeps
// more of it (measured on photographs for every table shape; the stronger
// threshold in coded blocks goes with it).
constexpr float kBinShare = 0.6f;
// A grid block whose AC coefficients all stay under this share of their
// step was coded flat (decoded pixels carry only rounding noise there).
constexpr float kFlatShare = 0.5f;
// Iterations that undo the decoder's upsampling followed by averaging
// (a [1 6 1] / 8 filter per subsampled direction; each halves the error).
constexpr int kUnsampleIterations = 4;
// Pixel mode's bins: the least step of the DC and of the AC, and how sure
// the estimate of a step must be.
constexpr int kLeastDcBins = 16;
constexpr int kLeastAcBins = 4;
constexpr int kSureBins = 50;
// The strength of a table at strength 1: (kScaleMean / G)^kScaleMeanPower
// times (kScaleShape L / G)^kScaleShapePower, G the geometric mean of its
// steps and L that of its lowest six frequencies (standard tables have
// G / L of about kScaleShape).
constexpr double kScaleMean = 70.0;
constexpr double kScaleMeanPower = 0.3;
constexpr double kScaleShape = 3.7;
constexpr double kScaleShapePower = 0.1;
// The chroma's scale does not follow the table's coarseness, only its shape
// (kChromaShapePower), and subsampled chroma takes kChromaSubsampled of it.
constexpr double kChromaShapePower = 0.25;
constexpr double kChromaSubsampled = 0.7;
// A block's weight in the shift average is kept^-p, kept how many of its
// coefficients pass the thresholds: p is kWeightPower for tables whose L / G
// is kWeightShape or less (the standard ones), 1 from kWeightFlatShape on
// (one step for all frequencies, or high ones nearly as fine as the low),
// and linear in L / G between the two.
constexpr double kWeightPower = 1.5;
constexpr double kWeightShape = 0.35;
constexpr double kWeightFlatShape = 0.5;

// The orthonormal 8-point DCT: basis[u][j], and its transpose.
struct Basis {
    float fwd[64], inv[64];
    Basis() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int j = 0; j < 8; ++j) {
                const double c = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * j + 1) * u * pi / 16);
                fwd[8 * u + j] = float(c);
                inv[8 * j + u] = float(c);
            }
    }
};
const Basis& basis() {
    static const Basis b;
    return b;
}

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int mod8(int a) { return ((a % 8) + 8) % 8; }

// Means of SX x SY pixels for samples k in [lo, hi) of a chroma row, the
// pixels of sample k starting at column base + SX k of `rows` (SY of them),
// all inside the rows: summed from 0 row by row as the general case does.
template <int SX, int SY>
void boxMeans(const float* const* rows, int base, int lo, int hi, float* out) {
    for (int k = lo; k < hi; ++k) {
        const int x0 = base + SX * k;
        float a = 0;
        for (int j = 0; j < SY; ++j)
            for (int i = 0; i < SX; ++i) a += rows[j][x0 + i];
        out[k] = a / float(SX * SY);
    }
}

// Output rows of the shift average that a band holds (a multiple of 8).
constexpr int kBand = 32;

// The block at x0, y0 of a w x h plane (rows `stride` apart), coordinates
// clamped into it.
void readBlock(const float* p, std::int64_t stride, int w, int h, int x0, int y0, float out[64]) {
    for (int y = 0; y < 8; ++y) {
        const float* r = p + std::int64_t(std::clamp(y0 + y, 0, h - 1)) * stride;
        for (int x = 0; x < 8; ++x) out[8 * y + x] = r[std::clamp(x0 + x, 0, w - 1)];
    }
}

// The file's coefficients of grid block i, j of a plane, or null.
const std::int16_t* fileBlock(const FidelityComponent* file, const FidelityGrid& grid, int i, int j) {
    const int bx = grid.blockX0 + i, by = grid.blockY0 + j;
    if (!file || !file->coefficients || bx < 0 || by < 0 || bx >= file->blocksWide || by >= file->blocksHigh)
        return nullptr;
    return file->coefficients + (std::int64_t(by) * file->blocksWide + bx) * 64;
}

}  // namespace

const float* dctBasis(bool inverse) { return inverse ? basis().inv : basis().fwd; }

void projectOntoBins(float* plane, std::int64_t stride, int w, int h, const FidelityGrid& grid,
                     const FidelityComponent* file, const float* reference, const std::array<std::uint16_t, 64>& bins,
                     float share, const vec::Ops& ops) {
    const Basis& b = basis();
    float block[64], coef[64];
    const int cols = (w - grid.phaseX) / 8;
    const float half = 0.5f * share;
    for (int j = 0; grid.phaseY + 8 * j + 8 <= h; ++j)
        for (int i = 0; grid.phaseX + 8 * i + 8 <= w; ++i) {
            const std::int16_t* c = file ? fileBlock(file, grid, i, j) : nullptr;
            const float* ref = reference ? reference + (std::int64_t(j) * cols + i) * 64 : nullptr;
            if (!c && !ref) continue;
            const int x0 = grid.phaseX + 8 * i, y0 = grid.phaseY + 8 * j;
            readBlock(plane, stride, w, h, x0, y0, block);
            ops.block2d(b.fwd, block, coef, 1);
            bool changed = false;
            for (int k = 0; k < 64; ++k) {
                float q = float(bins[std::size_t(k)]), n;
                if (c) {
                    const float own = float(file->table[std::size_t(k)]);
                    if (q == 0 || q == own) {
                        q = own;
                        n = float(c[k]);
                    } else {
                        n = std::round(float(c[k]) * own / q);
                    }
                } else {
                    if (q == 0) continue;
                    n = std::round(ref[k] / q);
                }
                const float v = std::clamp(coef[k], (n - half) * q, (n + half) * q);
                changed |= v != coef[k];
                coef[k] = v;
            }
            if (!changed) continue;
            ops.block2d(b.inv, coef, block, 1);
            for (int y = 0; y < 8; ++y) std::copy_n(block + 8 * y, 8, plane + std::int64_t(y0 + y) * stride + x0);
        }
}

std::array<std::uint16_t, 64> pixelBins(const std::uint16_t steps[64], const std::uint8_t sure[64], bool chroma) {
    // The rounding of a smooth block's pixels falls on its DC (up to 4 either
    // way), less on the AC; undoing the chroma's upsampling adds to it.
    std::array<std::uint16_t, 64> bins{};
    for (int k = 0; k < 64; ++k) {
        const int least = (k == 0 ? kLeastDcBins : kLeastAcBins) * (chroma ? 2 : 1);
        if (sure[k] >= kSureBins && steps[k] >= least) bins[std::size_t(k)] = steps[k];
    }
    return bins;
}

// The geometric means of a table's steps: of all 64 (G) and of its six
// lowest frequencies (L).
struct TableMeans {
    double all, low;
};
TableMeans tableMeans(const std::array<std::uint16_t, 64>& table) {
    double all = 0, low = 0;
    int lows = 0;
    for (int k = 0; k < 64; ++k) {
        const double l = std::log(double(std::max<std::uint16_t>(table[std::size_t(k)], 1)));
        all += l;
        if (k / 8 + k % 8 <= 2) {
            low += l;
            ++lows;
        }
    }
    return {std::exp(all / 64.0), std::exp(low / lows)};
}

FidelityScale fidelityScale(const std::array<std::uint16_t, 64>& luma, bool subsampled) {
    const TableMeans m = tableMeans(luma);
    const double shape = kScaleShape * (m.low / m.all);
    FidelityScale s;
    s.luma = float(
        std::clamp(std::pow(kScaleMean / m.all, kScaleMeanPower) * std::pow(shape, kScaleShapePower), 0.5, 2.5));
    s.chroma = float(std::clamp((subsampled ? kChromaSubsampled : 1.0) * std::pow(shape, kChromaShapePower), 0.3, 2.0));
    return s;
}

double aggregationPower(const std::array<std::uint16_t, 64>& table) {
    const TableMeans m = tableMeans(table);
    const double share =
        std::clamp((kWeightFlatShape - m.low / m.all) / (kWeightFlatShape - kWeightShape), 0.0, 1.0);
    return 1.0 + (kWeightPower - 1.0) * share;
}

std::array<float, 65> aggregationWeights(double power) {
    std::array<float, 65> w{};
    for (int n = 1; n <= 64; ++n) w[std::size_t(n)] = float(std::pow(double(n), -power));
    return w;
}

std::array<float, 64> fidelityThresholds(const std::array<std::uint16_t, 64>& table, float factor) {
    const double g = tableMeans(table).all;
    std::array<float, 64> t{};
    for (int k = 0; k < 64; ++k)
        t[k] = float(factor * std::pow(double(std::max<std::uint16_t>(table[k], 1)), 0.75) * std::pow(g, 0.25));
    return t;
}

void ShiftAverage::run(float* plane, std::int64_t stride, int w, int h, const BlockFactors& factor,
                       const std::array<float, 64>& thresholds, const std::array<float, 65>& weights) {
    const Basis& b = basis();
    // Eight samples of the edge repeated around the plane: every pixel then
    // lies in a block at each of the 64 offsets. Padded rows 8 .. h + 7 are
    // the plane's; a band holds the blocks starting on its rows and the rows
    // they cover (the first band also those starting above it).
    const int pw = w + 16;
    const std::size_t row = std::size_t(pw);
    const int held = kBand + 14;
    if (pw != pw_) {
        pw_ = pw;
        for (auto* v : {&rows_, &acc_, &pad_}) v->assign(std::size_t(held) * row, 0.0f);
        factorSums_.assign(std::size_t(8) * row, 0.0f);
        box_.assign(std::size_t(kBand + 7) * row, 0.0f);
        sum_.assign(std::size_t(kBand) * row, 0.0f);
        // The weights of the blocks starting on each row from seven rows
        // above the band to its end.
        blockWeight_.assign(std::size_t(kBand + 7) * row, 0.0f);
        // Per offset x: the sums of the seven blocks reaching 1..7 rows below
        // a band (28 rows).
        carrySum_.assign(std::size_t(8 * 28) * row, 0.0f);
        for (auto* v : {&factorRow_, &weightRow_}) v->assign(row, 0.0f);
    }
    // The DC is always kept.
    std::array<float, 64> limits = thresholds;
    limits[0] = -1.0f;
    // Row i below the band of the block at vertical offset oy (1..7).
    auto carryRow = [&](int ox, int oy, int i) {
        return carrySum_.data() + (std::size_t(28) * ox + std::size_t((oy - 1) * oy / 2 + i)) * row;
    };

    for (int top = 8; top < h + 8; top += kBand) {
        const int end = std::min(top + kBand, h + 8);
        const bool first = top == 8, last = end == h + 8;
        const int lo = first ? 1 : top;  // the band's first block row and held row
        const int rows = end + 7 - lo;
        // The mean threshold factor of the block starting at each position,
        // from its sums along x over the last eight rows.
        // Sums run in the order of x and of the rows, one term at a time.
        const int sums = pw - 7;
        for (int r = 0; r < rows; ++r) {
            const int y = std::clamp(lo + r - 8, 0, h - 1);
            float* f = factorRow_.data();
            const float* blockRow = &factor.value[std::size_t((y - factor.phaseY + 8) / 8) * std::size_t(factor.cols)];
            for (int x = 0; x < w;) {
                const int block = (x - factor.phaseX + 8) / 8, next = std::min(w, 8 * block + factor.phaseX);
                std::fill(f + 8 + x, f + 8 + next, blockRow[block]);
                x = next;
            }
            std::fill(f, f + 8, f[8]);
            std::fill(f + 8 + w, f + pw, f[8 + w - 1]);
            float* d = factorSums_.data() + std::size_t(r % 8) * row;
            std::fill_n(d, sums, 0.0f);
            for (int j = 0; j < 8; ++j) ops_.axpy1(1.0f, f + j, d, sums);
            if (r < 7) continue;
            float* m = box_.data() + std::size_t(r - 7) * row;
            std::fill_n(m, sums, 0.0f);
            for (int j = 0; j < 8; ++j) ops_.axpy1(1.0f, factorSums_.data() + std::size_t((r - 7 + j) % 8) * row, m, sums);
            for (int x = 0; x < sums; ++x) m[x] *= 1.0f / 64.0f;
        }
        std::fill_n(sum_.data(), std::size_t(end - top) * row, 0.0f);
        // A block's weight is the same on all its rows: it is summed once per
        // starting row, and each row's weight is that of the eight rows
        // starting blocks over it. Those above the band are the last band's.
        float* const blockWeight = blockWeight_.data();
        if (first)
            std::fill_n(blockWeight, std::size_t(kBand + 7) * row, 0.0f);
        else {
            std::copy_n(blockWeight + std::size_t(kBand) * row, 7 * row, blockWeight);
            std::fill_n(blockWeight + 7 * row, std::size_t(kBand) * row, 0.0f);
        }

        // The band's rows padded by 8 each side; the rows of the plane above
        // the band are already its output, but no block of this band reaches
        // them.
        for (int r = 0; r < rows; ++r) {
            const float* src = plane + std::int64_t(std::clamp(lo + r - 8, 0, h - 1)) * stride;
            float* d = pad_.data() + std::size_t(r) * row;
            std::fill(d, d + 8, src[0]);
            std::copy(src, src + w, d + 8);
            std::fill(d + 8 + w, d + pw, src[w - 1]);
        }
        for (int ox = 0; ox < 8; ++ox) {
            const int blocks = (pw - ox) / 8, len = 8 * blocks;
            // Row transforms of every run of 8 starting at ox, shared by the
            // eight vertical offsets; their inverse is summed in acc_ first.
            for (int r = 0; r < rows; ++r) {
                ops_.blockRows8(b.fwd, pad_.data() + std::size_t(r) * row + ox, rows_.data() + std::size_t(r) * row,
                                blocks, false);
                std::fill_n(acc_.data() + std::size_t(r) * row, len, 0.0f);
            }
            for (int oy = 0; oy < 8; ++oy) {
                for (int y0 = lo + mod8(oy - lo); y0 < end; y0 += 8) {
                    const std::size_t r0 = std::size_t(y0 - lo);
                    // A block's rows below the band wait for the next band:
                    // there they come after the blocks starting on them.
                    float* out[8];
                    for (int y = 0; y < 8; ++y) {
                        if (last || y0 + y < end) {
                            out[y] = acc_.data() + (r0 + std::size_t(y)) * row;
                        } else {
                            out[y] = carryRow(ox, oy, y0 + y - end);
                            std::fill_n(out[y], len, 0.0f);
                        }
                    }
                    // Sparser blocks count more.
                    ops_.shrinkBlocks(b.fwd, rows_.data() + r0 * row, pw, limits.data(), box_.data() + r0 * row + ox,
                                      weights.data(), out, blockWeight + std::size_t(y0 - top + 7) * row + ox, blocks);
                }
                // Row top + oy has had this band's blocks (offsets 0..oy): the
                // last band's follow, before this band stores its own.
                const int i = oy;
                if (!first && i < 7 && top + i < end)
                    for (int o = i + 1; o < 8; ++o)
                        ops_.axpy1(1.0f, carryRow(ox, o, i), acc_.data() + std::size_t(top + i - lo) * row, len);
            }
            for (int y = top; y < end; ++y)
                ops_.blockRows8(b.inv, acc_.data() + std::size_t(y - lo) * row,
                                sum_.data() + std::size_t(y - top) * row + ox, blocks, true);
        }
        for (int y = top; y < end; ++y) {
            const float* s = sum_.data() + std::size_t(y - top) * row + 8;
            float* wt = weightRow_.data();
            std::fill_n(wt, w, 0.0f);
            for (int j = 0; j < 8; ++j) ops_.axpy1(1.0f, blockWeight + std::size_t(y - top + j) * row + 8, wt, w);
            float* o = plane + std::int64_t(y - 8) * stride;
            for (int x = 0; x < w; ++x) o[x] = s[x] / wt[x];
        }
    }
}

void FidelityRestorer::restorePlane(float* plane, std::int64_t stride, int w, int h, const FidelityGrid& grid,
                                    const std::array<std::uint16_t, 64>& table,
                                    const std::array<std::uint16_t, 64>& bins, float scale,
                                    const FidelityComponent* file, const TileOrigin* groups) {
    const Basis& b = basis();
    // The threshold factor of each grid block: stronger in those the JPEG
    // coded without AC coefficients.
    BlockFactors& factor = factors_;
    factor.phaseX = grid.phaseX;
    factor.phaseY = grid.phaseY;
    factor.cols = (w - grid.phaseX + 7) / 8 + 1;
    factor.rows = (h - grid.phaseY + 7) / 8 + 1;
    factor.value.assign(std::size_t(factor.cols) * std::size_t(factor.rows), kDetailFactor);
    float block[64], coef[64];
    // Without a file, the bins are those of the coefficients the pixels
    // show now, before the average moves them.
    const bool ownBins = !file && std::any_of(bins.begin(), bins.end(), [](std::uint16_t v) { return v != 0; });
    const int cols = ownBins ? std::max((w - grid.phaseX) / 8, 0) : 0;
    const int rows = ownBins ? std::max((h - grid.phaseY) / 8, 0) : 0;
    if (ownBins) {
        reference_.resize(std::size_t(cols) * std::size_t(rows) * 64);
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
                readBlock(plane, stride, w, h, grid.phaseX + 8 * i, grid.phaseY + 8 * j, block);
                average_.ops().block2d(
                    b.fwd, block, reference_.data() + (std::size_t(j) * std::size_t(cols) + std::size_t(i)) * 64, 1);
            }
    }
    for (int j = -1; grid.phaseY + 8 * j < h; ++j)
        for (int i = -1; grid.phaseX + 8 * i < w; ++i) {
            const int x0 = grid.phaseX + 8 * i, y0 = grid.phaseY + 8 * j;
            bool flat = true;
            if (file) {
                const std::int16_t* c = fileBlock(file, grid, i, j);
                flat = c != nullptr;
                for (int k = 1; c && k < 64 && flat; ++k) flat = c[k] == 0;
            } else {
                const float* c = coef;
                if (i >= 0 && i < cols && j >= 0 && j < rows) {
                    c = reference_.data() + (std::size_t(j) * std::size_t(cols) + std::size_t(i)) * 64;
                } else {
                    readBlock(plane, stride, w, h, x0, y0, block);
                    average_.ops().block2d(b.fwd, block, coef, 1);
                }
                for (int k = 1; k < 64 && flat; ++k) flat = std::fabs(c[k]) < kFlatShare * table[k];
            }
            if (flat) factor.value[std::size_t(j + 1) * std::size_t(factor.cols) + std::size_t(i + 1)] = kFlatFactor;
        }
    std::array<float, 64> t = fidelityThresholds(table, s_.strength * scale);
    if (groups) {
        decoded_.resize(std::size_t(w) * std::size_t(h));
        for (int y = 0; y < h; ++y)
            std::copy_n(plane + std::int64_t(y) * stride, w, decoded_.data() + std::size_t(y) * std::size_t(w));
    }
    auto project = [&] {
        if (file) projectOntoBins(plane, stride, w, h, grid, file, nullptr, bins, kBinShare, average_.ops());
        else if (ownBins)
            projectOntoBins(plane, stride, w, h, grid, nullptr, reference_.data(), bins, kBinShare, average_.ops());
    };
    const double power = aggregationPower(table);
    average_.run(plane, stride, w, h, factor, t, aggregationWeights(power));
    project();
    if (groups) {
        groups_.run(BlockGroupSettings{}, plane, stride, decoded_.data(), w, h, groups->x, groups->y, factor, t,
                    float(power));
        project();
    }
}

void FidelityRestorer::run(GIMG<float>* const planes[3], TileOrigin at, bool sixteenBit) {
    if (!s_.active()) return;
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    // Y, Cb and Cr take the places of R, G and B.
    float* ycc[3];
    std::int64_t stride[3];
    for (int c = 0; c < 3; ++c) {
        ycc[c] = planes[c]->roiRow(0);
        stride[c] = planes[c]->step / std::int64_t(sizeof(float));
    }
    // Host samples on the 0..255 scale, as the JPEG coded them.
    const float inScale = sixteenBit ? 255.0f : 256.0f;
    const float inShift = sixteenBit ? 0.49f * 255.0f / 32768.0f : 0.49f;
    for (int y = 0; y < h; ++y)
        average_.ops().yccFromRgb(planes[0]->roiRow(y), planes[1]->roiRow(y), planes[2]->roiRow(y), inScale, inShift,
                                  w);
    // In file mode the grid starts at the image's corner.
    const int px = s_.file ? 0 : s_.phaseX, py = s_.file ? 0 : s_.phaseY;
    FidelityGrid lg;
    lg.phaseX = mod8(px - at.x);
    lg.phaseY = mod8(py - at.y);
    lg.blockX0 = (at.x + lg.phaseX - px) / 8;
    lg.blockY0 = (at.y + lg.phaseY - py) / 8;
    const FidelityScale scale = fidelityScale(s_.luma, s_.chromaX * s_.chromaY > 1);
    // Groups pay for their time on the luma; on the chroma they gain little.
    restorePlane(ycc[0], stride[0], w, h, lg, s_.luma, s_.lumaBins, scale.luma, s_.file ? &s_.file[0] : nullptr,
                 s_.groups ? &at : nullptr);

    // Subsampled chroma takes the luma's finer detail where it follows it.
    const bool guide = s_.guideChroma && (s_.chromaX > 1 || s_.chromaY > 1);
    // Chroma at its stored resolution: sample n spans image pixels
    // ax + sx n .. ax + sx n + sx - 1; one sample of margin each side.
    const int sx = s_.chromaX, sy = s_.chromaY;
    const int cpx = s_.file ? 0 : s_.chromaPhaseX, cpy = s_.file ? 0 : s_.chromaPhaseY;
    const int ax = cpx % sx, ay = cpy % sy;
    const int n0 = floorDiv(at.x - ax, sx) - 1, m0 = floorDiv(at.y - ay, sy) - 1;
    const int cw = floorDiv(at.x + w - 1 - ax, sx) - n0 + 2, ch = floorDiv(at.y + h - 1 - ay, sy) - m0 + 2;
    FidelityGrid cg;
    const int pcx = (cpx - ax) / sx, pcy = (cpy - ay) / sy;  // chroma block start in stored samples
    cg.phaseX = mod8(pcx - n0);
    cg.phaseY = mod8(pcy - m0);
    cg.blockX0 = (n0 + cg.phaseX - pcx) / 8;
    cg.blockY0 = (m0 + cg.phaseY - pcy) / 8;
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& small = small_;
        small.assign(std::size_t(cw) * ch, 0.0f);
        float* const full = ycc[1 + c];
        const std::int64_t fs = stride[1 + c];
        // Row m of the chroma at its stored resolution, as the plain mean of
        // the pixels each sample spans. The samples whose pixels all lie
        // inside the tile's columns go through boxMeans; the few at the ends
        // clamp each column.
        const int base = ax + sx * n0 - at.x;
        const int inLo = std::clamp(floorDiv(-base + sx - 1, sx), 0, cw);
        const int inHi = std::clamp(floorDiv(w - sx - base, sx) + 1, inLo, cw);
        auto meanRowOf = [&](const float* plane, std::int64_t ps, int m, float* out) {
            const int y0 = ay + sy * (m0 + m) - at.y;
            const float* rows[2] = {plane + std::int64_t(std::clamp(y0, 0, h - 1)) * ps,
                                    plane + std::int64_t(std::clamp(y0 + 1, 0, h - 1)) * ps};
            auto atEnd = [&](int k) {
                const int x0 = base + sx * k;
                float a = 0;
                for (int j = 0; j < sy; ++j)
                    for (int i = 0; i < sx; ++i) a += rows[j][std::clamp(x0 + i, 0, w - 1)];
                out[k] = a / float(sx * sy);
            };
            for (int k = 0; k < inLo; ++k) atEnd(k);
            if (sx == 2 && sy == 2)
                boxMeans<2, 2>(rows, base, inLo, inHi, out);
            else if (sx == 2)
                boxMeans<2, 1>(rows, base, inLo, inHi, out);
            else if (sy == 2)
                boxMeans<1, 2>(rows, base, inLo, inHi, out);
            else
                boxMeans<1, 1>(rows, base, inLo, inHi, out);
            for (int k = inHi; k < cw; ++k) atEnd(k);
        };
        auto meanRow = [&](int m, float* out) { meanRowOf(full, fs, m, out); };
        if (guide && c == 0) {
            lowLuma_.resize(std::size_t(cw) * ch);
            for (int m = 0; m < ch; ++m) meanRowOf(ycc[0], stride[0], m, lowLuma_.data() + std::size_t(m) * cw);
        }
        for (int m = 0; m < ch; ++m) meanRow(m, small.data() + std::size_t(m) * cw);
        if (sx > 1 || sy > 1) {
            // Undo the upsampling's smoothing: c += d - K c, with d the plain
            // means (made again row by row) and K c from three rows of c
            // smeared along x, taken before c changes there.
            std::vector<float>& rows = scratch_;
            rows.resize(4 * std::size_t(cw));
            float* d = rows.data() + 3 * std::size_t(cw);
            auto ring = [&](int m) { return rows.data() + std::size_t(m % 3) * cw; };
            auto smearX = [&](int m) {
                const float* r = small.data() + std::size_t(m) * cw;
                float* o = ring(m);
                if (sx == 1) {
                    std::copy_n(r, cw, o);
                    return;
                }
                // The ends repeat their sample; the inside runs without
                // clamps, so that it vectorises.
                const auto at = [&](int x, int left, int right) {
                    o[x] = (r[left] + 6.0f * r[x] + r[right]) * 0.125f;
                };
                at(0, 0, std::min(1, cw - 1));
                for (int x = 1; x < cw - 1; ++x) o[x] = (r[x - 1] + 6.0f * r[x] + r[x + 1]) * 0.125f;
                if (cw > 1) at(cw - 1, cw - 2, cw - 1);
            };
            for (int it = 0; it < kUnsampleIterations; ++it) {
                smearX(0);
                for (int m = 0; m < ch; ++m) {
                    if (m + 1 < ch) smearX(m + 1);
                    const float* r = ring(m);
                    const float* up = m > 0 ? ring(m - 1) : r;
                    const float* dn = m + 1 < ch ? ring(m + 1) : r;
                    meanRow(m, d);
                    float* o = small.data() + std::size_t(m) * cw;
                    for (int x = 0; x < cw; ++x) {
                        const float kc = sy > 1 ? (up[x] + 6.0f * r[x] + dn[x]) * 0.125f : r[x];
                        o[x] += d[x] - kc;
                    }
                }
            }
        }
        restorePlane(small.data(), cw, cw, ch, cg, s_.file && !s_.twice ? s_.file[1 + c].table : s_.chroma,
                     s_.chromaBins, scale.chroma, s_.file ? &s_.file[1 + c] : nullptr, nullptr);
        // The decoder's fancy upsampling: each output 3/4 its own sample,
        // 1/4 the nearer neighbour, in each subsampled direction; each
        // stored row is widened once, then pairs of them are mixed.
        const float wx = sx == 2 ? 0.75f : 1.0f, wy = sy == 2 ? 0.75f : 1.0f;
        if (c == 0) {
            column_.resize(2 * std::size_t(w));
            for (int x = 0; x < w; ++x) {
                const int ix = x + at.x - ax, k = floorDiv(ix, sx) - n0;
                int k2 = k;
                if (sx == 2) k2 = (ix - sx * floorDiv(ix, sx)) == 0 ? k - 1 : k + 1;
                column_[std::size_t(x)] = k;
                column_[std::size_t(w) + std::size_t(x)] = std::clamp(k2, 0, cw - 1);
            }
        }
        auto upsample = [&](const float* low, float* dst, std::int64_t ds) {
            const int* ks = column_.data();
            const int* k2s = ks + w;
            wide_.resize(std::size_t(ch) * std::size_t(w));
            for (int m = 0; m < ch; ++m) {
                const float* r = low + std::int64_t(m) * cw;
                float* o = wide_.data() + std::int64_t(m) * w;
                average_.ops().mixGather(r, ks, k2s, wx, 1 - wx, o, w);
            }
            for (int y = 0; y < h; ++y) {
                const int iy = y + at.y - ay, m = floorDiv(iy, sy) - m0;
                int m2 = m;
                if (sy == 2) m2 = (iy - sy * floorDiv(iy, sy)) == 0 ? m - 1 : m + 1;
                average_.ops().mix2(wide_.data() + std::int64_t(m) * w,
                                    wide_.data() + std::int64_t(std::clamp(m2, 0, ch - 1)) * w, wy, 1 - wy,
                                    dst + std::int64_t(y) * ds, w);
            }
        };
        upsample(small.data(), full, fs);
        if (guide) {
            const std::size_t n = std::size_t(w) * std::size_t(h);
            if (c == 0) {
                // The luma's detail the stored chroma cannot hold.
                detail_.resize(n);
                upsample(lowLuma_.data(), detail_.data(), w);
                for (int y = 0; y < h; ++y) {
                    float* d = detail_.data() + std::size_t(y) * std::size_t(w);
                    const float* l = ycc[0] + std::int64_t(y) * stride[0];
                    for (int x = 0; x < w; ++x) d[x] = l[x] - d[x];
                }
            }
            slope_.resize(std::size_t(cw) * ch);
            guide_.slope(ChromaGuideSettings{}, lowLuma_.data(), small.data(), cw, ch, slope_.data());
            slopeFull_.resize(n);
            upsample(slope_.data(), slopeFull_.data(), w);
            for (int y = 0; y < h; ++y) {
                float* o = full + std::int64_t(y) * fs;
                const float* a = slopeFull_.data() + std::size_t(y) * std::size_t(w);
                const float* d = detail_.data() + std::size_t(y) * std::size_t(w);
                for (int x = 0; x < w; ++x) o[x] += a[x] * d[x];
            }
        }
    }

#ifndef KL_NO_TRAINED_FILTER
    // The trained correction of the luma, on the restoration as it stands;
    // a weaker restoration takes a weaker correction.
    TrainedFilterSettings tf;
    tf.tableMean = tableMeans(s_.luma).all;
    tf.phaseX = lg.phaseX;
    tf.phaseY = lg.phaseY;
    tf.amount = std::min(s_.strength, 1.0f);
    trained_.run(tf, ycc[0], stride[0], w, h);
#endif
    // Back to R, G, B keeping the luma: a colour out of range moves toward
    // its own grey just far enough.
    const float outScale = sixteenBit ? 1.0f / 255.0f : 1.0f / 256.0f;
    for (int y = 0; y < h; ++y)
        average_.ops().rgbFromYcc(planes[0]->roiRow(y), planes[1]->roiRow(y), planes[2]->roiRow(y), outScale, w);
}

}  // namespace kl
