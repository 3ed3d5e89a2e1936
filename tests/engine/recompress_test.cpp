/*
 * Checks the recompression stage and the JPEG round trip it builds on. Tile holds three float
 * planes, one per colour channel, along with the plain pointer array that shiftedRecompress takes.
 * shiftedRecompress rewrites those planes in place according to RecompressSettings and returns a
 * pass count. jpegRoundTrip encodes and decodes an 8-bit interleaved canvas in place through a
 * caller-supplied stream buffer and reports failure as false. The tests cover strength-to-quality
 * mapping, pass counts, flat and out-of-range tiles, RGB subsampling, exact agreement between the
 * direct and libjpeg paths and kernel sets, and a PSNR gain on a real photograph.
 */
#include "stages/recompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "photo.h"

using namespace kl;

namespace {

// Owns the three planes. ptr holds the same planes as raw pointers, and every sample of channel c
// starts at its given value.
struct Tile {
    std::unique_ptr<GIMG<float>> p[3];
    GIMG<float>* ptr[3];
    Tile(int w, int h, float r, float g, float b) {
        const float v[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            p[c] = std::make_unique<GIMG<float>>(w, h);
            ptr[c] = p[c].get();
            for (int y = 0; y < h; ++y) std::fill_n(p[c]->row(y), w, v[c]);
        }
    }
    float at(int c, int x, int y) const { return p[c]->row(y)[x]; }
};

// The strength gives the JPEG quality of the re-encode.
TEST(RecompressStage, QualityFromStrength) {
    // Strength 0 gives quality 100, strength 1 gives 10, and 0.5 lands midway at 55.
    EXPECT_EQ(recompressQuality(0.01f), 99);
    EXPECT_EQ(recompressQuality(0.5f), 55);
    EXPECT_EQ(recompressQuality(1.0f), 10);
    EXPECT_EQ(recompressQuality(0.0f), 100);
}

TEST(ShiftedRecompress, PassesFollowTheShiftStep) {
    // The expected counts are the square of ceil(8 / step): step 3 gives 3 * 3 = 9 passes and step
    // 8 gives 1.
    for (auto [step, passes] : {std::pair{1, 64}, {2, 16}, {8, 1}, {3, 9}}) {
        Tile t(24, 16, 0.3f, 0.5f, 0.7f);
        RecompressSettings s;
        s.shiftStep = step;
        s.quality = 80;
        EXPECT_EQ(shiftedRecompress(s, t.ptr), passes) << step;
    }
}

TEST(ShiftedRecompress, UniformTileStaysUniform) {
    for (int sub : {0, 1, 2}) {
        // 37 x 21 leaves partial blocks on both axes. Each of the three subsampling settings must
        // keep a flat tile flat.
        Tile t(37, 21, 0.4f, 0.55f, 0.2f);  // not a multiple of 8
        RecompressSettings s;
        s.subsampling = sub;
        s.quality = 55;
        shiftedRecompress(s, t.ptr);
        for (int c = 0; c < 3; ++c) {
            const float v = t.at(c, 0, 0);
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 37; ++x) ASSERT_EQ(t.at(c, x, y), v) << sub << " " << c;
        }
        // Level kept up to the truncation to 8 bits and the codec's rounding.
        EXPECT_NEAR(t.at(0, 5, 5), 0.4f, 2.0f / 255.5f);
        EXPECT_NEAR(t.at(1, 5, 5), 0.55f, 2.0f / 255.5f);
        EXPECT_NEAR(t.at(2, 5, 5), 0.2f, 2.0f / 255.5f);
    }
}

TEST(ShiftedRecompress, OutOfRangeValuesSaturate) {
    // Red above 1 and green below 0 must both end inside the 8-bit range.
    Tile t(16, 16, 1.7f, -0.3f, 1.0f);
    RecompressSettings s;
    s.quality = 90;
    shiftedRecompress(s, t.ptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(t.at(c, x, y), 0.0f);
                // The largest value a plane may hold afterwards is 255 / 255.5.
                EXPECT_LE(t.at(c, x, y), 255.0f / 255.5f);
            }
        }
    EXPECT_NEAR(t.at(0, 8, 8), 255.0f / 255.5f, 2.0f / 255.5f);
    EXPECT_NEAR(t.at(1, 8, 8), 0.0f, 2.0f / 255.5f);
}

