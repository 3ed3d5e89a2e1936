// The JPEG quality estimate, through the export: from tables, and from the
// pixels of the shared photographs after a JPEG round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "jpeg/jpegdirect.h"
#include "klimosvel40.h"
#include "photo.h"

namespace {

// Wraps the pixels in a PSImage and expects the estimate to return KL_EST_OK; the const_cast only
// matches the type of PSImage's pixel field.
KlJpegEstimate fromPixels(int pixelType, const void* pixels, int stride, int w, int h) {
    const PSImage img{pixelType, const_cast<void*>(pixels), stride, w, h, 1};
    // Each field starts at -1, so a field the call never writes cannot pass for a quality or phase
    // of 0.
    KlJpegEstimate e{-1, -1, -1, -1.0f};
    EXPECT_EQ(klEstimateJpeg(&img, nullptr, &e), KL_EST_OK);
    return e;
}

// Runs a copy of the photo through a 4:2:0 JPEG round trip at the given quality and returns the
// decoded pixels, not the stream; the stream buffer is the pixel size plus 4096 bytes.
std::vector<std::uint8_t> compressed(const kltest::Photo& p, int quality) {
    std::vector<std::uint8_t> rgb = p.rgb, stream(rgb.size() + 4096);
    EXPECT_TRUE(kl::jpegRoundTrip(rgb.data(), p.width * 3, p.width, p.height, stream.data(), stream.size(),
                                  true, kl::Subsampling::H2V2, quality));
    return rgb;
}

// Builds the tables for each quality from 1 to 100 and checks that the table alone gives that
// quality back, with a phase of 0.
TEST(JpegEstimate, EveryStandardTableGivesItsQuality) {
    for (int q = 1; q <= 100; ++q) {
        kl::jpegdirect::QuantTable t[2];
        kl::jpegdirect::buildQuantTables(q, t);
        KlJpegEstimate e{};
        // There are no pixels here, only the first (luma) table of the pair.
        ASSERT_EQ(klEstimateJpeg(nullptr, t[0].q, &e), KL_EST_OK);
        EXPECT_EQ(e.quality, q);
        EXPECT_EQ(e.phaseX, 0);
        EXPECT_EQ(e.phaseY, 0);
    }
    // A table that is no standard one gets the nearest; a zero entry is no table.
    std::uint16_t odd[64];
    // Each row of 8 entries holds 3 plus the row number, so the entries run from 3 (k 0 to 7) up
    // to 10 (k 56 to 63); steps this small should map to a high quality.
    for (int k = 0; k < 64; ++k) odd[k] = std::uint16_t(3 + k / 8);
    KlJpegEstimate e{};
    EXPECT_EQ(klEstimateJpeg(nullptr, odd, &e), KL_EST_OK);
    EXPECT_GT(e.quality, 80);
    // A single zero step turns the same table from accepted into refused.
    odd[5] = 0;
    EXPECT_EQ(klEstimateJpeg(nullptr, odd, &e), KL_EST_BAD_ARGUMENT);
}

TEST(JpegEstimate, BadArguments) {
    KlJpegEstimate e{};
    // An image or a table must be given, and the output pointer must not be null.
    EXPECT_EQ(klEstimateJpeg(nullptr, nullptr, &e), KL_EST_BAD_ARGUMENT);
    std::uint8_t px[48] = {};
    // A 4 x 4 RGB8 image: 4 pixels of 3 bytes give a stride of 12.
    const PSImage tiny{PixRGB8, px, 12, 4, 4, 1};
    EXPECT_EQ(klEstimateJpeg(&tiny, nullptr, nullptr), KL_EST_BAD_ARGUMENT);
    // An unknown pixel type is not refused; the estimate reports quality 0 instead.
    const PSImage unknown{99, px, 12, 4, 4, 1};
    EXPECT_EQ(klEstimateJpeg(&unknown, nullptr, &e), KL_EST_OK);
    EXPECT_EQ(e.quality, 0);
    EXPECT_EQ(klEstimateJpeg(&tiny, nullptr, &e), KL_EST_OK);
    EXPECT_EQ(e.quality, 0);  // smaller than a few blocks
}

// Exact on every shared photograph and quality, also with the grid moved by
// a crop of 3 pixels at the left and top, and from 16-bit samples.
TEST(JpegEstimate, PixelsOfCompressedPhotographs) {
    for (const char* name : {"kodim03.png", "kodim05.png", "kodim15.png", "kodim23.png"}) {
        const kltest::Photo photo = kltest::loadPhoto(name);
        // GTEST_SKIP ends the whole test, not only this photograph.
        if (!photo) GTEST_SKIP() << "shared test photographs not found";
        const int w = photo.width, h = photo.height, stride = w * 3;
        for (int q : {10, 20, 30, 50, 75}) {
            SCOPED_TRACE(std::string(name) + " at quality " + std::to_string(q));
            const std::vector<std::uint8_t> jpeg = compressed(photo, q);
            KlJpegEstimate e = fromPixels(PixRGB8, jpeg.data(), stride, w, h);
            EXPECT_EQ(e.quality, q);
            EXPECT_EQ(e.phaseX, 0);
            EXPECT_EQ(e.phaseY, 0);
            EXPECT_GT(e.confidence, 0.2f);

            // Starts 3 rows down and 3 pixels (9 bytes) across, so the 8-pixel grid that began at
            // 0 now begins at 8 - 3 = 5 in the cropped image, which gives a phase of 5 on both
            // axes.
            e = fromPixels(PixRGB8, jpeg.data() + 3 * stride + 3 * 3, stride, w - 3, h - 3);
            EXPECT_EQ(e.quality, q) << "cropped";
            EXPECT_EQ(e.phaseX, 5);
            EXPECT_EQ(e.phaseY, 5);

            // At quality 30 the same decoded bytes go through again as 16-bit samples.
            if (q == 30) {
                std::vector<std::uint16_t> wide(jpeg.size());
                // Maps 0..255 onto 0..32768 with rounding: 0 stays 0 and 255 becomes (255 * 32768
                // + 127) / 255 = 32768.
                for (std::size_t i = 0; i < jpeg.size(); ++i)
                    wide[i] = std::uint16_t((jpeg[i] * 32768u + 127) / 255);
                // Two bytes per sample and three samples per pixel give a stride of w * 6.
                e = fromPixels(PixRGB16, wide.data(), w * 6, w, h);
                EXPECT_EQ(e.quality, q) << "16 bits";
            }
        }
        // The photograph that never went through JPEG must give quality 0; its confidence is
        // printed only if the check fails.
        const KlJpegEstimate none = fromPixels(PixRGB8, photo.rgb.data(), stride, w, h);
        EXPECT_EQ(none.quality, 0) << name << " uncompressed, confidence " << none.confidence;
    }
}

// Steps of a table in libjpeg's shape and of a linear ramp, and the chroma
// sampling, from the pixels alone: every step the estimate says it measured
// is the encoder's within one, and most of the low frequencies are measured.
TEST(JpegEstimate, StepsAndSamplingOfAnyTable) {
    kl::jpegdirect::QuantTable standard[2];
    kl::jpegdirect::buildQuantTables(30, standard);
    struct Tables {
        const char* name;
        unsigned luma[64], chroma[64];
    } tables[2] = {{"standard 30", {}, {}}, {"ramp", {}, {}}};
    for (int k = 0; k < 64; ++k) {
        tables[0].luma[k] = standard[0].q[k];
        tables[0].chroma[k] = standard[1].q[k];
        // The ramp grows with row plus column: luma runs from 8 at k 0 up to 8 + 12 * 14 = 176 at
        // k 63, and chroma runs from 12 up to 236.
        tables[1].luma[k] = unsigned(8 + 12 * (k / 8 + k % 8));
        tables[1].chroma[k] = unsigned(12 + 16 * (k / 8 + k % 8));
    }
    const struct {
        kl::Subsampling sampling;
        int x, y;
    } samplings[] = {{kl::Subsampling::None, 1, 1}, {kl::Subsampling::H2V1, 2, 1}, {kl::Subsampling::H2V2, 2, 2}};
    for (const char* name : {"kodim05.png", "kodim23.png"}) {
        const kltest::Photo photo = kltest::loadPhoto(name);
        if (!photo) GTEST_SKIP() << "shared test photographs not found";
        const int w = photo.width, h = photo.height;
        for (const Tables& t : tables)
            for (const auto& s : samplings) {
                SCOPED_TRACE(std::string(name) + ", " + t.name + ", chroma " + std::to_string(s.x) + "x" +
                             std::to_string(s.y));
                std::vector<std::uint8_t> rgb = photo.rgb, stream(rgb.size() + 4096);
                ASSERT_TRUE(kl::jpegRoundTrip(rgb.data(), w * 3, w, h, stream.data(), stream.size(), true,
                                              s.sampling, t.luma, t.chroma));
                const PSImage img{PixRGB8, rgb.data(), w * 3, w, h, 1};
                KlJpegTables e{};
                ASSERT_EQ(klEstimateJpegTables(&img, nullptr, &e), KL_EST_OK);
                EXPECT_EQ(e.chromaX, s.x);
                EXPECT_EQ(e.chromaY, s.y);
                // The flag is expected only when the luma table's entry at k 1 equals the standard
                // table's, and that single entry tells the two test tables apart.
                EXPECT_EQ(e.standard, t.luma[1] == standard[0].q[1] ? 1 : 0);
                EXPECT_EQ(e.twice, 0);
                int lowMeasured = 0;
                for (int k = 0; k < 64; ++k) {
                    // Only steps reported with a certainty of at least 50 are compared, each
                    // within 1 of the encoder's step.
                    if (e.lumaSure[k] >= 50) {
                        EXPECT_NEAR(e.luma[k], int(t.luma[k]), 1) << "luma step " << k;
                        // Counts measured steps whose row plus column is at most 3; ten such
                        // positions exist, and at least 8 of them must be measured.
                        lowMeasured += k / 8 + k % 8 <= 3;
                    }
                    if (e.chromaSure[k] >= 50) {
                        EXPECT_NEAR(e.chroma[k], int(t.chroma[k]), 1) << "chroma step " << k;
                    }
                }
                EXPECT_GE(lowMeasured, 8);
            }
    }
}

}  // namespace
