/*
 * Checks the kl::prim image primitives and the kl::ref reference routines on small hand-built
 * arrays with hand-worked expected values. Covered areas are half-to-even rounding, saturating
 * arithmetic, type conversion, filters, morphology, geometry, BT.601 colour, seeded noise, a
 * Blackman window and statistics. The calls share one layout: a source pointer with its row step
 * in bytes, a destination with its step, and a size given as {width, height}. Each returns a
 * status such as kOk, kSizeErr, kStepErr, kNullPtrErr or kDivByZero, which the tests check
 * alongside the pixels.
 */
#include "prim/prim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "prim/prim_arith.h"
#include "prim/prim_colour.h"
#include "prim/prim_filters.h"
#include "prim/prim_geometry.h"
#include "reference/prim_reference.h"

using namespace kl::prim;

namespace {

struct ScaleCase {
    std::int64_t v;
    int sf;
    std::int64_t expected;
};

// scaleHalfEven divides by 2^sf and rounds halves to even: 5 >> 1 is 2.5 and gives 2, 7 >> 1 is
// 3.5 and gives 4, and 192 >> 7 is 1.5 and gives 2. A negative sf multiplies, so 3 with -2 gives
// 12.
TEST(PrimRounding, ScaleIsHalfToEven) {
    const ScaleCase cases[] = {
        {1, 1, 0},   {3, 1, 2},    {5, 1, 2},   {7, 1, 4},   {-1, 1, 0},  {-3, 1, -2},
        {-5, 1, -2}, {6, 2, 2},    {10, 2, 2},  {14, 2, 4},  {7, 2, 2},   {9, 2, 2},
        {64, 7, 0},  {192, 7, 2},  {320, 7, 2}, {3, -2, 12}, {-3, -1, -6}, {123, 0, 123},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleHalfEven(c.v, c.sf), c.expected) << c.v << " >> " << c.sf;
}

// Near rounds halves to even and Zero truncates. Out-of-range values clamp to the target type, so
// -2.5 gives -2 as int16 but 0 as an unsigned type, and NaN gives 0 everywhere.
TEST(PrimRounding, FloatToIntegerRoundsAndSaturates) {
    struct Case {
        float v;
        Round mode;
        int u8, s16, u16;
    };
    const Case cases[] = {
        {2.5f, Round::Near, 2, 2, 2},          {3.5f, Round::Near, 4, 4, 4},
        {-2.5f, Round::Near, 0, -2, 0},        {2.7f, Round::Zero, 2, 2, 2},
        {-2.7f, Round::Zero, 0, -2, 0},        {300.4f, Round::Near, 255, 300, 300},
        {70000.f, Round::Near, 255, 32767, 65535}, {-70000.f, Round::Near, 0, -32768, 0},
        {NAN, Round::Near, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundSaturate<std::uint8_t>(c.v, c.mode), c.u8) << c.v;
        EXPECT_EQ(roundSaturate<std::int16_t>(c.v, c.mode), c.s16) << c.v;
        EXPECT_EQ(roundSaturate<std::uint16_t>(c.v, c.mode), c.u16) << c.v;
    }
}

TEST(PrimArithmetic, IntegerFormsScaleThenSaturate) {
    // v * 28 / 8 rounded half to even, limited to 255.
    std::uint8_t img[4] = {3, 5, 73, 200};
    const std::uint8_t k[1] = {28};
    // Source and destination are the same buffer, so the result replaces the input. The last
    // argument, 3, is the shift that divides by 8, and 200 gives 700, which clamps to 255.
    EXPECT_EQ((mulC<std::uint8_t, 1>(img, 4, k, img, 4, {4, 1}, 3)), kOk);
    EXPECT_EQ(img[0], 10);   // 10.5
    EXPECT_EQ(img[1], 18);   // 17.5
    EXPECT_EQ(img[2], 255);  // 255.5
    EXPECT_EQ(img[3], 255);

    std::int16_t a[2] = {30000, -30000}, b[2] = {30000, -30000}, d[2];
    // 30000 + 30000 clamps to 32767, and the negative sum clamps to -32768 instead of wrapping.
    kl::ref::add<std::int16_t, 1>(a, 4, b, 4, d, 4, {2, 1});
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], -32768);

    // The second operand comes first: d = b - a.
    std::uint16_t x[2] = {10, 5}, y[2] = {4, 9}, z[2];
    sub<std::uint16_t, 1>(x, 4, y, 4, z, 4, {2, 1});
    EXPECT_EQ(z[0], 0);  // 4 - 10 saturates
    EXPECT_EQ(z[1], 4);

    std::uint16_t w[1] = {1};
    // A scale factor of -7 multiplies by 128: (1 + 1) * 128 = 256.
    addC<std::uint16_t>(w, 2, 1, w, 2, {1, 1}, -7);
    EXPECT_EQ(w[0], 256);
}

