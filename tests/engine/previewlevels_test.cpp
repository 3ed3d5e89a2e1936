// Preview display modes and automatic brightness, through the exports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "klimosvel40.h"

namespace {

// An interleaved RGB image filled with one colour. Its stride of w * 3 + 3 adds three padding
// bytes per row.
struct Rgb {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    Rgb(int w, int h, std::array<std::uint8_t, 3> fill)
        : width(w), height(h), stride(w * 3 + 3), bytes(std::size_t(stride) * h, 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, fill);
    }
    void set(int x, int y, std::array<std::uint8_t, 3> v) {
        for (int c = 0; c < 3; ++c) bytes[std::size_t(y) * stride + 3 * x + c] = v[c];
    }
    std::array<std::uint8_t, 3> at(int x, int y) const {
        const std::uint8_t* p = &bytes[std::size_t(y) * stride + 3 * x];
        return {p[0], p[1], p[2]};
    }
    bool uniform(std::array<std::uint8_t, 3> v) const {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != v) return false;
        return true;
    }
    // Runs the klRGB2YCbCrAutoLevel export in place on the pixels. These tests treat a return of 1
    // as success.
    int levels(int mode, int level) { return klRGB2YCbCrAutoLevel(bytes.data(), stride, width, height, mode, level); }
};

// Modes 5, -1 and 1000 must return 0 and leave every byte, padding included, untouched.
TEST(PreviewLevels, ModesOutsideTheTableAreRefused) {
    for (int mode : {5, -1, 1000}) {
        Rgb img(4, 4, {10, 20, 30});
        const auto before = img.bytes;
        EXPECT_EQ(img.levels(mode, 120), 0);
        EXPECT_EQ(img.bytes, before);
    }
}

TEST(PreviewLevels, BrightnessSteps) {
    struct Case {
        std::array<std::uint8_t, 3> in;
        int level;
        std::array<std::uint8_t, 3> out;
    };
    const Case cases[] = {
        {{30, 40, 50}, 0, {30, 40, 50}},     // off
        {{30, 40, 50}, 1, {30, 40, 50}},     // levels of 1 and below do nothing
        {{200, 90, 10}, 120, {200, 90, 10}}, // already brighter than the target
        {{30, 40, 50}, 180, {105, 140, 175}}, // g = 3.6, k = 28: x3.5
        {{0, 0, 0}, 120, {0, 0, 0}},         // k = 250, but black stays black
        {{1, 2, 3}, 180, {31, 62, 94}},      // k = 250: 31.25, 62.5, 93.75 half to even
    };
    for (const auto& c : cases) {
        Rgb img(5, 3, c.in);
        // Each image is a single colour, so every pixel must come out as the case's out value.
        EXPECT_EQ(img.levels(0, c.level), 1);
        EXPECT_TRUE(img.uniform(c.out)) << int(c.in[0]) << " level " << c.level << " gives "
                                        << int(img.at(0, 0)[0]) << "," << int(img.at(0, 0)[1]) << ","
                                        << int(img.at(0, 0)[2]);
    }
}

// Mode 1 writes luma into all three channels: white gives 235 and black gives 16.
TEST(PreviewLevels, LuminanceModeShowsVideoRangeLuma) {
    Rgb white(3, 2, {255, 255, 255});
    EXPECT_EQ(white.levels(1, 0), 1);
    EXPECT_TRUE(white.uniform({235, 235, 235}));
    Rgb black(3, 2, {0, 0, 0});
    EXPECT_EQ(black.levels(1, 0), 1);
    EXPECT_TRUE(black.uniform({16, 16, 16}));
}

TEST(PreviewLevels, ColourModeFlattensLuma) {
    Rgb grey(4, 3, {90, 90, 90});
    // Mode 2 turns a grey image into one neutral grey with all three channels equal.
    EXPECT_EQ(grey.levels(2, 0), 1);
    const auto v = grey.at(0, 0);
    EXPECT_TRUE(grey.uniform(v));
    EXPECT_EQ(v[0], v[1]);
    EXPECT_EQ(v[1], v[2]);

    // Red and green pixels keep distinct hues at the same mid luma.
    Rgb mixed(2, 1, {0, 0, 0});
    mixed.set(0, 0, {200, 40, 40});
    mixed.set(1, 0, {40, 200, 40});
    EXPECT_EQ(mixed.levels(2, 0), 1);
    EXPECT_GT(mixed.at(0, 0)[0], mixed.at(0, 0)[1]);
    EXPECT_GT(mixed.at(1, 0)[1], mixed.at(1, 0)[0]);
}

TEST(PreviewLevels, ChromaPlanesAsGrey) {
    // Neutral chroma: p = q = 0, g = level, k = min(8 level, 120), o = 120.
    Rgb neutral(4, 4, {77, 77, 77});
    EXPECT_EQ(neutral.levels(3, 120), 1);
    EXPECT_TRUE(neutral.uniform({120, 120, 120}));
    Rgb neutralCr(4, 4, {77, 77, 77});
    EXPECT_EQ(neutralCr.levels(4, 0), 1);
    // Mode 4 at level 0 shows neutral Cr as 128.
    EXPECT_TRUE(neutralCr.uniform({128, 128, 128}));

    // Blue raises Cb above neutral; the stretch pushes it further.
    Rgb blue(4, 4, {60, 60, 140});
    // The copy is taken before either call, so both start from the same blue.
    Rgb blueStretched = blue;
    EXPECT_EQ(blue.levels(3, 0), 1);
    EXPECT_EQ(blueStretched.levels(3, 180), 1);
    EXPECT_GT(blue.at(0, 0)[0], 128);
    EXPECT_GT(blueStretched.at(0, 0)[0], blue.at(0, 0)[0]);
}

// Each call breaks one rule: a null pointer, a 6-byte stride for four pixels that need 12, and a
// zero width. Any result other than 1 passes.
TEST(PreviewLevels, BadImagesFail) {
    std::uint8_t px[12] = {};
    EXPECT_NE(klRGB2YCbCrAutoLevel(nullptr, 12, 4, 1, 1, 0), 1);
    EXPECT_NE(klRGB2YCbCrAutoLevel(px, 6, 4, 1, 2, 0), 1);
    EXPECT_NE(klPreviewAutoLevel(px, 12, 0, 1, 120.0f), 1);
}

}  // namespace
