#include "stages/dtcwt.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "prim/prim_geometry.h"

namespace kl {

namespace {

constexpr int kTaps = 10;

// Analysis filters [stage][tree][low, high]: the first-level filters, then
// the 10-tap Q-shift filters of the later levels. Synthesis uses each
// sequence reversed.
constexpr float kAnalysis[2][2][2][kTaps] = {
    {{{0.0f, -0.08838834614f, 0.08838834614f, 0.6958799958f, 0.6958799958f, 0.08838834614f,
       -0.08838834614f, 0.01122679189f, 0.01122679189f, 0.0f},
      {0.0f, -0.01122679189f, 0.01122679189f, 0.08838834614f, 0.08838834614f, -0.6958799958f,
       0.6958799958f, -0.08838834614f, -0.08838834614f, 0.0f}},
     {{0.01122679189f, 0.01122679189f, -0.08838834614f, 0.08838834614f, 0.6958799958f,
       0.6958799958f, 0.08838834614f, -0.08838834614f, 0.0f, 0.0f},
      {0.0f, 0.0f, -0.08838834614f, -0.08838834614f, 0.6958799958f, -0.6958799958f,
       0.08838834614f, 0.08838834614f, 0.01122679189f, -0.01122679189f}}},
    {{{0.03516383842f, 0.0f, -0.08832941949f, 0.2338903248f, 0.7602723837f, 0.5875182748f, 0.0f,
       -0.114301838f, 0.0f, 0.0f},
      {0.0f, 0.0f, -0.114301838f, 0.0f, 0.5875182748f, -0.7602723837f, 0.2338903248f,
       0.08832941949f, 0.0f, -0.03516383842f}},
     {{0.0f, 0.0f, -0.114301838f, 0.0f, 0.5875182748f, 0.7602723837f, 0.2338903248f,
       -0.08832941949f, 0.0f, 0.03516383842f},
      {-0.03516383842f, 0.0f, 0.08832941949f, 0.2338903248f, -0.7602723837f, 0.5875182748f, 0.0f,
       -0.114301838f, 0.0f, 0.0f}}},
};

constexpr float kHalfRoot2 = 0.70710677f;

// The filters read 4 samples before and after a line being analysed, and
// synthesis reads its half-length inputs 2 before and 2 after, shifted so
// that the analysed line comes back in place. The samples before the first
// one filtered go in as the filter's delay line (kTaps - 1 of them).
constexpr int kHistory = kTaps - 1;
constexpr int kAnalysisFirst = -5;   // line[0] is x[-5]; filtering starts at x[4]
constexpr int kSynthesisFirst = -7;  // line[0] is low[-7]; filtering starts at low[2]

// out[i] = src[(first + i) mod n] for i in 0 .. count - 1.
void loadPeriodic(const float* src, int n, int first, int count, float* out) {
    int j = first % n;
    if (j < 0) j += n;
    for (int i = 0; i < count;) {
        const int len = std::min(n - j, count - i);
        std::copy_n(src + j, len, out + i);
        i += len;
        j = 0;
    }
}

// (a, b) <- ((a + b) / sqrt 2, (a - b) / sqrt 2) over one image pair.
void sumDifference(GIMG<float>& a, GIMG<float>& b) {
    for (int y = 0; y < a.height; ++y) {
        float* pa = a.row(y);
        float* pb = b.row(y);
        for (int x = 0; x < a.width; ++x) {
            const float s = (pa[x] + pb[x]) * kHalfRoot2;
            const float d = (pa[x] - pb[x]) * kHalfRoot2;
            pa[x] = s;
            pb[x] = d;
        }
    }
}

void transpose(const GIMG<float>& src, int w, int h, GIMG<float>& dst) {
    prim::transpose32f(src.row(0), src.step, dst.row(0), dst.step, {w, h});
}

}  // namespace

DualTreeTransform::DualTreeTransform(int width, int height, int levels)
    : width_(width), height_(height), levels_(levels) {
    if (levels < 1 || levels > kMaxLevels) throw kBadLevels;
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        throw kNoImageMemory;  // the engine's one way of saying so
    }
    for (int stage = 0; stage < 2; ++stage)
        for (int tree = 0; tree < 2; ++tree)
            for (int k = 0; k < 2; ++k) {
                const float* h = kAnalysis[stage][tree][k];
                float g[kTaps];
                std::reverse_copy(h, h + kTaps, g);
                for (Work& w : work_) {
                    TreeFilters& f = w.filters[stage][tree];
                    prim::firMRInit(&f.analysis[k], h, kTaps, 1, 0, 2, 1, nullptr);
                    prim::firMRInit(&f.synthesis[k], g, kTaps, 2, 0, 1, 0, nullptr);
                }
            }
}

