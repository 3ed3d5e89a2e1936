// High-fidelity JPEG restoration of one tile: a shift-average over all 64
// offsets of 8x8 DCT blocks with a hard threshold per frequency, taken from
// the JPEG's quantiser tables, each offset's block weighted by the inverse
// of its kept coefficients. The chroma is restored at the resolution the
// JPEG stored it at and brought back with the decoder's upsampling. When the
// file's quantised coefficients are known, the result is projected onto
// their quantisation bins on the JPEG's own grid. The colour conversion back
// keeps the luma: a colour outside the range is desaturated toward its grey.
// Subsampled chroma takes back the luma's detail where it follows the luma.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "prim/image.h"
#include "pipeline/tiling.h"
#include "prim/vecops.h"
#include "stages/blockgroups.h"
#include "stages/chromaguide.h"
#include "stages/trainedfilter.h"

namespace kl {

// One component of a JPEG file as its quantised coefficients.
struct FidelityComponent {
    const std::int16_t* coefficients = nullptr;  // blocks row by row, 64 each in natural order
    int blocksWide = 0, blocksHigh = 0;
    std::array<std::uint16_t, 64> table{};  // natural order
};

struct FidelitySettings {
    // Quantiser tables in natural order; an all-zero luma table (no grid
    // found) or a strength of 0 leaves the image as it is.
    std::array<std::uint16_t, 64> luma{}, chroma{};
    int phaseX = 0, phaseY = 0;  // where the 8x8 blocks start in the image (0..7)
    int chromaX = 2, chromaY = 2;  // image pixels one stored chroma sample spans (1 or 2)
    // Where the chroma blocks start in the image (0..8 chromaX - 1, and down).
    int chromaPhaseX = 0, chromaPhaseY = 0;
    float strength = 1.0f;         // scale of every threshold
    // File mode: Y, Cb and Cr of the file (phase 0, 0), or null.
    const FidelityComponent* file = nullptr;
    // The quantisation bins the result is kept in, per frequency: their
    // step, 0 for none (with a file: the file's own step). Without a file
    // the bins are those of the coefficients the pixels show.
    std::array<std::uint16_t, 64> lumaBins{}, chromaBins{};
    // The tables are those of an earlier save under the file's: they, not
    // the file's, set the thresholds.
    bool twice = false;
    // Subsampled chroma takes the restored luma's finer detail where it
    // follows the luma (stages/chromaguide.h).
    bool guideChroma = true;
    // The Best level: on the luma, groups of similar blocks shrunk together
    // after the shift average (stages/blockgroups.h), then the bins again.
    bool groups = false;

    bool active() const { return luma[0] != 0 && strength > 0.0f; }
};

// The bins to keep a restoration from pixels alone in: the estimated steps
// measured surely enough (sure 0..100) and large enough for the rounding of
// the decoded pixels not to move a coefficient out of its bin.
std::array<std::uint16_t, 64> pixelBins(const std::uint16_t steps[64], const std::uint8_t sure[64], bool chroma);

// How strong the restoration of a table is at strength 1, as factors of the
// luma's and the chroma's thresholds: for the luma, coarse tables less, fine
// ones and those that keep the high frequencies as fine as the low ones
// more; for the chroma, subsampled less (measured on photographs saved with
// tables of many scales and shapes).
struct FidelityScale {
    float luma = 1.0f, chroma = 1.0f;
};
FidelityScale fidelityScale(const std::array<std::uint16_t, 64>& luma, bool subsampled);

// The orthonormal 8-point DCT's basis b[8 u + j], or its transpose (the
// inverse).
const float* dctBasis(bool inverse);

// Per-frequency thresholds of a table at a strength factor (0.33 for blocks
// with detail, 0.6 for blocks the JPEG coded flat): factor * q^0.75 * G^0.25,
// G the table's geometric mean.
std::array<float, 64> fidelityThresholds(const std::array<std::uint16_t, 64>& table, float factor);

// The weight of a block in the shift average by how many of its 64
// coefficients it keeps (index 1..64): kept^-p, p (aggregationPower) 1.5 for
// tables shaped like the standard ones and 1 for those that keep every
// frequency about as fine.
double aggregationPower(const std::array<std::uint16_t, 64>& table);
std::array<float, 65> aggregationWeights(double power);

// A value for each block of an 8x8 grid over a plane, the grid's first
// whole block starting at phaseX, phaseY (0..7); column and row 0 are the
// partial blocks before it.
struct BlockFactors {
    std::vector<float> value;  // cols x rows, row by row
    int phaseX = 0, phaseY = 0, cols = 0, rows = 0;

