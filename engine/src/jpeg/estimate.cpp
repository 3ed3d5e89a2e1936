#include "jpeg/estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "jpeg/jpegdirect.h"
#include "jpeg/stepfit.h"
#include "klimosvel40.h"

namespace kl {

namespace {

// Candidate phases tried in each direction, and the blocks sampled for each.
constexpr int kCandidates = 2;
constexpr std::int64_t kPhaseBlocks = 2048;
// Blocks sampled at most for the steps (luma; chroma per plane).
constexpr std::int64_t kLumaBlocks = 16384;
constexpr std::int64_t kChromaBlocks = 8192;
constexpr std::int64_t kChromaTrialBlocks = 1024;
// Below this many explained bits a block there is no JPEG grid.
constexpr double kMinBits = 0.02;
// Noise variance of the coefficients at the start (recomputed luma, then
// chroma, of 8-bit pixels), before the fits measure it.
constexpr float kLumaNoise = 0.15f;
constexpr float kChromaNoise = 0.3f;
// A first save under the last one is taken when this many luma
// frequencies show its steps.
constexpr int kTwiceFrequencies = 4;
// Stored chroma samples computed beyond a block on each side, so that
// undoing the upsampling settles inside it, and the iterations that undo it.
constexpr int kUnsampleMargin = 4;
constexpr int kUnsampleIterations = 6;
// Without block steps to tell, chroma is taken as subsampled in a direction
// when its pixel pairs fit the decoder's upsampling this much better at the
// grid's parity than at the other.
constexpr double kPairShare = 0.9;
// Block steps this much stronger at one of two phases 8 pixels apart mark
// subsampled chroma; this close, full chroma.
constexpr double kEdgeRatio = 1.2;
constexpr double kEdgeAlike = 1.1;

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

// The source pixels, read a row at a time.
struct Source {
    LayoutInfo layout;
    const std::uint8_t* pixels;
    std::int64_t stride;
    int width, height;

    bool colour() const { return layout.channels >= 3; }

    // The weights of libjpeg's conversion, in 16 fraction bits; a fixed
    // pixel size lets the compiler vectorise the loop.
    template <int C>
    static void rgbRow(const std::uint8_t* row, int w, std::int16_t* out) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * C;
            out[x] = std::int16_t(((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 512) >> 10) - 8192);
        }
    }

    // Luma in 64ths on the 0..255 scale, less 128 (so -8192..8128): the
    // grid search's integer form.
    void lumaRow(int y, std::int16_t* out) const {
        const std::uint8_t* row = pixels + std::int64_t(y) * stride;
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

    // Y - 128, Cb and Cr on the 0..255 scale (Cb, Cr only when colour), and
    // whether a pixel holds a sample at either end of the range (where the
    // conversion to RGB clipped, so the decoder's Y, Cb, Cr are lost).
    void yccRow(int y, float* lum, float* cb, float* cr, std::uint8_t* clipped) const {
        const std::uint8_t* row = pixels + std::int64_t(y) * stride;
        const int c = layout.channels;
        const bool wide = layout.bytes == 2;
        const float s = wide ? 255.0f / 32768.0f : 1.0f;
        const int top = wide ? 32768 : 255;
        for (int x = 0; x < width; ++x) {
            int v[3];
            for (int i = 0; i < std::min(c, 3); ++i)
                v[i] = wide ? reinterpret_cast<const std::uint16_t*>(row)[x * c + i] : row[x * c + i];
            if (c == 1) {
                lum[x] = float(v[0]) * s - 128.0f;
                clipped[x] = v[0] == 0 || v[0] >= top;
                continue;
            }
            const float r = float(v[0]) * s, g = float(v[1]) * s, b = float(v[2]) * s;
            lum[x] = 0.299f * r + 0.587f * g + 0.114f * b - 128.0f;
            cb[x] = -0.168736f * r - 0.331264f * g + 0.5f * b;
            cr[x] = 0.5f * r - 0.418688f * g - 0.081312f * b;
            clipped[x] = v[0] == 0 || v[1] == 0 || v[2] == 0 || v[0] >= top || v[1] >= top || v[2] >= top;
        }
    }
};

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

// Every step-th of `count` items, step chosen so that about `most` are taken.
std::int64_t strideFor(std::int64_t count, std::int64_t most) { return std::max<std::int64_t>(1, count / most); }

// Rows of the image as Y, Cb, Cr planes with their clipped marks; rows
// outside the image repeat the nearest.
struct Window {
    int width = 0, top = 0, rows = 0;
    std::vector<float> y, cb, cr;
    std::vector<std::uint8_t> clipped;