// Fine vertical stripes in all three channels of a canvas.
std::vector<std::uint8_t> stripes(int w, int h) {
    std::vector<std::uint8_t> c(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) c[(std::size_t(y) * w + x) * 3 + k] = (x & 1) ? 200 : 50;
    return c;
}

// Mean absolute difference between neighbouring columns of one channel.
double stripeContrast(const std::vector<std::uint8_t>& c, int w, int h, int k) {
    double s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 1; x < w; ++x)
            s += std::abs(int(c[(std::size_t(y) * w + x) * 3 + k]) - int(c[(std::size_t(y) * w + x - 1) * 3 + k]));
    return s / (double(h) * (w - 1));
}

TEST(JpegRoundTrip, RgbComponentsWithHorizontalSubsampling) {
    // Unconverted R, G, B at 4:2:2: R keeps full resolution, G and B are
    // sampled at half the horizontal resolution and lose the stripes.
    const int w = 32, h = 16;
    std::vector<std::uint8_t> canvas = stripes(w, h);
    std::vector<std::uint8_t> buffer(std::size_t(w) * h * 3 + 256);
    ASSERT_TRUE(jpegRoundTrip(canvas.data(), w * 3, w, h, buffer.data(), buffer.size(), false,
                              Subsampling::H2V1, 95));
    // The thresholds separate stripes that were kept (contrast above 100) from stripes that were
    // lost (below 40), against 150 before coding.
    EXPECT_GT(stripeContrast(canvas, w, h, 0), 100.0);
    EXPECT_LT(stripeContrast(canvas, w, h, 1), 40.0);
    EXPECT_LT(stripeContrast(canvas, w, h, 2), 40.0);

    std::vector<std::uint8_t> full = stripes(w, h);
    ASSERT_TRUE(jpegRoundTrip(full.data(), w * 3, w, h, buffer.data(), buffer.size(), false,
                              Subsampling::None, 95));
    // Without subsampling, every channel keeps its stripes.
    for (int k = 0; k < 3; ++k) EXPECT_GT(stripeContrast(full, w, h, k), 100.0);
}

TEST(JpegRoundTrip, TinyBufferStillWorksAndCodecErrorsReturnFalse) {
    std::vector<std::uint8_t> canvas = stripes(64, 64), small(16);
    // A 16-byte stream buffer is far smaller than the 64 x 64 image's compressed data, yet the
    // round trip must still succeed.
    EXPECT_TRUE(jpegRoundTrip(canvas.data(), 64 * 3, 64, 64, small.data(), small.size(), true,
                              Subsampling::H2V2, 50));
    // Wider than a JPEG can be: libjpeg's error comes back as false.
    const int wide = 65501;
    std::vector<std::uint8_t> line(std::size_t(wide) * 3, 128), out(1 << 20);
    EXPECT_FALSE(jpegRoundTrip(line.data(), wide * 3, wide, 1, out.data(), out.size(), true,
                               Subsampling::None, 50));
    // A null canvas also gives false.
    EXPECT_FALSE(jpegRoundTrip(nullptr, 3, 1, 1, out.data(), out.size(), true, Subsampling::None, 50));
}