TEST(PrimArithmetic, FloatDivisionByZeroWarns) {
    const float a[3] = {2.0f, 0.0f, 0.0f}, b[3] = {1.0f, 1.0f, 0.0f};
    float d[3];
    // The quotient is b / a, so a holds the divisors: 1 / 2 = 0.5, 1 / 0 = +inf and 0 / 0 = NaN. A
    // zero divisor yields kDivByZero, yet every result is still written.
    EXPECT_EQ(kl::ref::div<1>(a, 12, b, 12, d, 12, {3, 1}), kDivByZero);
    EXPECT_FLOAT_EQ(d[0], 0.5f);  // b / a
    EXPECT_TRUE(std::isinf(d[1]) && d[1] > 0);
    EXPECT_TRUE(std::isnan(d[2]));
    // With the operands swapped and only one pixel, the sole divisor is 1, so the status is kOk.
    EXPECT_EQ(kl::ref::div<1>(b, 12, a, 12, d, 4, {1, 1}), kOk);
}

TEST(PrimArithmetic, ThreeChannelConstantsApplyPerChannel) {
    float px[6] = {1, 2, 3, 4, 5, 6};
    const float c[3] = {10, 20, 30};
    // Works in place: constant c[k] goes to channel k of every pixel. Step 24 is two pixels of
    // three floats.
    addC<float, 3>(px, 24, c, px, 24, {2, 1});
    EXPECT_EQ(std::vector<float>(px, px + 6), (std::vector<float>{11, 22, 33, 14, 25, 36}));
}

// Each call breaks one rule: a null source, a zero width, a negative height, a source step of 4
// below the 8 bytes a row needs, and three 3-channel pixels that need 9 bytes in an 8-byte step.
// None of them may touch dst.
TEST(PrimErrors, BadArgumentsLeaveTheDestinationAlone) {
    std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t dst[8] = {};
    EXPECT_EQ((copy<std::uint8_t, 1>(nullptr, 8, dst, 8, {8, 1})), kNullPtrErr);
    EXPECT_EQ((copy<std::uint8_t, 1>(src, 8, dst, 8, {0, 1})), kSizeErr);
    EXPECT_EQ((copy<std::uint8_t, 1>(src, 8, dst, 8, {8, -1})), kSizeErr);
    EXPECT_EQ((copy<std::uint8_t, 1>(src, 4, dst, 8, {8, 1})), kStepErr);
    EXPECT_EQ((copy<std::uint8_t, 3>(src, 8, dst, 8, {3, 1})), kStepErr);
    for (std::uint8_t v : dst) EXPECT_EQ(v, 0);
    float f = 1.0f;
    EXPECT_EQ(thresholdGT(nullptr, 4, {1, 1}, 0.0f), kNullPtrErr);
    // A kernel of length 1 has only anchor 0.
    EXPECT_EQ(filterRow(&f, 4, &f, 4, {1, 1}, &f, 1, 1), kSizeErr);  // anchor outside kernel
}