void DualTreeTransform::allocate() {
    const int levels = levels_;
    const std::int64_t block = std::int64_t(1) << (levels + 1);
    const auto pad = [block](int n) {
        const std::int64_t p = std::max<std::int64_t>((std::int64_t(n) + block - 1) / block, 1) * block;
        if (p > std::numeric_limits<int>::max() / 8) throw kNoImageMemory;
        return int(p);
    };
    paddedW_ = pad(width_);
    paddedH_ = pad(height_);
    const int W = paddedW_, H = paddedH_;

    level0_ = std::make_unique<Image>(W, H);
    for (int L = 0; L < levels; ++L)
        for (int k = 0; k < 12; ++k)
            bands_.push_back(std::make_unique<Image>(H >> (L + 1), W >> (L + 1)));
    for (auto& low : low_) low = std::make_unique<Image>(H >> levels, W >> levels);

    const int longest = std::max(W, H);
    for (Work& w : work_) {
        w.rowLow = std::make_unique<Image>(W / 2, H);
        w.rowHigh = std::make_unique<Image>(W / 2, H);
        w.colLow0 = std::make_unique<Image>(H, W / 2);
        w.colHigh0 = std::make_unique<Image>(H, W / 2);
        if (levels > 1) {
            w.colLow = std::make_unique<Image>(H / 2, W / 4);
            w.colHigh = std::make_unique<Image>(H / 2, W / 4);
            w.ll = std::make_unique<Image>(W / 2, H / 2);
            w.llT = std::make_unique<Image>(H / 2, W / 2);
        }
        w.line.resize(std::size_t(longest) + kHistory);
        w.lineA.resize(longest);
        w.lineB.resize(longest);
    }
    work_[1].out = std::make_unique<Image>(W, H);
}

DualTreeTransform::~DualTreeTransform() = default;

ComplexBand DualTreeTransform::band(int level, int orientation) {
    const int n = orientation / 3, d = orientation % 3;
    // z(n) = V(1, n) + i V(2, n); V(r, n) sits where tree (r, n) was.
    Image& re = detail(level, n, d);
    Image& im = detail(level, 2 + n, d);
    return {re.row(0), im.row(0), re.step, re.width, re.height};
}

void DualTreeTransform::forEachBand(DualTreeTransform* const* transforms, int count,
                                    const BandVisitor& visit) {
    constexpr int kMaxTogether = 4;
    if (count < 1 || count > kMaxTogether) return;
    const int levels = transforms[0]->levels();
    for (int L = 0; L < levels; ++L) {
#pragma omp parallel for schedule(static)
        for (int o = 0; o < kOrientations; ++o) {
            ComplexBand bands[kMaxTogether];
            for (int k = 0; k < count; ++k) bands[k] = transforms[k]->band(L, o);
            visit(L, o, bands);
        }
    }
}

// ---------------------------------------------------------------------------
// Analysis

int DualTreeTransform::load(const float* plane, int step) {
    if (!accepts()) return kPlaneTooSmall;
    // Column w + j repeats column j and row h + i repeats row i.
    for (int y = 0; y < paddedH_; ++y) {
        float* d = level0_->row(y);
        if (y < height_) {
            std::copy_n(prim::rowPtr(plane, step, y), width_, d);
            std::copy_n(d, paddedW_ - width_, d + width_);
        } else {
            std::copy_n(level0_->row(y - height_), paddedW_, d);
        }
    }
    return 0;
}

