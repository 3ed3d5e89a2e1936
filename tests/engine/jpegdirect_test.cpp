// The direct round trip must give libjpeg-turbo's bytes exactly.
#include "jpegdirect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jpegcodec.h"
#include "photo.h"

using namespace kl;

namespace {

struct Canvas {
    int width, height, rowBytes;
    std::vector<std::uint8_t> bytes;
};

// Seeded noise, or a crop of a photograph when one is given.
Canvas makeCanvas(int w, int h, unsigned seed, const kltest::Photo* photo) {
    Canvas c{w, h, w * 3 + 5, {}};
    c.bytes.assign(std::size_t(c.rowBytes) * h, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                std::uint8_t v;
                if (photo && *photo)
                    v = photo->rgb[(std::size_t((y + 40) % photo->height) * photo->width + (x + 100) % photo->width) * 3 + k];
                else
                    v = std::uint8_t(rng() & 255);
                c.bytes[std::size_t(y) * c.rowBytes + 3 * x + k] = v;
            }
    return c;
}

std::string describe(int w, int h, int q, Subsampling s, bool ycc, bool photo) {
    return std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q) + " sampling " +
           std::to_string(int(s)) + (ycc ? " YCbCr" : " RGB") + (photo ? " photo" : " noise");
}

TEST(JpegDirect, EqualsTheCodecByteForByte) {
    const kltest::Photo photo = kltest::loadPhoto("kodim23.png");
    const int sizes[][2] = {{1, 1}, {7, 9}, {17, 16}, {264, 264}, {391, 200}, {9, 9}, {2, 5}, {33, 4}};
    const int qualities[] = {1, 10, 37, 50, 75, 99, 100};
    std::vector<std::uint8_t> stream;
    int mismatches = 0;
    for (const auto& size : sizes)
        for (bool usePhoto : {false, true})
            for (int q : qualities)
                for (Subsampling s : {Subsampling::None, Subsampling::H2V1, Subsampling::H2V2})
                    for (bool ycc : {true, false}) {
                        const int w = size[0], h = size[1];
                        Canvas ref = makeCanvas(w, h, unsigned(w * 131 + h + q), usePhoto ? &photo : nullptr);
                        Canvas mine = ref;
                        stream.assign(std::size_t(ref.rowBytes) * h + 1024, 0);
                        ASSERT_TRUE(jpegRoundTrip(ref.bytes.data(), ref.rowBytes, w, h, stream.data(),
                                                  stream.size(), ycc, s, q));
                        jpegdirect::DirectRoundTrip(q, ycc, s).run(mine.bytes.data(), mine.rowBytes, w, h);
                        if (ref.bytes != mine.bytes) {
                            ADD_FAILURE() << describe(w, h, q, s, ycc, usePhoto);
                            if (++mismatches > 10) return;
                        }
                    }
}

}  // namespace

namespace {

// The vectorised block coder against its scalar twin, on blocks that reach
// the extremes (noise, flat black and white, hard edges) at every quality.
TEST(JpegDirect, VectorBlockCoderEqualsScalar) {
    const jpegdirect::BlockCoder best = jpegdirect::bestKernels().codeBlock;
    if (best == jpegdirect::codeBlockScalar) GTEST_SKIP() << "no vectorised coder on this processor";
    std::mt19937 rng(5);
    jpegdirect::QuantTable tables[2];
    for (int q = 1; q <= 100; ++q) {
        jpegdirect::buildQuantTables(q, tables);
        for (int trial = 0; trial < 40; ++trial) {
            std::uint8_t block[8 * 12];
            for (int i = 0; i < 8 * 12; ++i) {
                switch (trial % 4) {
                    case 0: block[i] = std::uint8_t(rng()); break;
                    case 1: block[i] = (i % 12) < 4 ? 0 : 255; break;
                    case 2: block[i] = std::uint8_t(trial & 1 ? 255 : 0); break;
                    default: block[i] = std::uint8_t(((i / 12) + (i % 12)) % 2 ? 255 : 0); break;
                }
            }
            std::uint8_t a[8 * 10], b[8 * 10];
            jpegdirect::codeBlockScalar(block, 12, tables[trial & 1], a, 10);
            best(block, 12, tables[trial & 1], b, 10);
            for (int r = 0; r < 8; ++r)
                ASSERT_TRUE(std::equal(a + 10 * r, a + 10 * r + 8, b + 10 * r)) << "q" << q << " trial " << trial;
        }
    }
}

}  // namespace