TEST(PrimMemory, AlignedRowsAndNullForEmpty) {
    int step = -1;
    // A 33-byte row gets a 64-byte step and a buffer aligned to at least 32 bytes. Nine four-byte
    // pixels (36 bytes) also get a 64-byte step.
    std::uint8_t* p = malloc8uC1(33, 3, &step);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(step, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    kl::prim::free(p);
    p = malloc8uC4(9, 2, &step);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(step, 64);
    kl::prim::free(p);
    // Zero width returns null and sets the step to 0; a negative height returns null too.
    EXPECT_EQ(malloc8uC1(0, 3, &step), nullptr);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(malloc8uC1(3, -1, &step), nullptr);
}

TEST(PrimConvert, NarrowingSaturatesAndWideningIsExact) {
    const float f[5] = {-1.0f, 0.5f, 1.5f, 254.5f, 1e9f};
    std::uint8_t u8[5];
    // Halves round to even: 0.5 gives 0, 1.5 gives 2 and 254.5 gives 254. -1 and 1e9 clamp to 0
    // and 255.
    convert<float, std::uint8_t>(f, 20, u8, 5, {5, 1}, Round::Near);
    EXPECT_EQ(std::vector<int>(u8, u8 + 5), (std::vector<int>{0, 0, 2, 254, 255}));
    const std::uint16_t w[3] = {0, 255, 65535};
    std::uint8_t n[3];
    // Called without a rounding mode; 65535 clamps to 255.
    convert<std::uint16_t, std::uint8_t>(w, 6, n, 3, {3, 1});
    EXPECT_EQ(std::vector<int>(n, n + 3), (std::vector<int>{0, 255, 255}));
    float back[3];
    convert<std::uint16_t, float>(w, 6, back, 12, {3, 1});
    EXPECT_EQ(back[2], 65535.0f);
}

TEST(PrimFilters, RowAndColumnAreConvolutionsAtTheAnchor) {
    // Impulse at index 3 of a row with a two-pixel border on each side.
    std::vector<float> src(9, 0.0f), dst(5, -1.0f);
    src[2 + 3] = 1.0f;
    const float kernel[3] = {1.0f, 2.0f, 3.0f};
    // The pointer sits two floats into the 9-float row with a 36-byte step, so reads to the left
    // stay in the border. Output i sums kernel[k] * src[i + 1 - k] with anchor 1. The impulse at 3
    // reaches dst[2] through kernel[0] and dst[4] through kernel[2].
    ASSERT_EQ(filterRow(src.data() + 2, 36, dst.data(), 20, {5, 1}, kernel, 3, 1), kOk);
    EXPECT_EQ(dst, (std::vector<float>{0, 0, 1, 2, 3}));

    // The same along a column: one float per row.
    std::vector<float> col(9, 0.0f), out(5, -1.0f);
    col[2 + 3] = 1.0f;
    // A 4-byte step puts each float on its own row, with size {1, 5}.
    ASSERT_EQ(filterColumn(col.data() + 2, 4, out.data(), 4, {1, 5}, kernel, 3, 1), kOk);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2, 3}));
}

TEST(PrimFilters, ErodeAndDilateTakeTheNeighbourhoodExtremes) {
    // 5x5 with a one-pixel border; a single bright pixel in the middle.
    float img[5][5] = {};
    img[2][2] = 9.0f;
    float lo[3][3], hi[3][3];
    // Starting at img[1][1] with a 20-byte step leaves a one-pixel border. Every inner 3 x 3
    // neighbourhood holds both the 9 at img[2][2] and zeros, so erosion gives 0 and dilation gives
    // 9 everywhere.
    ASSERT_EQ(erode3x3(&img[1][1], 20, &lo[0][0], 12, {3, 3}), kOk);
    ASSERT_EQ(dilate3x3(&img[1][1], 20, &hi[0][0], 12, {3, 3}), kOk);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(lo[y][x], 0.0f);
            EXPECT_EQ(hi[y][x], 9.0f);
        }
}

TEST(PrimGeometry, ReplicateBorderAndTranspose) {
    const std::uint8_t src[2][2] = {{1, 2}, {3, 4}};
    std::uint8_t dst[4][4];
    // The 2 x 2 source lands one row and one column into the 4 x 4 destination, and its edge
    // pixels repeat outward, so each source pixel fills a 2 x 2 quadrant.
    ASSERT_EQ((copyReplicateBorder<std::uint8_t, 1>(&src[0][0], 2, {2, 2}, &dst[0][0], 4, {4, 4}, 1, 1)),
              kOk);
    const std::uint8_t expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y][x], expected[y][x]);

    float a[2][3] = {{1, 2, 3}, {4, 5, 6}}, t[3][2];
    // The size {3, 2} is the source's size; destination rows are 2 floats (8 bytes) long.
    ASSERT_EQ(transpose<float>(&a[0][0], 12, &t[0][0], 8, {3, 2}), kOk);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(t[x][y], a[y][x]);
}

TEST(PrimGeometry, FloatTransposeEqualsThePlainOneForEveryShape) {
    for (auto [w, h] : {std::pair{1, 1}, {8, 8}, {13, 21}, {16, 8}, {37, 64}, {64, 3}}) {
        // Destinations start at -1, so any position one transpose skips shows up as a difference.
        // The shapes include a single pixel, multiples of 8 and odd sizes.
        std::vector<float> src(std::size_t(w) * h), a(src.size(), -1.0f), b(src.size(), -1.0f);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = float(i);
        ASSERT_EQ(transpose32f(src.data(), w * 4, a.data(), h * 4, {w, h}), kOk);
        ASSERT_EQ(transpose<float>(src.data(), w * 4, b.data(), h * 4, {w, h}), kOk);
        EXPECT_EQ(a, b) << w << "x" << h;
    }
}