void DualTreeTransform::analyseRowTree(int r) { analyseTree(r, work_[r]); }

void DualTreeTransform::analyseLine(Work& w, const float* x, int n, TreeFilters& f, float* low,
                                    float* high) {
    // low[k] = sum_t h0[t] x[2k + 5 - t], x periodic with period n.
    loadPeriodic(x, n, kAnalysisFirst, n + kHistory, w.line.data());
    const float* src = w.line.data() + kHistory;
    prim::firMRSetDelayLine(&f.analysis[0], w.line.data());
    prim::firMR(src, low, n / 2, &f.analysis[0]);
    prim::firMRSetDelayLine(&f.analysis[1], w.line.data());
    prim::firMR(src, high, n / 2, &f.analysis[1]);
}

void DualTreeTransform::rowAnalysis(Work& w, const Image& src, int width, int h, TreeFilters& f) {
    for (int y = 0; y < h; ++y)
        analyseLine(w, src.row(y), width, f, w.rowLow->row(y), w.rowHigh->row(y));
}

// Column pass of one tree at one level on the row pass's outputs, already
// in column layout (`rows` lines of length n).
void DualTreeTransform::columnAnalysis(Work& w, Image& lowT, Image& highT, int rows, int n,
                                       int level, int tree) {
    TreeFilters& f = w.filters[level > 0][tree % 2];
    const bool last = level == levels_ - 1;
    Image& llT = last ? *low_[tree] : *w.llT;
    for (int i = 0; i < rows; ++i) {
        analyseLine(w, lowT.row(i), n, f, llT.row(i), detail(level, tree, 0).row(i));
        analyseLine(w, highT.row(i), n, f, detail(level, tree, 1).row(i),
                    detail(level, tree, 2).row(i));
    }
    if (!last) transpose(llT, n / 2, rows, *w.ll);
}

void DualTreeTransform::analyseTree(int r, Work& wk) {
    const int W = paddedW_, H = paddedH_;
    // The first row pass is the same for both column trees.
    rowAnalysis(wk, *level0_, W, H, wk.filters[0][r]);
    transpose(*wk.rowLow, W / 2, H, *wk.colLow0);
    transpose(*wk.rowHigh, W / 2, H, *wk.colHigh0);
    for (int c = 0; c < 2; ++c) {
        const int tree = 2 * r + c;
        columnAnalysis(wk, *wk.colLow0, *wk.colHigh0, W / 2, H, 0, tree);
        for (int L = 1; L < levels_; ++L) {
            const int w = W >> L, h = H >> L;
            rowAnalysis(wk, *wk.ll, w, h, wk.filters[1][r]);
            transpose(*wk.rowLow, w / 2, h, *wk.colLow);
            transpose(*wk.rowHigh, w / 2, h, *wk.colHigh);
            columnAnalysis(wk, *wk.colLow, *wk.colHigh, w / 2, h, L, tree);
        }
    }
}

// Trees (1,1) and (2,2), and (1,2) and (2,1), become sums and differences;
// the same step undoes itself.
void DualTreeTransform::combineTrees() {
    for (int L = 0; L < levels_; ++L)
        for (int d = 0; d < 3; ++d) {
            sumDifference(detail(L, 0, d), detail(L, 3, d));
            sumDifference(detail(L, 1, d), detail(L, 2, d));
        }
}

// ---------------------------------------------------------------------------
// Synthesis

// Each row tree synthesises into its own image; the second is then added to
// the first, as if it had been accumulated there.
void DualTreeTransform::synthesiseRowTree(int r) {
    synthesiseTree(r, work_[r], r == 0 ? *level0_ : *work_[1].out);
}

