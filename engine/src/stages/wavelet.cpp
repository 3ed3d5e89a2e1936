/*
 * Denoises a tile's Y, C1 and C2 planes with three dual-tree wavelet transforms that are built
 * once per tile size and reused. levelFactors blends rows of a fixed table, levelGains turns the
 * settings into one level's thresholds and gain limits, and shrinkCoefficients scales each band
 * row's complex coefficients by those gains. WaveletDenoiser::run loads the planes, analyses the
 * six row trees in parallel, shrinks every band of every level and orientation, and synthesises
 * and stores the planes in place. WaveletDenoiser::prepare must succeed before run, which
 * otherwise reports kSizeMismatch.
 */
#include "stages/wavelet.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "prim/prim_arith.h"

namespace kl {

namespace {

// Magnitude of pure noise per level, by which the thresholds are divided.
constexpr float kNoiseNorm[8] = {1.6085f, 1.5959f, 1.5962f, 1.5959f,
                                 1.5944f, 1.5964f, 1.5957f, 1.5765f};

constexpr float kLevelFactorRows[20][6] = {
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {0.9821f, 0.9939f, 0.998f, 1.0015f, 1.0067f, 1.021f},
    {0.8167f, 0.9216f, 0.9763f, 0.9957f, 1.0049f, 1.0203f},
    {0.5558f, 0.7981f, 0.9377f, 0.9852f, 1.0017f, 1.0192f},
    {0.361f, 0.6889f, 0.9007f, 0.9747f, 0.9985f, 1.0181f},
    {0.2434f, 0.6007f, 0.8665f, 0.9645f, 0.9954f, 1.017f},
    {0.1719f, 0.524f, 0.8316f, 0.9537f, 0.9922f, 1.016f},
    {0.1254f, 0.4549f, 0.7952f, 0.9419f, 0.9887f, 1.0148f},
    {0.0933f, 0.3929f, 0.7573f, 0.929f, 0.9849f, 1.0136f},
    {0.0704f, 0.338f, 0.7186f, 0.9151f, 0.9808f, 1.0123f},
    {0.0538f, 0.2899f, 0.6794f, 0.9004f, 0.9764f, 1.0109f},
    {0.0415f, 0.2482f, 0.6404f, 0.8848f, 0.9716f, 1.0093f},
    {0.0324f, 0.2123f, 0.602f, 0.8684f, 0.9666f, 1.0077f},
    {0.0256f, 0.1815f, 0.5643f, 0.8514f, 0.9613f, 1.006f},
    {0.0204f, 0.1552f, 0.5279f, 0.8339f, 0.9557f, 1.0043f},
    {0.0164f, 0.1327f, 0.4929f, 0.8158f, 0.9498f, 1.0024f},
    {0.0133f, 0.1136f, 0.4595f, 0.7975f, 0.9438f, 1.0005f},
    {0.0109f, 0.0973f, 0.4278f, 0.779f, 0.9376f, 0.9985f},
    {0.009f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f},
};

// Keeps a gain ramp finite when its threshold is 0.
constexpr float kTiny = 1e-15f;

// Copies one whole row of the factor table, used for shapes that fall off either end of it.
std::array<float, 6> tableRow(int k) {
    std::array<float, 6> r;
    std::copy_n(kLevelFactorRows[k], 6, r.begin());
    return r;
}

}  // namespace

std::array<float, 6> levelFactors(float shape) {
    // Maps shape to a fractional row index: 0.5 gives t = 4 (row 4 unmixed), and 0.55 gives t =
    // 4.5 (half of row 4, half of row 5).
    const float t = shape * 10.0f - 1.0f;
    // Written as !(t > 0) so that a NaN shape also falls back to row 0, like any shape at or below
    // 0.1.
    if (!(t > 0.0f)) return tableRow(0);
    // From 18.9 up, row 19 is returned as it is; between 18 and 18.9, k = 18 and the code blends
    // rows 18 and 19, so k + 1 never passes the table's end.
    if (t >= 18.9f) return tableRow(19);
    const int k = static_cast<int>(t);
    const float f = t - static_cast<float>(k);
    std::array<float, 6> r;
    for (int j = 0; j < 6; ++j)
        r[j] = (1.0f - f) * kLevelFactorRows[k][j] + f * kLevelFactorRows[k + 1][j];
    return r;
}

LevelGains levelGains(const WaveletSettings& s, int level) {
    // The factor table covers six levels; deeper levels reuse the last.
    const int j = std::min(level, 5);
    // Each threshold is strength times level factor, divided by the level's noise norm. When a
    // strength is 0 its threshold is 0, and kTiny keeps the ramp's scale finite.
    const float fy = levelFactors(s.lumaShape)[j];
    const float fc = levelFactors(s.chromaShape)[j];
    const float q = kNoiseNorm[level];
    LevelGains g;
    g.lumaT = s.lumaStrength * fy / q;
    g.guideT = s.guideStrength * fy / q;
    g.chromaT[0] = s.chromaStrengthA * fc / q;
    g.chromaT[1] = s.chromaStrengthB * fc / q;
    g.lumaFloor = s.lumaFloor;
    g.lumaCeiling = s.lumaCeiling[level];
    g.lumaSlope = s.lumaSlope;
    g.chromaFloor = s.chromaFloor;
    g.chromaCeiling = s.chromaCeiling[level];
    g.chromaSlope = s.chromaSlope;
    return g;
}

void shrinkCoefficients(const LevelGains& g, float* const re[3], float* const im[3], int n,
                        float* scratch) {
    float* magY = scratch;
    float* guide = scratch + n;
    float* magC = scratch + 2 * n;

    // Gain = (M - T) * ceiling / (T * slope), limited to floor .. ceiling.
    prim::magnitude(re[0], im[0], magY, n);
    // With T = 2, slope 2.5 and ceiling 1, the scale is 1 / 5. A magnitude of 4.5 gives gain 0.5,
    // one of 7 gives 1, and anything at or below T gives the floor. When T is 0, every nonzero
    // magnitude reaches the ceiling.
    const float lumaScale = g.lumaCeiling / (g.lumaT * g.lumaSlope + kTiny);
    // The guide ramp uses the chroma slope and ceiling, because its values are compared with
    // chroma gains.
    const float guideScale = g.chromaCeiling / (g.guideT * g.chromaSlope + kTiny);
    for (int i = 0; i < n; ++i) {
        const float m = magY[i];
        guide[i] = (m - g.guideT) * guideScale;  // not limited: only ever raises a chroma gain
        const float gain = std::min(std::max((m - g.lumaT) * lumaScale, g.lumaFloor), g.lumaCeiling);
        re[0][i] *= gain;
        im[0][i] *= gain;
    }

    // magC is reused for C1 and then C2, so scratch needs only three n-float segments: magY, guide
    // and magC.
    for (int k = 0; k < 2; ++k) {
        float* cr = re[k + 1];
        float* ci = im[k + 1];
        const float t = g.chromaT[k];
        const float scale = g.chromaCeiling / (t * g.chromaSlope + kTiny);
        prim::magnitude(cr, ci, magC, n);
        for (int i = 0; i < n; ++i) {
            const float own = (magC[i] - t) * scale;
            // The larger of the chroma's own ramp and the luma guide wins, before the floor and
            // ceiling are applied. A strong luma edge therefore keeps the colour even where the
            // chroma itself is weak.
            const float gain = std::min(std::max(std::max(own, guide[i]), g.chromaFloor),
                                        g.chromaCeiling);
            cr[i] *= gain;
            ci[i] *= gain;
        }
    }
}

int WaveletDenoiser::prepare(int width, int height, int levels) {
    // A repeated call with the same size and levels keeps the built transforms, so tiles of one
    // size share them.
    if (transforms_[0] && width == width_ && height == height_ && levels == levels_) return kOk;
    for (auto& t : transforms_) t.reset();
    // Cleared before any check, so a failed call leaves no transforms and run then reports
    // kSizeMismatch.
    width_ = height_ = levels_ = 0;
    if (width < 1 || height < 1 || levels < 1) return kNoTransform;
    // Beyond this the padded plane's byte counts would not fit an int.
    if (width > std::numeric_limits<int>::max() / 64 || height > std::numeric_limits<int>::max() / 64)
        return kNoTransform;
    // No partly built set is kept. Out of memory becomes kNoTransform, and any other exception is
    // rethrown after the three transforms are reset.
    try {
        for (auto& t : transforms_) t = std::make_unique<DualTreeTransform>(width, height, levels);
    } catch (const std::bad_alloc&) {
        for (auto& t : transforms_) t.reset();
        return kNoTransform;
    } catch (...) {
        for (auto& t : transforms_) t.reset();
        throw;
    }
    // The size is recorded only after all three transforms exist, so the early return above never
    // matches a failed build.
    width_ = width;
    height_ = height;
    levels_ = levels;
    return kOk;
}

int WaveletDenoiser::run(GIMG<float>& y, GIMG<float>& c1, GIMG<float>& c2,
                         const WaveletSettings& s) {
    GIMG<float>* planes[3] = {&y, &c1, &c2};
    if (!transforms_[0]) return kSizeMismatch;
    for (GIMG<float>* p : planes)
        if (p->roiWidth != width_ || p->roiHeight != height_) return kSizeMismatch;
    // A transform that does not accept the plane leaves all three planes untouched, and run still
    // reports success.
    if (!transforms_[0]->accepts()) return kOk;

    LevelGains gains[DualTreeTransform::kMaxLevels];
    for (int L = 0; L < levels_; ++L) gains[L] = levelGains(s, L);

    // One scratch block per orientation, so that the parallel workers own
    // theirs; the widest band is at level 0.
    const int widest = transforms_[0]->band(0, 0).width;
    // Each scratch row holds 3 * widest floats, matching the 3 n that shrinkCoefficients needs for
    // the widest band.
    GIMG<float> scratch(3 * widest, DualTreeTransform::kOrientations);

    DualTreeTransform* t[3] = {transforms_[0].get(), transforms_[1].get(), transforms_[2].get()};
    // The six row trees of the three planes are spread over the threads.
    for (int k = 0; k < 3; ++k) t[k]->load(planes[k]->origin, planes[k]->step);
#pragma omp parallel for schedule(static)
    // i / 2 picks the plane and i % 2 picks the tree of that plane: i = 3 is plane 1, tree 1.
    for (int i = 0; i < 6; ++i) t[i / 2]->analyseRowTree(i % 2);
    // The trees are combined after analysis and again before synthesis, so the bands are shrunk
    // between the two.
    for (int k = 0; k < 3; ++k) t[k]->combineTrees();

    DualTreeTransform::forEachBand(t, 3, [&](int level, int orientation, const ComplexBand* b) {
        float* work = scratch.row(orientation);
        // b[0].width serves all three planes, because the three transforms were prepared with the
        // same size and levels.
        for (int row = 0; row < b[0].height; ++row) {
            float* re[3];
            float* im[3];
            for (int k = 0; k < 3; ++k) {
                re[k] = prim::rowPtr(b[k].re, b[k].step, row);
                im[k] = prim::rowPtr(b[k].im, b[k].step, row);
            }
            shrinkCoefficients(gains[level], re, im, b[0].width, work);
        }
    });

    // The second combine mirrors the first, so the trees are separated again before each row tree
    // is synthesised.
    for (int k = 0; k < 3; ++k) t[k]->combineTrees();
#pragma omp parallel for schedule(static)
    for (int i = 0; i < 6; ++i) t[i / 2]->synthesiseRowTree(i % 2);
    for (int k = 0; k < 3; ++k) t[k]->store(planes[k]->origin, planes[k]->step);
    return kOk;
}

// When the tile size repeats, prepare keeps its transforms. Run's result is not used, because
// prepare has already checked the sizes.
void WaveletStage::run(TilePlanes planes, TileOrigin) {
    // Results only say that a tile too small for the transform was left alone.
    if (denoiser_.prepare(planes[0]->roiWidth, planes[0]->roiHeight, kLevels) == WaveletDenoiser::kOk)
        denoiser_.run(*planes[0], *planes[1], *planes[2], s_);
}

}  // namespace kl