TEST(PrimColour, Bt601VideoRange) {
    const std::uint8_t rgb[3][3] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
    std::uint8_t y[3], cb[3], cr[3];
    std::uint8_t* const planes[3] = {y, cb, cr};
    // BT.601 video range: white maps to luma 235, black to 16, and greys to neutral chroma 128.
    ASSERT_EQ(rgbToYCbCr(&rgb[0][0], 9, planes, 3, {3, 1}), kOk);
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 16);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cb[i], 128);
        EXPECT_EQ(cr[i], 128);
    }
    std::uint8_t back[3][3];
    const std::uint8_t* const in[3] = {y, cb, cr};
    // The conversion back to RGB must land within 1 of the input, allowing for rounding.
    ASSERT_EQ(yCbCrToRGB(in, 3, &back[0][0], 9, {3, 1}), kOk);
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[i][c], rgb[i][c], 1);
}

TEST(PrimColour, ColorTwistAppliesTheMatrixWithOffsets) {
    float r[1] = {0.5f}, g[1] = {0.25f}, b[1] = {1.0f};
    float* const planes[3] = {r, g, b};
    const float swapAndShift[3][4] = {{0, 0, 1, 0}, {0, 1, 0, 0.5f}, {1, 0, 0, -1}};
    // Each matrix row gives one output channel as a dot product with (r, g, b) plus the fourth
    // entry: r' = b = 1, g' = g + 0.5 = 0.75 and b' = r - 1 = -0.5. The planes are rewritten in
    // place.
    ASSERT_EQ(colorTwist(planes, 4, {1, 1}, swapAndShift), kOk);
    EXPECT_FLOAT_EQ(r[0], 1.0f);
    EXPECT_FLOAT_EQ(g[0], 0.75f);
    EXPECT_FLOAT_EQ(b[0], -0.5f);
}

TEST(PrimNoise, SeededNoiseRepeatsAndHasItsDeviation) {
    std::vector<float> a(4096, 0.0f), b(4096, 0.0f);
    std::uint32_t s1 = 7, s2 = 7;
    // Both calls start from seed 7, so their noise must match, and the seed is updated through the
    // pointer.
    addRandGauss(a.data(), 4096 * 4, {4096, 1}, 0.0f, 2.0f, &s1);
    addRandGauss(b.data(), 4096 * 4, {4096, 1}, 0.0f, 2.0f, &s2);
    EXPECT_EQ(a, b);
    EXPECT_NE(s1, 7u);
    double sum = 0, sq = 0;
    for (float v : a) {
        sum += v;
        sq += double(v) * v;
    }
    const double mean = sum / a.size();
    // Over 4096 samples, the mean must be within 0.15 of 0 and the standard deviation within 0.15
    // of 2.
    EXPECT_NEAR(mean, 0.0, 0.15);
    EXPECT_NEAR(std::sqrt(sq / a.size() - mean * mean), 2.0, 0.15);
}

TEST(PrimSignal, BlackmanWindowIsZeroAtTheEndsAndOneInTheMiddle) {
    std::vector<float> w(9, 1.0f);
    // On a row of nine ones the result must be symmetric: 0 at both ends, 1 at index 4, and rising
    // towards the middle.
    ASSERT_EQ(winBlackman(w.data(), 9, -0.16f), kOk);
    EXPECT_NEAR(w[0], 0.0f, 1e-6);
    EXPECT_NEAR(w[8], 0.0f, 1e-6);
    EXPECT_NEAR(w[4], 1.0f, 1e-6);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(w[i], w[8 - i], 1e-6);
        EXPECT_LT(w[i], w[i + 1]);
    }
}

TEST(PrimStatistics, MeanPerChannelAndMasks) {
    const std::uint8_t px[2][6] = {{0, 10, 255, 2, 10, 255}, {4, 10, 255, 6, 10, 255}};
    double m[3];
    // The mean is taken per channel over the 2 x 2 pixels: channel 0 holds 0, 2, 4 and 6, giving
    // 3.
    ASSERT_EQ((mean<std::uint8_t, 3>(&px[0][0], 6, {2, 2}, m)), kOk);
    EXPECT_DOUBLE_EQ(m[0], 3.0);
    EXPECT_DOUBLE_EQ(m[1], 10.0);
    EXPECT_DOUBLE_EQ(m[2], 255.0);

    const float v[4] = {-1.0f, 0.0f, 0.5f, 2.0f};
    std::uint8_t mask[4];
    // The mask is 255 where v >= 0.5 and 0 elsewhere. copyMasked then copies only the masked
    // pixels, leaving 9 in the others.
    kl::ref::compareC(v, 16, 0.5f, mask, 4, {4, 1}, kl::ref::Cmp::GreaterEq);
    EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{0, 0, 255, 255}));
    float dst[4] = {9, 9, 9, 9};
    kl::ref::copyMasked<float, 1>(v, 16, dst, 16, {4, 1}, mask, 4);
    EXPECT_EQ(std::vector<float>(dst, dst + 4), (std::vector<float>{9, 9, 0.5f, 2.0f}));
}

}  // namespace