    // The value at pixel x, y of the plane.
    float at(int x, int y) const {
        return value[std::size_t((y - phaseY + 8) / 8) * std::size_t(cols) + std::size_t((x - phaseX + 8) / 8)];
    }
};

// The shift-average of one plane, with a threshold factor per block; one
// object per thread, reused from tile to tile. It works down the plane in
// bands of rows, so its scratch holds only a band and not the plane.
class ShiftAverage {
public:
    // plane: w x h, rows `stride` floats apart; replaced by its average.
    void run(float* plane, std::int64_t stride, int w, int h, const BlockFactors& factor,
             const std::array<float, 64>& thresholds, const std::array<float, 65>& weights);
    const vec::Ops& ops() const { return ops_; }

private:
    vec::Ops ops_ = vec::bestOps();
    int pw_ = 0;
    // The band's padded input rows, their row transforms, the block sums of one
    // horizontal offset, the factor's sums along x (eight rows) and its
    // block means, the band's output sums, the weights of the blocks starting
    // on each of its rows (and the seven above), one output row's weight and
    // one row's threshold factors.
    std::vector<float> pad_, rows_, acc_, factorSums_, box_, sum_, blockWeight_, weightRow_, factorRow_;
    // What the blocks reaching below a band give the next band's first
    // rows, per offset: their sums, added after that band's own.
    std::vector<float> carrySum_;
};

// Where a plane's 8x8 grid lies: the first block start inside the plane
// (0..7) and that block's index in the file's block rows and columns.
struct FidelityGrid {
    int phaseX = 0, phaseY = 0;
    int blockX0 = 0, blockY0 = 0;
};

// Moves each DCT coefficient of the plane's grid blocks (those wholly inside
// the w x h plane, rows `stride` floats apart, samples centred on 0) into
// the middle `share` of its quantisation bin, (n - share/2) b .. (n +
// share/2) b, b the frequency's bins step (0 leaves it free) and n the
// nearest multiple of b to its reference: the file's coefficient times the
// file's step (a bins step of 0 then means the file's own), or without a
// file the coefficient in `reference` (the plane's own before it changed,
// 64 a grid block in the grid's order).
void projectOntoBins(float* plane, std::int64_t stride, int w, int h, const FidelityGrid& grid,
                     const FidelityComponent* file, const float* reference,
                     const std::array<std::uint16_t, 64>& bins, float share, const vec::Ops& ops);
inline void projectOntoBins(float* plane, int w, int h, const FidelityGrid& grid, const FidelityComponent& file,
                            float share) {
    projectOntoBins(plane, w, w, h, grid, &file, nullptr, {}, share, vec::bestOps());
}

class FidelityRestorer {
public:
    explicit FidelityRestorer(const FidelitySettings& settings) : s_(settings) {}

    // Restores the R, G, B planes of the tile at `at` in place (host full
    // intensity 1.0, as the tiling fetches them), working in the planes
    // themselves. Does nothing when the settings have no tables.
    void run(GIMG<float>* const planes[3], TileOrigin at, bool sixteenBit);

private:
    void restorePlane(float* plane, std::int64_t stride, int w, int h, const FidelityGrid& grid,
                      const std::array<std::uint16_t, 64>& table, const std::array<std::uint16_t, 64>& bins,
                      float scale, const FidelityComponent* file,
                      const TileOrigin* groups);  // where the plane lies, when the groups run

    const FidelitySettings& s_;
    ShiftAverage average_;
    BlockGroups groups_;
    TrainedFilter trained_;
    std::vector<float> decoded_;  // a plane before restoration, for the groups
    BlockFactors factors_;
    std::vector<float> small_, scratch_;  // one chroma plane at a time, and four of its rows
    std::vector<float> reference_;        // a plane's grid blocks' coefficients before the average
    std::vector<float> wide_;             // a chroma plane's rows widened to the tile
    std::vector<int> column_;             // the stored samples each tile column mixes
    // The chroma guide: the restored luma's means over each chroma sample,
    // its detail finer than them, the chroma's slope and that upsampled.
    ChromaGuide guide_;
    std::vector<float> lowLuma_, detail_, slope_, slopeFull_;
};

}  // namespace kl