    void read(const Source& src, int first, int count) {
        width = src.width;
        top = first;
        rows = count;
        const std::size_t n = std::size_t(width) * std::size_t(count);
        y.resize(n);
        clipped.resize(n);
        if (src.colour()) {
            cb.resize(n);
            cr.resize(n);
        }
        for (int r = 0; r < count; ++r) {
            const int sy = std::clamp(first + r, 0, src.height - 1);
            const std::size_t o = std::size_t(r) * std::size_t(width);
            src.yccRow(sy, y.data() + o, src.colour() ? cb.data() + o : nullptr,
                       src.colour() ? cr.data() + o : nullptr, clipped.data() + o);
        }
    }
    // Whether any pixel of columns x0..x1-1, image rows y0..y1-1 (clamped)
    // was clipped.
    bool anyClipped(int x0, int x1, int y0, int y1) const {
        for (int yy = std::max(y0, top); yy < std::min(y1, top + rows); ++yy) {
            const std::uint8_t* c = clipped.data() + std::size_t(yy - top) * std::size_t(width);
            for (int xx = std::max(x0, 0); xx < std::min(x1, width); ++xx)
                if (c[xx]) return true;
        }
        return false;
    }
};

// The luma blocks of the grid at px, py: every rowStep-th block row,
// every colStep-th block of it, leaving out blocks with clipped pixels.
void sampleLuma(const Source& src, int px, int py, std::int64_t most, CoefficientSamples& out) {
    const DctBasis basis;
    const int blocksX = (src.width - px) / 8, blocksY = (src.height - py) / 8;
    out.clear();
    if (blocksX <= 0 || blocksY <= 0) return;
    const std::int64_t total = std::int64_t(blocksX) * blocksY;
    const std::int64_t every = strideFor(total, most);
    // Whole block rows, and within them every colStep-th block, so the
    // sample spreads over the image both ways.
    const int rowStep = int(std::max<std::int64_t>(1, std::int64_t(std::sqrt(double(every)))));
    const int colStep = int(std::max<std::int64_t>(1, every / rowStep));
    Window win;
    float block[64], coef[64];
    for (int by = 0; by < blocksY; by += rowStep) {
        win.read(src, py + 8 * by, 8);
        for (int bx = (by / rowStep) % colStep; bx < blocksX; bx += colStep) {
            const int x0 = px + 8 * bx;
            if (win.anyClipped(x0, x0 + 8, win.top, win.top + 8)) continue;
            for (int r = 0; r < 8; ++r)
                std::copy_n(win.y.data() + std::size_t(r) * std::size_t(src.width) + x0, 8, block + 8 * r);
            dct8x8(basis, block, coef);
            out.addBlock(coef);
        }
    }
}

// A way the chroma may have been stored: sx x sy image pixels a sample,
// blocks starting at image column cx, row cy (0..8 sx - 1, 0..8 sy - 1).
struct ChromaLayout {
    int sx = 1, sy = 1, cx = 0, cy = 0;
};

// The chroma blocks of a layout, both planes into one sample (libjpeg
// quantises Cb and Cr with one table). With subsampled chroma the stored
// samples are recovered from the upsampled planes: their box means are a
// [1 6 1] / 8 smoothing of the samples (the decoder's triangle
// interpolation), undone by iteration.
void sampleChroma(const Source& src, const ChromaLayout& l, std::int64_t most, CoefficientSamples& out) {
    const DctBasis basis;
    out.clear();
    const int bw = 8 * l.sx, bh = 8 * l.sy;
    const int blocksX = (src.width - l.cx) / bw, blocksY = (src.height - l.cy) / bh;
    if (blocksX <= 0 || blocksY <= 0) return;
    const std::int64_t every = strideFor(std::int64_t(blocksX) * blocksY, most);
    const int rowStep = int(std::max<std::int64_t>(1, std::int64_t(std::sqrt(double(every)))));
    const int colStep = int(std::max<std::int64_t>(1, every / rowStep));
    // Stored samples: column n covers image columns ax + sx n .., row m
    // image rows top + sy m ..; a window holds the block row and a margin.
    const int ax = l.cx % l.sx;
    const int ms = l.sy > 1 ? kUnsampleMargin : 0;
    const int cols = (src.width - ax) / l.sx;  // whole samples across
    const int srows = 8 + 2 * ms;
    Window win;
    std::vector<float> d(std::size_t(cols) * srows), c(d.size()), kc(d.size()), tmp(d.size());
    float block[64], coef[64];
    for (int by = 0; by < blocksY; by += rowStep) {
        const int y0 = l.cy + bh * by;  // image row where the block row starts
        win.read(src, y0 - ms * l.sy, srows * l.sy);
        for (int plane = 0; plane < 2; ++plane) {
            const std::vector<float>& p = plane == 0 ? win.cb : win.cr;
            // Box means of each sample's pixels.
            for (int m = 0; m < srows; ++m)
                for (int n = 0; n < cols; ++n) {
                    float a = 0;
                    for (int j = 0; j < l.sy; ++j)
                        for (int i = 0; i < l.sx; ++i)
                            a += p[std::size_t(m * l.sy + j) * std::size_t(win.width) + std::size_t(ax + l.sx * n + i)];
                    d[std::size_t(m) * cols + n] = a / float(l.sx * l.sy);
                }
            c = d;
            for (int it = 0; it < (l.sx > 1 || l.sy > 1 ? kUnsampleIterations : 0); ++it) {
                // kc = K c, K the [1 6 1] / 8 smoothing along each
                // subsampled direction, edges repeated.
                for (int m = 0; m < srows; ++m)
                    for (int n = 0; n < cols; ++n) {
                        const float* r = c.data() + std::size_t(m) * cols;
                        tmp[std::size_t(m) * cols + n] =
                            l.sx > 1 ? (r[std::max(n - 1, 0)] + 6.0f * r[n] + r[std::min(n + 1, cols - 1)]) * 0.125f
                                     : r[n];
                    }
                for (int m = 0; m < srows; ++m)
                    for (int n = 0; n < cols; ++n) {
                        const float* t = tmp.data() + n;
                        kc[std::size_t(m) * cols + n] =
                            l.sy > 1 ? (t[std::size_t(std::max(m - 1, 0)) * cols] + 6.0f * t[std::size_t(m) * cols] +
                                        t[std::size_t(std::min(m + 1, srows - 1)) * cols]) *
                                           0.125f
                                     : t[std::size_t(m) * cols];
                    }
                for (std::size_t i = 0; i < c.size(); ++i) c[i] += d[i] - kc[i];
            }
            for (int bx = (by / rowStep) % colStep; bx < blocksX; bx += colStep) {
                const int x0 = l.cx + bw * bx;  // image column of the block
                if (win.anyClipped(x0 - l.sx, x0 + bw + l.sx, y0 - l.sy, y0 + bh + l.sy)) continue;
                const int n0 = (x0 - ax) / l.sx;
                if (l.sx > 1 && (n0 < kUnsampleMargin || n0 + 8 + kUnsampleMargin > cols)) continue;
                for (int r = 0; r < 8; ++r)
                    for (int i = 0; i < 8; ++i) block[8 * r + i] = c[std::size_t(ms + r) * cols + std::size_t(n0 + i)];
                dct8x8(basis, block, coef);
                out.addBlock(coef);
            }
        }
    }
}

using StandardSteps = std::array<StepTable, 100>;  // index quality - 1

struct Standards {
    StandardSteps luma, chroma;
    Standards() {
        jpegdirect::QuantTable tables[2];
        for (int q = 1; q <= 100; ++q) {
            jpegdirect::buildQuantTables(q, tables);
            std::copy(tables[0].q, tables[0].q + 64, luma[std::size_t(q - 1)].begin());
            std::copy(tables[1].q, tables[1].q + 64, chroma[std::size_t(q - 1)].begin());
        }
    }
};

// The standard quality whose table equals the measured steps (all but a
// tenth of them); 0 when none does or too few are measured.
int standardMatch(const std::array<StepFit, 64>& fits, const StandardSteps& tables) {
    int known = 0;
    for (const StepFit& f : fits) known += measured(f);
    if (known < 6) return 0;
    int best = 0, fewest = known / 10 + 1;
    for (int q = 100; q >= 1; --q) {
        int off = 0;
        for (int k = 0; k < 64 && off < fewest; ++k) {
            const StepFit& f = fits[std::size_t(k)];
            off += measured(f) && f.step != tables[std::size_t(q - 1)][std::size_t(k)];
        }
        if (off < fewest) {
            fewest = off;
            best = q;
        }
    }
    return best;
}

// A table for the frequencies the image gives no evidence for: the model
// that best follows the measured steps, of the standard shape scaled,
// steps growing along u + v, and one step for all.
StepTable template_(const std::array<StepFit, 64>& fits, const StandardSteps& shape) {
    StepTable best{};
    double bestError = 1e300;
    auto consider = [&](const StepTable& t) {
        double e = 0;
        int n = 0;
        for (int k = 0; k < 64; ++k) {
            const StepFit& f = fits[std::size_t(k)];
            if (!measured(f)) continue;
            e += std::fabs(std::log(double(f.step) / double(t[std::size_t(k)])));
            ++n;
        }
        if (n > 0 && e < bestError) {
            bestError = e;
            best = t;
        }
    };
    for (const StepTable& t : shape) consider(t);
    // Least squares of step = a + b (u + v) over the measured steps, with b
    // at least 0, and the flat table of their median.
    double s1 = 0, su = 0, suu = 0, sq = 0, suq = 0;
    std::vector<int> steps;
    for (int k = 0; k < 64; ++k) {
        const StepFit& f = fits[std::size_t(k)];
        if (!measured(f)) continue;
        const double u = k / 8 + k % 8;
        s1 += 1;
        su += u;
        suu += u * u;
        sq += f.step;
        suq += u * f.step;
        steps.push_back(f.step);
    }
    if (steps.empty()) return shape[49];
    const double det = s1 * suu - su * su;
    double b = det > 0 ? (s1 * suq - su * sq) / det : 0.0;
    b = std::max(b, 0.0);
    const double a = (sq - b * su) / s1;
    StepTable ramp{}, flat{};
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    for (int k = 0; k < 64; ++k) {
        ramp[std::size_t(k)] = std::uint16_t(std::clamp<long>(std::lround(a + b * (k / 8 + k % 8)), 1, 255));
        flat[std::size_t(k)] = std::uint16_t(steps[steps.size() / 2]);
    }
    consider(ramp);
    consider(flat);
    return best;
}

// The steps to restore against from the fits: the standard table where the
// measured steps are one, otherwise the measured steps with the others
// from the template.
StepTable tableOf(const std::array<StepFit, 64>& fits, const StandardSteps& shape, int* standardQuality,
                  std::array<std::uint8_t, 64>& sure) {
    const int q = standardMatch(fits, shape);
    if (standardQuality) *standardQuality = q;
    for (int k = 0; k < 64; ++k) sure[std::size_t(k)] = std::uint8_t(std::lround(100.0f * fits[std::size_t(k)].sure));
    if (q > 0) return shape[std::size_t(q - 1)];
    const StepTable t = template_(fits, shape);
    StepTable out{};
    for (int k = 0; k < 64; ++k) {
        const StepFit& f = fits[std::size_t(k)];
        // A step fitted on a few coefficients is still better than a model;
        // none at all, or one the noise allows for any data, is not.
        out[std::size_t(k)] = f.step > 0 && f.sure > 0 ? std::uint16_t(f.step) : t[std::size_t(k)];
    }
    return out;
}

// The first save's steps under the last one's, per frequency; how many
// frequencies show one.
int earlierSteps(const CoefficientSamples& samples, const StepTable& last, float noise,
                 std::array<StepFit, 64>& earlier) {
    int shown = 0;
    for (int k = 0; k < 64; ++k) {
        StepFit f = fitCoarserStep(samples.values(k), last[std::size_t(k)], noise);
        if (f.step == 0) {
            // No sign of a coarser step: the last one holds.
            f = StepFit{};
        } else {
            shown += measured(f);
        }
        earlier[std::size_t(k)] = f;
    }
    return shown;
}

// The table of an earlier save: its measured steps, the template of them
// elsewhere, never finer than the last save's.
StepTable earlierTable(const std::array<StepFit, 64>& earlier, const StepTable& last, const StandardSteps& shape) {
    const int q = standardMatch(earlier, shape);
    const StepTable t = q > 0 ? shape[std::size_t(q - 1)] : template_(earlier, shape);
    StepTable out{};
    for (int k = 0; k < 64; ++k) {
        const StepFit& f = earlier[std::size_t(k)];
        const int step = measured(f) ? f.step : t[std::size_t(k)];
        out[std::size_t(k)] = std::uint16_t(std::max<int>(step, last[std::size_t(k)]));
    }
    return out;
}

// What the chroma planes show of their sampling along one direction: how
// well pairs of pixels fit the decoder's 2:1 triangle upsampling with the
// pairs starting at the luma grid's parity and at the other, and how strong
// the steps between recovered samples are at the two possible block phases.
struct PairEvidence {
    double fit = 0, otherFit = 0;      // mean squared errors of the model
    double pairs = 0, otherPairs = 0;  // (first their sums and counts)
    double edge[2] = {0, 0};           // steps at block phase b0, b0 + 4 (samples)
};

// One line of len pixels, step apart, pairs from pixel a: adds the model's
// squared error to `error` and, with boundary phase b0 (in samples), the
// recovered samples' steps to edge. Pairs near clipped pixels are left out.
void pairLine(const float* line, const std::uint8_t* clipped, std::ptrdiff_t step, int len, int a, int b0, int grid,
              double* error, double* count, double* edge, std::vector<float>& d, std::vector<float>& c, std::vector<float>& kc) {
    const int m = (len - a) / 2;
    if (m < 8) return;
    d.resize(std::size_t(m));
    c.resize(std::size_t(m));
    kc.resize(std::size_t(m));
    for (int n = 0; n < m; ++n) d[std::size_t(n)] = 0.5f * (line[(a + 2 * n) * step] + line[(a + 2 * n + 1) * step]);
    c = d;
    for (int it = 0; it < kUnsampleIterations; ++it) {
        for (int n = 0; n < m; ++n)
            kc[std::size_t(n)] = (c[std::size_t(std::max(n - 1, 0))] + 6.0f * c[std::size_t(n)] +
                                  c[std::size_t(std::min(n + 1, m - 1))]) * 0.125f;
        for (int n = 0; n < m; ++n) c[std::size_t(n)] += d[std::size_t(n)] - kc[std::size_t(n)];
    }
    for (int n = kUnsampleMargin; n < m - kUnsampleMargin; ++n) {
        const int x = a + 2 * n;
        bool clip = false;
        for (int i = -2; i < 4 && !clip; ++i) clip = clipped[(x + i) * step] != 0;
        if (clip) continue;
        // The steps of the luma grid's blocks fit pairs that do not straddle
        // them whatever the sampling: pairs beside one tell nothing.
        if (edge) {
            const int phase = ((n - b0) % 8 + 8) % 8;
            if (phase == 0 || phase == 4)
                edge[phase / 4] += std::min(std::fabs(c[std::size_t(n)] - c[std::size_t(n - 1)]), 8.0f);
        }
        const int into = ((x - grid) % 8 + 8) % 8;
        if (into < 2 || into > 4) continue;
        const float e0 = 0.25f * (3.0f * c[std::size_t(n)] + c[std::size_t(n - 1)]) - line[x * step];
        const float e1 = 0.25f * (3.0f * c[std::size_t(n)] + c[std::size_t(n + 1)]) - line[(x + 1) * step];
        *error += double(e0) * e0 + double(e1) * e1;
        *count += 2;
    }
}

// The evidence across (rows) and down (columns) of both chroma planes, from
// rows and columns spread over the image; luma blocks start at px, py.
void pairEvidence(const Source& src, int px, int py, PairEvidence& across, PairEvidence& down) {
    const int w = src.width, h = src.height;
    constexpr int kWindow = 64;  // rows read at once for the columns
    const int windows = std::max(1, (h - 2 * kUnsampleMargin) / kWindow);
    const int every = std::max(1, windows / 16);
    Window win;
    std::vector<float> d, c, kc;
    const int ax = px % 2, ay = py % 2;
    const int bx = ((px - ax) / 2) % 8;
    for (int wi = 0; wi < windows; wi += every) {
        const int top = wi * kWindow;
        win.read(src, top, std::min(kWindow, h - top));
        for (int plane = 0; plane < 2; ++plane) {
            const std::vector<float>& p = plane == 0 ? win.cb : win.cr;
            for (int r = 0; r < win.rows; r += 4) {
                const float* line = p.data() + std::size_t(r) * std::size_t(w);
                const std::uint8_t* cl = win.clipped.data() + std::size_t(r) * std::size_t(w);
                pairLine(line, cl, 1, w, ax, bx, px, &across.fit, &across.pairs, across.edge, d, c, kc);
                pairLine(line, cl, 1, w, 1 - ax, 0, px, &across.otherFit, &across.otherPairs, nullptr, d, c, kc);
            }
            if (win.rows < kWindow) continue;
            // Columns: the window's rows from the pair parity of its top.
            const int a = ((ay - top) % 2 + 2) % 2;
            const int b = (((py - ay) / 2 - (top + a - ay) / 2) % 8 + 8) % 8;
            const int gy = ((py - top) % 8 + 8) % 8;  // the luma grid's rows in the window
            for (int x = 0; x < w; x += 4) {
                pairLine(p.data() + x, win.clipped.data() + x, w, win.rows, a, b, gy, &down.fit, &down.pairs, down.edge, d, c, kc);
                pairLine(p.data() + x, win.clipped.data() + x, w, win.rows, 1 - a, 0, gy, &down.otherFit, &down.otherPairs, nullptr, d,
                         c, kc);
            }
        }
    }
    for (PairEvidence* e : {&across, &down}) {
        e->fit /= std::max(e->pairs, 1.0);
        e->otherFit /= std::max(e->otherPairs, 1.0);
    }
}

// How sure the steps of a table of an earlier save are: its measured steps
// fully, the last save's where it keeps them, the filled ones not at all.
void mark(const std::array<StepFit, 64>& earlier, const StepTable& last, const StepTable& first,
          std::array<std::uint8_t, 64>& sure) {
    for (std::size_t k = 0; k < 64; ++k) {
        if (measured(earlier[k]))
            sure[k] = 100;
        else if (first[k] != last[k])
            sure[k] = 0;
    }
}

// Everything from the pixels but the grid: steps, chroma, an earlier save.
void estimateSteps(const Source& src, JpegEstimate& e, const Standards& standards) {
    CoefficientSamples samples;
    sampleLuma(src, e.phaseX, e.phaseY, kLumaBlocks, samples);
    float lumaNoise = kLumaNoise;
    const std::array<StepFit, 64> lumaFits = fitSteps(samples, kLumaNoise, &lumaNoise);
    int q = 0;
    e.luma = tableOf(lumaFits, standards.luma, &q, e.lumaSure);
    e.standard = q > 0;

    std::array<StepFit, 64> chromaFits{};
    float chromaNoise = kChromaNoise;
    CoefficientSamples chromaSamples;
    if (src.colour()) {
        // The sampling each way from how well pixel pairs fit the decoder's
        // upsampling; the block phase (the luma's, or 8 pixels on) from the
        // steps between recovered samples, or when they do not tell, from
        // how much of the chroma blocks the fitted steps explain.
        PairEvidence across, down;
        pairEvidence(src, e.phaseX, e.phaseY, across, down);
        // Subsampled chroma has its block steps every 16 pixels, full chroma
        // every 8: the steps at the two phases 8 pixels apart tell both the
        // sampling and the phase; where they are alike (little blocking), the
        // pairs' fit decides the sampling and the coefficients the phase.
        auto sampling = [](const PairEvidence& ev) {
            const double hi = std::max(ev.edge[0], ev.edge[1]), lo = std::min(ev.edge[0], ev.edge[1]);
            if (hi > kEdgeRatio * lo) return 2;
            if (hi < kEdgeAlike * lo) return 1;
            return ev.fit < kPairShare * ev.otherFit ? 2 : 1;
        };
        const int sx = sampling(across), sy = sampling(down);
        auto phases = [](int sub, const PairEvidence& ev, int p) {
            if (sub == 1) return std::vector<int>{p};
            if (ev.edge[0] > kEdgeRatio * ev.edge[1]) return std::vector<int>{p};
            if (ev.edge[1] > kEdgeRatio * ev.edge[0]) return std::vector<int>{p + 8};
            return std::vector<int>{p, p + 8};
        };
        ChromaLayout best{sx, sy, e.phaseX, e.phaseY};
        double bestBits = -1;
        for (int cy : phases(sy, down, e.phaseY))
            for (int cx : phases(sx, across, e.phaseX)) {
                const ChromaLayout l{sx, sy, cx, cy};
                sampleChroma(src, l, kChromaTrialBlocks, chromaSamples);
                const auto fits = fitSteps(chromaSamples, kChromaNoise, nullptr);
                // The DC counts too: low-quality chroma keeps little else.
                double bits = explainedBits(fits, chromaSamples.blocks());
                if (fits[0].step > 1 && measured(fits[0]))
                    bits += double(fits[0].sure) * fits[0].count * std::log2(double(fits[0].step)) /
                            double(std::max<std::int64_t>(chromaSamples.blocks(), 1));
                if (bits > bestBits) {
                    bestBits = bits;
                    best = l;
                }
            }
        e.chromaX = best.sx;
        e.chromaY = best.sy;
        e.chromaPhaseX = best.cx;
        e.chromaPhaseY = best.cy;
        sampleChroma(src, best, kChromaBlocks, chromaSamples);
        chromaFits = fitSteps(chromaSamples, kChromaNoise, &chromaNoise);
        int cq = 0;
        e.chroma = tableOf(chromaFits, standards.chroma, &cq, e.chromaSure);
        // A standard luma table with chroma that does not contradict it:
        // the same quality's chroma table.
        if (e.standard && cq != q) {
            int off = 0, known = 0;
            for (int k = 0; k < 64; ++k) {
                const StepFit& f = chromaFits[std::size_t(k)];
                known += measured(f);
                off += measured(f) && f.step != standards.chroma[std::size_t(q - 1)][std::size_t(k)];
            }
            if (off <= known / 10) e.chroma = standards.chroma[std::size_t(q - 1)];
            else e.standard = false;
        }
    }
    e.quality = jpegQualityFromTable(e.luma.data());

    // An earlier, harsher save under this one.
    std::array<StepFit, 64> earlier{};
    if (earlierSteps(samples, e.luma, lumaNoise, earlier) >= kTwiceFrequencies) {
        e.twice = true;
        e.standard = false;
        const StepTable first = earlierTable(earlier, e.luma, standards.luma);
        mark(earlier, e.luma, first, e.lumaSure);
        e.luma = first;
        if (src.colour()) {
            std::array<StepFit, 64> earlierChroma{};
            earlierSteps(chromaSamples, e.chroma, chromaNoise, earlierChroma);
            const StepTable firstChroma = earlierTable(earlierChroma, e.chroma, standards.chroma);
            mark(earlierChroma, e.chroma, firstChroma, e.chromaSure);
            e.chroma = firstChroma;
        }
        e.quality = jpegQualityFromTable(e.luma.data());
    }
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

    // The sums alone can be misled by content at high qualities: the
    // strongest phases each way are tried, and the one whose coefficients
    // the fitted steps explain best is taken.
    const std::array<int, 8> xs = ranked(colSum), ys = ranked(rowSum);
    CoefficientSamples samples;
    double bestBits = 0;
    for (int i = 0; i < kCandidates; ++i)
        for (int j = 0; j < kCandidates; ++j) {
            sampleLuma(src, xs[i], ys[j], kPhaseBlocks, samples);
            const double bits = explainedBits(fitSteps(samples, kLumaNoise, nullptr), samples.blocks());
            if (bits > bestBits) {
                bestBits = bits;
                e.phaseX = xs[i];
                e.phaseY = ys[j];
            }
        }
    if (bestBits < kMinBits) return JpegEstimate{};
    e.confidence = float(std::min(1.0, bestBits / 2.0));
    static const Standards standards;
    estimateSteps(src, e, standards);
    if (e.quality <= 0) return JpegEstimate{};
    return e;
}

JpegEstimate estimateJpegFromFile(int pixelType, const void* pixels, std::int64_t stride, int width, int height,
                                  const StepTable& luma, const StepTable& chroma, int chromaX, int chromaY) {
    JpegEstimate e;
    e.luma = luma;
    e.chroma = chroma;
    e.chromaX = chromaX;
    e.chromaY = chromaY;
    e.lumaSure.fill(100);
    e.chromaSure.fill(100);
    e.confidence = 1.0f;
    e.quality = jpegQualityFromTable(luma.data());
    static const Standards standards;
    e.standard = e.quality > 0 && standards.luma[std::size_t(e.quality - 1)] == luma;
    LayoutInfo l;
    if (!pixels || !layoutOf(pixelType, &l) || width < 16 || height < 16 || e.quality <= 0) return e;
    const Source src{l, static_cast<const std::uint8_t*>(pixels), stride, width, height};
    CoefficientSamples samples;
    sampleLuma(src, 0, 0, kLumaBlocks, samples);
    float noise = kLumaNoise;
    fitSteps(samples, kLumaNoise, &noise);
    std::array<StepFit, 64> earlier{};
    if (earlierSteps(samples, luma, noise, earlier) < kTwiceFrequencies) return e;
    e.twice = true;
    e.standard = false;
    e.lumaSure.fill(0);
    e.chromaSure.fill(0);
    e.luma = earlierTable(earlier, luma, standards.luma);
    mark(earlier, luma, e.luma, e.lumaSure);
    if (src.colour() && chromaX > 0) {
        CoefficientSamples chromaSamples;
        sampleChroma(src, ChromaLayout{chromaX, chromaY, 0, 0}, kChromaBlocks, chromaSamples);
        float chromaNoise = kChromaNoise;
        fitSteps(chromaSamples, kChromaNoise, &chromaNoise);
        std::array<StepFit, 64> earlierChroma{};
        earlierSteps(chromaSamples, chroma, chromaNoise, earlierChroma);
        e.chroma = earlierTable(earlierChroma, chroma, standards.chroma);
        mark(earlierChroma, chroma, e.chroma, e.chromaSure);
    }
    e.quality = jpegQualityFromTable(e.luma.data());
    return e;
}

int jpegQualityFromTable(const std::uint16_t table[64]) {
    for (int k = 0; k < 64; ++k)
        if (table[k] == 0) return 0;
    static const Standards standards;
    // The low frequencies carry most of a photograph's detail and decide
    // how much the steps cost it; the rest count a quarter.
    int best = 0;
    double bestDistance = 1e300;
    for (int q = 100; q >= 1; --q) {
        double d = 0;
        for (int k = 0; k < 64; ++k) {
            const double w = k / 8 + k % 8 < 5 ? 1.0 : 0.25;
            d += w * std::fabs(std::log(double(standards.luma[std::size_t(q - 1)][std::size_t(k)]) / table[k]));
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = q;
        }
    }
    return best;
}

}  // namespace kl
