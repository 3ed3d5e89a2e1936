// Groups of similar blocks: the matches found on the first estimate pick the
// decoded blocks that are stacked, so the coding noise of repeated detail
// averages out and the detail stays.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stages/blockgroups.h"
#include "stages/fidelity.h"

namespace {

constexpr int kW = 61, kH = 47;  // not a multiple of the step: the last references sit at the edges

// A pattern repeating every 4 pixels across and down (so that each block has
// exact copies within the radius), and the same with noise added.
struct Fixture {
    std::vector<float> clean, noisy;
};

Fixture repeated(float noise) {
    Fixture f;
    std::uint32_t seed = 11;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float v = float(((x % 4) * 37 + (y % 4) * 53) % 97) - 48.0f;
            seed = seed * 1664525u + 1013904223u;
            f.clean.push_back(v);
            f.noisy.push_back(v + noise * (float(seed >> 8) / float(1u << 24) - 0.5f));
        }
    return f;
}

double rms(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(s / double(a.size()));
}

kl::BlockFactors ones() {
    kl::BlockFactors f;
    f.cols = (kW + 7) / 8 + 1;
    f.rows = (kH + 7) / 8 + 1;
    f.value.assign(std::size_t(f.cols) * std::size_t(f.rows), 1.0f);
    return f;
}

// With the clean pattern as the first estimate, every group stacks copies
// of one block: their shared detail passes the thresholds, the noise each
// carries alone mostly does not. A group that stacked the wrong blocks
// (an offset misread) would smear the pattern instead.
TEST(BlockGroups, RepeatedDetailKeepsItsShapeAndLosesItsNoise) {
    const Fixture f = repeated(24.0f);
    std::array<float, 64> t;
    t.fill(20.0f);
    kl::BlockGroupSettings s;
    s.mix = 1.0f;  // the groups alone
    std::vector<float> plane = f.clean;
    kl::BlockGroups groups;
    groups.run(s, plane.data(), kW, f.noisy.data(), kW, kH, 0, 0, ones(), t, 1.0f);
    const double before = rms(f.noisy, f.clean), after = rms(plane, f.clean);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;

    // Without thresholds the transforms give each block back: the
    // groups' estimate is the decoded plane, wherever the blocks came from.
    t.fill(-1.0f);
    plane = f.clean;
    groups.run(s, plane.data(), kW, f.noisy.data(), kW, kH, 0, 0, ones(), t, 1.0f);
    EXPECT_LT(rms(plane, f.noisy), 1e-3);

    // The blend: half the groups' estimate, half the first one.
    s.mix = 0.5f;
    plane = f.clean;
    groups.run(s, plane.data(), kW, f.noisy.data(), kW, kH, 0, 0, ones(), t, 1.0f);
    for (std::size_t i = 0; i < plane.size(); ++i)
        ASSERT_NEAR(plane[i], 0.5f * (f.noisy[i] + f.clean[i]), 1e-3f) << "pixel " << i;
}

// Planes smaller than a block are left alone.
TEST(BlockGroups, PlanesSmallerThanABlockStayAsTheyAre) {
    std::vector<float> plane(7 * 5, 3.0f), decoded(7 * 5, 9.0f);
    std::array<float, 64> t;
    t.fill(1.0f);
    kl::BlockFactors f;
    f.cols = f.rows = 2;
    f.value.assign(4, 1.0f);
    kl::BlockGroups().run(kl::BlockGroupSettings{}, plane.data(), 7, decoded.data(), 7, 5, 0, 0, f, t, 1.0f);
    EXPECT_EQ(plane, std::vector<float>(7 * 5, 3.0f));
}

}  // namespace
