#include "stages/enhedge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace kl;

namespace {

TEST(EnhEdgeKernels, DocumentedValuesAndRadiusRule) {
    const BlurKernel k0 = {0.0f, 0.0003f, 0.1065f, 0.7866f, 0.1065f, 0.0003f, 0.0f};
    const BlurKernel k9 = {0.029f, 0.1038f, 0.2232f, 0.288f, 0.2232f, 0.1038f, 0.029f};
    const BlurKernel k19 = {0.0887f, 0.1369f, 0.1776f, 0.1937f, 0.1776f, 0.1369f, 0.0887f};
    EXPECT_EQ(blurKernelFor(0.5f), k0);
    EXPECT_EQ(blurKernelFor(1.5f), k9);
    EXPECT_EQ(blurKernelFor(2.44f), k19);
    const std::pair<float, int> radii[] = {{0.0f, 0}, {0.6f, 0}, {0.65f, 1}, {1.5f, 9}, {2.43f, 18}, {2.44f, 19}, {9.0f, 19}};
    for (auto [r, k] : radii) EXPECT_EQ(blurKernelIndex(r), k) << r;
}

struct Tile {
    Plane<float> y, c1, c2;
    Tile(int w, int h, const std::function<float(int, int)>& luma, const std::function<float(int, int)>& chroma)
        : y(w, h), c1(w, h), c2(w, h) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                y.row(j)[i] = luma(i, j);
                c1.row(j)[i] = chroma(i, j);
                c2.row(j)[i] = -chroma(i, j);
            }
    }
    static std::vector<float> dump(const Plane<float>& p) {
        std::vector<float> v;
        for (int j = 0; j < p.height; ++j) v.insert(v.end(), p.row(j), p.row(j) + p.width);
        return v;
    }
};

// Runs an EnhEdge configured as the entry points do.
void runEdge(Tile& t, float sharpen, float gain, float radius, float chromaBlur, float edgeRadius,
             float threshold) {
    EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    e.sharpen = sharpen;
    e.edgeGain = gain;
    e.sigmaX = e.sigmaY = radius;
    e.chromaBlurX = e.chromaBlurY = chromaBlur;
    e.edgeRadiusX = e.edgeRadiusY = edgeRadius;
    e.edgeThreshold = threshold;
    EXPECT_EQ(e.process(t.y, t.c1, t.c2), 1);
}

// A vertical luma step at x = 10 with colour that bleeds one pixel past it.
Tile colourEdgeTile() {
    return Tile(24, 16, [](int x, int) { return x < 10 ? 0.2f : 0.8f; },
                [](int x, int) { return x < 11 ? 0.3f : -0.1f; });
}

TEST(EnhEdge, NeutralSettingsLeaveLumaUnchanged) {
    Tile t(20, 18, [](int x, int y) { return float((x * 7 + y * 3) % 11) / 10; }, [](int, int) { return 0.1f; });
    const auto before = Tile::dump(t.y);
    runEdge(t, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Tile::dump(t.y), before);
}

TEST(EnhEdge, UniformTileIsUnchangedByAllSteps) {
    Tile t(32, 32, [](int, int) { return 0.5f; }, [](int, int) { return 0.2f; });
    runEdge(t, 2.5f, 2.0f, 1.5f, 2.0f, 2.5f, 0.0f);
    // Up to the kernels' rounding to four decimals (their sums are 1 +- 0.0002).
    for (float v : Tile::dump(t.y)) ASSERT_NEAR(v, 0.5f, 2e-4f);
    for (float v : Tile::dump(t.c1)) ASSERT_NEAR(v, 0.2f, 1e-4f);
}

TEST(EnhEdge, SharpeningSteepensWithoutOvershoot) {
    // A soft ramp from 0.2 to 0.8 across columns 8..15.
    auto ramp = [](int x, int) { return 0.2f + 0.6f * std::clamp((x - 8) / 7.0f, 0.0f, 1.0f); };
    Tile t(32, 16, ramp, [](int, int) { return 0.0f; });
    runEdge(t, 1.0f, 2.0f, 1.5f, 0.0f, 0.0f, 0.0f);
    const float* row = t.y.row(8);
    float steepest = 0.0f;
    for (int x = 4; x < 28; ++x) {
        steepest = std::max(steepest, row[x + 1] - row[x]);
        EXPECT_GE(row[x], 0.2f - 0.02f) << x;
        EXPECT_LE(row[x], 0.8f + 0.02f) << x;
    }
    EXPECT_GT(steepest, 0.6f / 7.0f * 1.1f);
}

TEST(EnhEdge, ColourEdgeRadiusBelowHalfAPixelPlusOneAcceptsNothing) {
    // Radius 0.5: rx = ry = 0, so the chroma stays exactly as it was (no blur here).
    Tile t = colourEdgeTile();
    const auto before = Tile::dump(t.c1);
    runEdge(t, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f);
    EXPECT_EQ(Tile::dump(t.c1), before);
}

TEST(EnhEdge, ColourEdgesMoveBackOntoTheLumaEdge) {
    // Radius 1.5: rx = ry = 1; with threshold 0 every inner pixel may take a
    // neighbour's chroma, and the bleeding at x = 10 is pulled back.
    Tile t = colourEdgeTile();
    runEdge(t, 1.0f, 0.0f, 0.0f, 0.0f, 1.5f, 0.0f);
    EXPECT_FLOAT_EQ(t.c1.row(8)[10], -0.1f);
    EXPECT_FLOAT_EQ(t.c2.row(8)[10], 0.1f);
    EXPECT_FLOAT_EQ(t.c1.row(8)[9], 0.3f);
    EXPECT_FLOAT_EQ(t.c1.row(8)[5], 0.3f);
    EXPECT_FLOAT_EQ(t.c1.row(8)[20], -0.1f);

    // A threshold above every detail value leaves the chroma alone.
    Tile u = colourEdgeTile();
    const auto before = Tile::dump(u.c1);
    runEdge(u, 1.0f, 0.0f, 0.0f, 0.0f, 1.5f, 10.0f);
    EXPECT_EQ(Tile::dump(u.c1), before);
}

TEST(EnhEdge, ChromaBlurKeepsTheSideColumns) {
    Tile t(24, 24, [](int, int) { return 0.5f; }, [](int x, int y) { return ((x + y) % 2) ? 0.4f : -0.4f; });
    const auto before = Tile::dump(t.c1);
    runEdge(t, 1.0f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f);
    for (int y = 0; y < 24; ++y)
        for (int x : {0, 1, 2, 21, 22, 23}) EXPECT_EQ(t.c1.row(y)[x], before[std::size_t(y) * 24 + x]);
    EXPECT_LT(std::fabs(t.c1.row(12)[12]), 0.1f);  // the checkerboard is smoothed inside
}

}  // namespace