TEST(ShiftedRecompress, DirectPathEqualsLibjpegPath) {
    const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
    struct Case {
        int w, h, sampling, quality, ycc;
    };
    const Case cases[] = {{1, 1, 2, 55, 1},   {7, 9, 1, 10, 1},   {17, 16, 0, 99, 1},
                          {17, 16, 1, 37, 0}, {64, 40, 2, 1, 1},  {64, 40, 2, 100, 0},
                          {33, 70, 1, 75, 1}, {90, 31, 0, 50, 0}, {256, 256, 2, 55, 1},
                          {203, 130, 1, 55, 1}};
    for (const Case& c : cases) {
        // Four tiles get identical samples. a runs the direct codec with default kernels, plain
        // and avx2 cap the widest kernel set, and b runs libjpeg.
        Tile a(c.w, c.h, 0, 0, 0), b(c.w, c.h, 0, 0, 0), plain(c.w, c.h, 0, 0, 0), avx2(c.w, c.h, 0, 0, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The photo crop starts at pixel (200, 100) and is scaled by 1/256. Without
                    // the photo, a repeating pattern modulo 97 is used.
                    const float v = photo ? photo.rgb[(std::size_t(y + 100) * photo.width + x + 200) * 3 + k] / 256.0f
                                          : float((x * 37 + y * 11 + k * 5) % 97) / 97.0f;
                    a.p[k]->row(y)[x] = b.p[k]->row(y)[x] = plain.p[k]->row(y)[x] = avx2.p[k]->row(y)[x] = v;
                }
        RecompressSettings s;
        s.subsampling = c.sampling;
        s.quality = std::uint8_t(c.quality);
        s.storeYCbCr = c.ycc;
        s.codec = RecompressCodec::Direct;
        // Every run must report 64 passes, as step 1 does in the pass-count test.
        EXPECT_EQ(shiftedRecompress(s, a.ptr), 64);
        s.widestKernels = KernelSet::Plain;  // the plain kernels, whatever the processor
        EXPECT_EQ(shiftedRecompress(s, plain.ptr), 64);
        s.widestKernels = KernelSet::Avx2;  // AVX2 at most
        EXPECT_EQ(shiftedRecompress(s, avx2.ptr), 64);
        // The widest set is raised back to AVX-512 before the libjpeg run.
        s.widestKernels = KernelSet::Avx512;
        s.codec = RecompressCodec::Libjpeg;
        EXPECT_EQ(shiftedRecompress(s, b.ptr), 64);
        bool same = true;
        // All three direct results must equal the libjpeg result exactly, sample by sample.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < c.h; ++y)
                same = same && std::equal(a.p[k]->row(y), a.p[k]->row(y) + c.w, b.p[k]->row(y)) &&
                       std::equal(plain.p[k]->row(y), plain.p[k]->row(y) + c.w, b.p[k]->row(y)) &&
                       std::equal(avx2.p[k]->row(y), avx2.p[k]->row(y) + c.w, b.p[k]->row(y));
        EXPECT_TRUE(same) << c.w << "x" << c.h << " sampling " << c.sampling << " q" << c.quality
                          << (c.ycc ? " YCbCr" : " RGB");
    }
}

TEST(ShiftedRecompress, BringsACompressedPhotoCloserToItsOriginal) {
    const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
    // Skipped rather than failed when the photograph is missing.
    if (!photo) GTEST_SKIP() << "shared test photographs not found";
    // Compress the whole photo once (grid at its origin), then treat a
    // 256 x 256 crop whose origin is on that grid as one tile.
    std::vector<std::uint8_t> jpeg = photo.rgb;
    std::vector<std::uint8_t> buffer(jpeg.size() + 256);
    const int quality = 30;
    // The whole photo is compressed in place as YCbCr with 2 x 2 chroma subsampling at quality 30.
    ASSERT_TRUE(jpegRoundTrip(jpeg.data(), photo.width * 3, photo.width, photo.height, buffer.data(),
                              buffer.size(), true, Subsampling::H2V2, quality));
    // 256 and 128 are multiples of 16, the block grid's period with 2 x 2 subsampling, so the
    // crop's grid matches the tile's.
    const int x0 = 256, y0 = 128, n = 256;
    auto crop = [&](const std::vector<std::uint8_t>& img) {
        std::vector<std::uint8_t> c;
        for (int y = 0; y < n; ++y) {
            const auto* row = img.data() + (std::size_t(y0 + y) * photo.width + x0) * 3;
            c.insert(c.end(), row, row + n * 3);
        }
        return c;
    };
    const std::vector<std::uint8_t> original = crop(photo.rgb), compressed = crop(jpeg);

    Tile t(n, n, 0, 0, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c) t.p[c]->row(y)[x] = (compressed[(std::size_t(y) * n + x) * 3 + c] + 0.49f) / 256;
    RecompressSettings s;
    // Uses the same subsampling and quality as the first compression.
    s.subsampling = 2;
    s.quality = quality;
    ASSERT_EQ(shiftedRecompress(s, t.ptr), 64);
    std::vector<std::uint8_t> result(original.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c)
                result[(std::size_t(y) * n + x) * 3 + c] =
                    std::uint8_t(std::clamp(std::lround(t.at(c, x, y) * 256.0f), 0L, 255L));
    // The recompressed crop must gain more than 0.3 dB of PSNR against the original. Both values
    // are recorded as test properties.
    const double before = kltest::psnr(original, compressed), after = kltest::psnr(original, result);
    RecordProperty("psnr_before", std::to_string(before));
    RecordProperty("psnr_after", std::to_string(after));
    EXPECT_GT(after, before + 0.3) << before << " dB -> " << after << " dB";
}

}  // namespace