void DualTreeTransform::store(float* plane, int step) {
    for (int y = 0; y < height_; ++y) {
        const float* s = level0_->row(y);
        const float* t = work_[1].out->row(y);
        float* d = prim::rowPtr(plane, step, y);
        for (int x = 0; x < width_; ++x) d[x] = (s[x] + t[x]) * 0.25f;
    }
}

void DualTreeTransform::synthesiseLine(Work& w, const float* low, const float* high, int m,
                                       TreeFilters& f, float* y, bool accumulate) {
    // y[n] = sum over t - n even of g0[t] low[j] + g1[t] high[j],
    // j = ((n + 4 - t) / 2) mod m.
    float* a = w.lineA.data();
    float* b = w.lineB.data();
    loadPeriodic(low, m, kSynthesisFirst, m + kHistory, w.line.data());
    prim::firMRSetDelayLine(&f.synthesis[0], w.line.data());
    prim::firMR(w.line.data() + kHistory, a, m, &f.synthesis[0]);
    loadPeriodic(high, m, kSynthesisFirst, m + kHistory, w.line.data());
    prim::firMRSetDelayLine(&f.synthesis[1], w.line.data());
    prim::firMR(w.line.data() + kHistory, b, m, &f.synthesis[1]);
    const int n = 2 * m;
    if (accumulate)
        for (int i = 0; i < n; ++i) y[i] += a[i] + b[i];
    else
        for (int i = 0; i < n; ++i) y[i] = a[i] + b[i];
}

// Column synthesis of one tree at one level: low-low lowT with the three
// detail bands (all `rows` lines of length m) into two column-layout images
// of lines of length 2m.
void DualTreeTransform::columnSynthesis(Work& w, Image& lowT, int rows, int m, int level, int tree,
                                        Image& outLow, Image& outHigh, bool accumulate) {
    TreeFilters& f = w.filters[level > 0][tree % 2];
    for (int i = 0; i < rows; ++i) {
        synthesiseLine(w, lowT.row(i), detail(level, tree, 0).row(i), m, f, outLow.row(i),
                       accumulate);
        synthesiseLine(w, detail(level, tree, 1).row(i), detail(level, tree, 2).row(i), m, f,
                       outHigh.row(i), accumulate);
    }
}

// Row synthesis from the row-layout low and high images (`rows` lines of length m).
void DualTreeTransform::rowSynthesis(Work& w, int rows, int m, TreeFilters& f, Image& out,
                                     bool accumulate) {
    for (int y = 0; y < rows; ++y)
        synthesiseLine(w, w.rowLow->row(y), w.rowHigh->row(y), m, f, out.row(y), accumulate);
}

void DualTreeTransform::synthesiseTree(int r, Work& wk, Image& out) {
    const int W = paddedW_, H = paddedH_;
    for (int c = 0; c < 2; ++c) {
        const int tree = 2 * r + c;
        Image* lowT = low_[tree].get();
        for (int L = levels_ - 1; L >= 1; --L) {
            const int w = W >> L, h = H >> L;
            columnSynthesis(wk, *lowT, w / 2, h / 2, L, tree, *wk.colLow, *wk.colHigh, false);
            transpose(*wk.colLow, h, w / 2, *wk.rowLow);
            transpose(*wk.colHigh, h, w / 2, *wk.rowHigh);
            rowSynthesis(wk, h, w / 2, wk.filters[1][r], *wk.ll, false);
            transpose(*wk.ll, w, h, *wk.llT);
            lowT = wk.llT.get();
        }
        // Both column trees meet the same row filters: sum them first.
        columnSynthesis(wk, *lowT, W / 2, H / 2, 0, tree, *wk.colLow0, *wk.colHigh0, c > 0);
    }
    transpose(*wk.colLow0, H, W / 2, *wk.rowLow);
    transpose(*wk.colHigh0, H, W / 2, *wk.rowHigh);
    rowSynthesis(wk, H, W / 2, wk.filters[0][r], out, false);
}

}  // namespace kl
