// The trained correction of the luma: a flat plane stays flat, and a
// pixel's correction depends only on the pixels within the filter's reach,
// so tiles that overlap by that much give the whole plane's result.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stages/trainedfilter.h"

namespace {

constexpr int kW = 45, kH = 38;

std::vector<float> filtered(std::vector<float> plane, int w, int h, const kl::TrainedFilterSettings& s) {
    kl::TrainedFilter().run(s, plane.data(), w, w, h);
    return plane;
}

// Edges, texture and smooth shading.
std::vector<float> textured() {
    std::vector<float> t;
    std::uint32_t seed = 5;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(seed >> 8) / float(1u << 24) - 0.5f;
            t.push_back((x > y ? 60.0f : -40.0f) + 0.7f * float(x) + 20.0f * noise);
        }
    return t;
}

TEST(TrainedFilter, FlatPlanesStayFlat) {
    for (const double mean : {3.0, 20.0, 75.0, 400.0}) {
        const std::vector<float> flat(std::size_t(kW) * kH, -37.5f);
        kl::TrainedFilterSettings s;
        s.tableMean = mean;
        EXPECT_EQ(filtered(flat, kW, kH, s), flat) << "table mean " << mean;
    }
}

TEST(TrainedFilter, CorrectsTextureAndLeavesItAloneAtAmountZero) {
    const std::vector<float> before = textured();
    kl::TrainedFilterSettings s;
    s.tableMean = 45.0;
    s.amount = 0.0f;
    EXPECT_EQ(filtered(before, kW, kH, s), before);
    s.amount = 1.0f;
    EXPECT_NE(filtered(before, kW, kH, s), before);
}

TEST(TrainedFilter, PartsEqualTheWholeWithinTheReach) {
    // The reach: the structure tensor's window (2) and its differences (1);
    // the filter's neighbourhood (2) lies within it.
    constexpr int kReach = 3;
    const std::vector<float> image = textured();
    kl::TrainedFilterSettings s;
    s.tableMean = 60.0;
    s.phaseX = 3;
    s.phaseY = 6;
    const std::vector<float> whole = filtered(image, kW, kH, s);
    const struct {
        int x0, y0, w, h;
    } parts[] = {{0, 0, 20, 17}, {9, 4, 30, 30}, {14, 11, kW - 14, kH - 11}};
    for (const auto& r : parts) {
        std::vector<float> part;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) part.push_back(image[std::size_t(r.y0 + y) * kW + std::size_t(r.x0 + x)]);
        kl::TrainedFilterSettings ps = s;
        ps.phaseX = ((s.phaseX - r.x0) % 8 + 8) % 8;
        ps.phaseY = ((s.phaseY - r.y0) % 8 + 8) % 8;
        part = filtered(part, r.w, r.h, ps);
        // Inside the part by the reach, or on the image's own edge.
        const int xLo = r.x0 == 0 ? 0 : kReach, yLo = r.y0 == 0 ? 0 : kReach;
        const int xHi = r.x0 + r.w == kW ? r.w : r.w - kReach, yHi = r.y0 + r.h == kH ? r.h : r.h - kReach;
        for (int y = yLo; y < yHi; ++y)
            for (int x = xLo; x < xHi; ++x)
                ASSERT_EQ(part[std::size_t(y) * r.w + x], whole[std::size_t(r.y0 + y) * kW + std::size_t(r.x0 + x)])
                    << "at " << r.x0 + x << ", " << r.y0 + y;
    }
}

}  // namespace
