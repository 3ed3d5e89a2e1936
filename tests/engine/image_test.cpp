/*
 * Checks image buffers and plane records as the test code uses them. It covers step rounding and
 * 32-byte alignment from the primitives allocator, the heap fallback for zero width, and a thrown
 * 102 when a row's byte count is too big. It also covers moving and restoring a region of
 * interest, wrapping caller memory that stays valid after the image is destroyed, planes stacked
 * in one block, and copying only a border.
 */
#include "prim/image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

using namespace kl;

namespace {

TEST(ImageBuffer, AlignedBlockFromThePrimitives) {
    // 5 pixels of three 4-byte floats need 60 bytes, so the step must be rounded up to 64 and the
    // base aligned to 32 bytes.
    IMG3<float> img(5, 4, nullptr, 0);  // 60-byte rows
    EXPECT_EQ(img.allocatedByPrimitives, 1);
    EXPECT_EQ(img.external, 0);
    EXPECT_EQ(img.step, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(img.base) % 32, 0u);
    EXPECT_EQ(static_cast<void*>(img.origin), static_cast<void*>(img.base));
    EXPECT_EQ(img.roiWidth, 5);
    EXPECT_EQ(img.roiHeight, 4);
    EXPECT_EQ(img.status, 1);
}

TEST(ImageBuffer, ZeroWidthTakesTheHeapWithASixteenByteStep) {
    GIMG<unsigned char> img(0, 3, nullptr, 0);
    EXPECT_EQ(img.allocatedByPrimitives, 0);
    EXPECT_NE(img.base, nullptr);
    EXPECT_EQ(img.step, 16);
}

TEST(ImageBuffer, RowsTooLongForAStepThrow102) {
    try {
        // INT_MAX / 4 pixels of three floats is about 3 * INT_MAX bytes per row, more than an int
        // step can hold.
        IMG<float, 3> img(INT_MAX / 4, 1, nullptr, 0);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 102);
    }
}

TEST(ImageBuffer, ShiftThenResetRestoresTheRegion) {
    IMG<short, 3> img(10, 8, nullptr, 0);
    // The origin moves down 2 rows and right 3 pixels of three shorts (18 bytes), and the region
    // shrinks from 10x8 to 7x6.
    img.shift(3, 2);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(img.origin),
              img.base + 2 * img.step + 3 * 3 * sizeof(short));
    EXPECT_EQ(img.roiWidth, 7);
    EXPECT_EQ(img.roiHeight, 6);
    img.resetRoi();
    EXPECT_EQ(static_cast<void*>(img.origin), static_cast<void*>(img.base));
    EXPECT_EQ(img.roiWidth, 10);
    EXPECT_EQ(img.roiHeight, 8);
}

TEST(ImageBuffer, WrappedExternalBlockSurvivesTheImage) {
    std::vector<std::uint8_t> block(40 * 3, 7);
    {
        // A 40-byte step for 30 one-byte pixels must be kept as given, so row 1 starts at
        // block[40].
        GIMG<unsigned char> img(30, 3, block.data(), 40);
        EXPECT_EQ(img.external, 1);
        EXPECT_EQ(img.allocatedByPrimitives, 0);
        EXPECT_EQ(img.step, 40);
        img.row(1)[0] = 9;
    }
    EXPECT_EQ(block[40], 9);
    EXPECT_EQ(block[0], 7);
}

TEST(PlaneRecord, EmptyRequestHoldsNothing) {
    Plane<float> p(0, 7);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(p.step, 0);
    PackedRGB8 rgb(11, 2);
    // 11 packed RGB pixels need 33 bytes, so a 32-multiple step of at least 33 means 64 or more.
    EXPECT_GE(rgb.step, 33);
    EXPECT_EQ(rgb.step % 32, 0);
}

TEST(PlaneRecord, ThreePlanesAreConsecutiveBands) {
    Plane3<short> p(10, 4);
    ASSERT_NE(p.plane[0], nullptr);
    auto* b = reinterpret_cast<std::uint8_t*>(p.plane[0]);
    // Plane k starts k * height rows after plane 0; after reallocating to height 1, the planes are
    // one step apart.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(p.plane[1]), b + 4 * p.step);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(p.plane[2]), b + 8 * p.step);
    p.reallocate(3, 1);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(p.plane[1]),
              reinterpret_cast<std::uint8_t*>(p.plane[0]) + p.step);
}

TEST(PlaneRecord, CopyFrameCopiesOnlyTheBorder) {
    Plane<float> src(6, 5), dst(6, 5);
    src.fill(1.0f);
    dst.fill(0.0f);
    // Two columns on each side and one row at the top and bottom are copied. The interior, columns
    // 2 to 3 of rows 1 to 3, keeps 0.
    src.copyFrameTo(dst, 2, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool frame = y < 1 || y >= 4 || x < 2 || x >= 4;
            EXPECT_EQ(dst.row(y)[x], frame ? 1.0f : 0.0f) << x << "," << y;
        }
}

}  // namespace
