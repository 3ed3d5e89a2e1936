// Two-dimensional dual-tree complex wavelet transform of one float plane.
//
// Four separable real trees (r, c) — r picks the row filters, c the column
// filters — analyse the plane padded to a multiple of 2^(levels + 1) in each
// direction; the padding repeats the plane and every line is treated as
// periodic, so a padded plane also comes back exactly. At every level the
// trees are combined pairwise into six oriented complex subbands. The
// transform never changes coefficients itself: whoever does gets them per
// level and orientation through forEachBand.
//
// Filtering runs over whole lines with multi-rate FIR primitives (decimation
// by 2 for analysis, interpolation by 2 for synthesis) and transposes
// between the row and the column pass. Detail bands stay in the column
// pass's layout: a band row runs down a column of the plane.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "prim/image.h"
#include "prim/prim_firmr.h"

namespace kl {

// One complex subband: real and imaginary parts, two images of one geometry.
struct ComplexBand {
    float* re = nullptr;
    float* im = nullptr;
    int step = 0;  // bytes per row of both parts
    int width = 0;
    int height = 0;
};

class DualTreeTransform {
public:
    static constexpr int kMaxLevels = 7;
    static constexpr int kOrientations = 6;
    // Raised (as an int) for a level count outside 1..kMaxLevels.
    static constexpr int kBadLevels = 5;
    // load's status for a plane under half the padded size.
    static constexpr int kPlaneTooSmall = 2;

    // Allocates every band for a width x height plane. Raises kBadLevels,
    // or the integer 102 when an image block cannot be had.
    DualTreeTransform(int width, int height, int levels);
    DualTreeTransform(const DualTreeTransform&) = delete;
    DualTreeTransform& operator=(const DualTreeTransform&) = delete;
    ~DualTreeTransform();

    int width() const { return width_; }
    int height() const { return height_; }
    int paddedWidth() const { return paddedW_; }
    int paddedHeight() const { return paddedH_; }
    int levels() const { return levels_; }

    // False when the plane is under half the padded size in a direction:
    // repeating it would not fill the padding.
    bool accepts() const { return 2 * width_ >= paddedW_ && 2 * height_ >= paddedH_; }

    // The forward transform in steps, so that a caller can spread the row
    // trees of several planes over its threads: load (a width x height
    // plane, row step in bytes; 0, or kPlaneTooSmall when !accepts() and
    // nothing is computed then), both analyseRowTree, combineTrees. The
    // inverse: combineTrees, both synthesiseRowTree, store (the mean of the
    // four trees' syntheses, cropped to width x height). The bands serve as
    // scratch, so a forward transform comes before each inverse. The two row
    // trees of a plane may run at the same time.
    int load(const float* plane, int step);
    void analyseRowTree(int r);
    void combineTrees();
    void synthesiseRowTree(int r);
    void store(float* plane, int step);

    // Orientation o = 3 * n + d: complex pair n (0, 1) of detail band d
    // (0 low-high, 1 high-low, 2 high-high).
    ComplexBand band(int level, int orientation);

    // Calls visit(level, orientation, bands) with bands[k] the subband of
    // transforms[k] (at most 4, of one geometry): levels finest first, one
    // after another; the six orientations of a level in parallel (static
    // schedule). A visitor touches only the bands it is given and must not
    // throw.
    using BandVisitor = std::function<void(int level, int orientation, const ComplexBand* bands)>;
    static void forEachBand(DualTreeTransform* const* transforms, int count,
                            const BandVisitor& visit);

private:
    using Image = GIMG<float>;

    // Analysis and synthesis states of one tree at one stage (first level or
    // later levels); index 0 low-pass, 1 high-pass.
    struct TreeFilters {
        prim::FirMRState analysis[2];
        prim::FirMRState synthesis[2];
    };

    // Scratch and filter states of one row tree (r), so that the two row
    // trees of a plane run on their own threads.
    struct Work {
        std::unique_ptr<Image> rowLow, rowHigh;    // after the row pass, W/2 x H
        std::unique_ptr<Image> colLow0, colHigh0;  // the same in column layout at level 0
        std::unique_ptr<Image> colLow, colHigh;    // column layout at later levels
        std::unique_ptr<Image> ll, llT;            // low-low band between levels, both layouts
        std::unique_ptr<Image> out;                // the second row tree's synthesis
        std::vector<float> line, lineA, lineB;
        TreeFilters filters[2][2];  // [stage][tree]: stage 0 first level, 1 later levels
    };

    void allocate();
    Image& detail(int level, int tree, int d) { return *bands_[(level * 4 + tree) * 3 + d]; }
    void analyseTree(int r, Work& w);
    void columnAnalysis(Work& w, Image& lowT, Image& highT, int rows, int n, int level, int tree);
    void rowAnalysis(Work& w, const Image& src, int width, int h, TreeFilters& f);
    void synthesiseTree(int r, Work& w, Image& out);
    void columnSynthesis(Work& w, Image& lowT, int rows, int m, int level, int tree, Image& outLow,
                         Image& outHigh, bool accumulate);
    void rowSynthesis(Work& w, int rows, int m, TreeFilters& f, Image& out, bool accumulate);
    void analyseLine(Work& w, const float* x, int n, TreeFilters& f, float* low, float* high);
    void synthesiseLine(Work& w, const float* low, const float* high, int m, TreeFilters& f,
                        float* y, bool accumulate);

    int width_ = 0, height_ = 0, levels_ = 0;
    int paddedW_ = 0, paddedH_ = 0;

    std::unique_ptr<Image> level0_;             // padded plane; the synthesis sum at the end
    std::vector<std::unique_ptr<Image>> bands_;  // [level][tree][d], tree = 2 (r - 1) + (c - 1)
    std::unique_ptr<Image> low_[4];             // each tree's coarsest low-pass (column layout)

    Work work_[2];
};

}  // namespace kl
