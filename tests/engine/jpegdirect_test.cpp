// The direct round trip must give libjpeg-turbo's bytes exactly.
#include "jpeg/jpegdirect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "photo.h"
#include "reference/jpeg_reference.h"

using namespace kl;

namespace {

// An interleaved RGB canvas whose rows lie rowBytes apart. makeCanvas sets rowBytes to w * 3 + 5,
// so every row ends in five padding bytes that both round trips must step over.
struct Canvas {
    int width, height, rowBytes;
    std::vector<std::uint8_t> bytes;
};

// Seeded noise, or a crop of a photograph when one is given.
Canvas makeCanvas(int w, int h, unsigned seed, const kltest::Photo* photo) {
    // The canvas starts zeroed, padding included. Because the test compares whole buffers, the
    // padding bytes take part in the comparison too.
    Canvas c{w, h, w * 3 + 5, {}};
    c.bytes.assign(std::size_t(c.rowBytes) * h, 0);
    // A fixed seed makes the noise repeat, so a failing case can be rerun. The generator is only
    // drawn from when no photo is used.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                std::uint8_t v;
                // A null pointer and a photo that failed to load (empty rgb) both fall back to
                // noise. The crop starts at photo pixel (100, 40) and wraps with the modulo, so
                // canvas pixel (0, 0) reads photo pixel (100, 40) and a canvas of any size stays
                // inside the photo.
                if (photo && *photo)
                    v = photo->rgb[(std::size_t((y + 40) % photo->height) * photo->width + (x + 100) % photo->width) * 3 + k];
                else
                    v = std::uint8_t(rng() & 255);
                c.bytes[std::size_t(y) * c.rowBytes + 3 * x + k] = v;
            }
    return c;
}

// Labels a failing case with its size, quality, sampling (as the enum's integer), colour space and
// source, so the report names the exact combination.
std::string describe(int w, int h, int q, Subsampling s, bool ycc, bool photo) {
    return std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q) + " sampling " +
           std::to_string(int(s)) + (ycc ? " YCbCr" : " RGB") + (photo ? " photo" : " noise");
}

// Runs the libjpeg-based jpegRoundTrip and ref::DirectRoundTrip on identical canvases and requires
// identical pixels. The 8 sizes, 2 sources, 7 qualities, 3 samplings and 2 colour spaces give 672
// cases.
TEST(JpegDirect, EqualsTheCodecByteForByte) {
    const kltest::Photo photo = kltest::loadPhoto("kodim23.png");
    // Sizes run from a single pixel up, and most are not multiples of 8 or 16, so partial blocks
    // at the right and bottom edges are covered.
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
                        // The seed depends only on size and quality. For example, 7 x 9 at q10
                        // gives 7 * 131 + 9 + 10 = 936, so all six sampling and colour-space
                        // variants of one size and quality see the same noise.
                        Canvas ref = makeCanvas(w, h, unsigned(w * 131 + h + q), usePhoto ? &photo : nullptr);
                        // Both round trips overwrite their canvas in place, hence the two copies
                        // of one starting image.
                        Canvas mine = ref;
                        // The stream gets the raw image size plus 1024 bytes, freshly zeroed for
                        // every case.
                        stream.assign(std::size_t(ref.rowBytes) * h + 1024, 0);
                        // An ASSERT here ends the whole test at the first codec failure, not just
                        // this case.
                        ASSERT_TRUE(jpegRoundTrip(ref.bytes.data(), ref.rowBytes, w, h, stream.data(),
                                                  stream.size(), ycc, s, q));
                        ref::DirectRoundTrip(q, ycc, s).run(mine.bytes.data(), mine.rowBytes, w, h);
                        if (ref.bytes != mine.bytes) {
                            ADD_FAILURE() << describe(w, h, q, s, ycc, usePhoto);
                            // The test returns after the eleventh mismatch. Each mismatch is
                            // already recorded by ADD_FAILURE, so returning only limits the
                            // report.
                            if (++mismatches > 10) return;
                        }
                    }
}

}  // namespace

namespace {

// The vectorised kernel sets the processor has, by name.
std::vector<std::pair<const char*, jpegdirect::Kernels>> vectorKernels() {
    // Lists only the sets the running processor reports support for, and none at all when the
    // build lacks KL_HAVE_AVX2_KERNEL. __builtin_cpu_supports is the GCC and Clang runtime check,
    // and the AVX-512 set needs all four of F, BW, VL and DQ.
    std::vector<std::pair<const char*, jpegdirect::Kernels>> sets;
#if defined(KL_HAVE_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) sets.emplace_back("AVX2", jpegdirect::avx2Kernels());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
        sets.emplace_back("AVX-512", jpegdirect::avx512Kernels());
#endif
    return sets;
}

// Every kernel set's row pass and block coders (side by side and scattered),
// together, against the one-block scalar coder, on rows of one to six blocks (whole and partial groups of the
// vector coders) that reach the extremes (noise, flat black and white, hard
// edges) or keep only low frequencies (ramps) at every quality.
TEST(JpegDirect, BlockCodersEqualScalar) {
    auto sets = vectorKernels();
    // The plain set is appended after the vector sets, so it is tested even when that list is
    // empty.
    sets.emplace_back("plain", jpegdirect::plainKernels());
    // kIn is the input row stride in bytes and kOut the output stride. Six blocks span 48 pixels,
    // so both strides leave spare bytes per row. kRows is the stride, in 16-bit values, of the row
    // pass output.
    constexpr int kIn = 52, kOut = 50, kRows = 48;
    std::mt19937 rng(5);
    jpegdirect::QuantTable tables[2];
    for (int q = 1; q <= 100; ++q) {
        // Two tables are built per quality, and each trial uses tables[trial & 1], so both are
        // exercised at every quality.
        jpegdirect::buildQuantTables(q, tables);
        for (int trial = 0; trial < 30; ++trial) {
            std::uint8_t blocks[8 * kIn];
            for (int i = 0; i < 8 * kIn; ++i) {
                const int x = i % kIn, y = i / kIn;
                // Every fifth trial (trial % 5 == 4) fills all blocks with ramps. Other trials
                // pick the pattern per 8-pixel block from (trial + block) % 4, so neighbouring
                // blocks differ. For trial 0, blocks 0 to 3 get noise, a black-white split, flat
                // black and a checkerboard.
                switch (trial % 5 == 4 ? 4 : (trial + x / 8) % 4) {
                    case 0: blocks[i] = std::uint8_t(rng()); break;
                    case 1: blocks[i] = (x % 8) < 4 ? 0 : 255; break;
                    // Flat blocks are white on odd trials and black on even ones.
                    case 2: blocks[i] = std::uint8_t(trial & 1 ? 255 : 0); break;
                    case 3: blocks[i] = std::uint8_t((x + y) % 2 ? 255 : 0); break;
                    default:  // every block smooth
                        // The largest ramp value is 40 + 2 * 49 + 49 + 3 * 6 + 29 = 234 (column 7
                        // of block 6, row 7, trial 29), so the sum never wraps past 255.
                        blocks[i] = std::uint8_t(40 + 2 * (x % 8) * (x % 8) + y * y + 3 * (x / 8) + trial);
                        break;
                }
            }
            // Block counts cycle from 1 to 6 with the trial number: trial 0 codes one block and
            // trial 5 codes six.
            const int count = 1 + trial % 6;
            // Both outputs start zeroed and are compared whole, so a coder that writes past its
            // count blocks also fails.
            std::uint8_t want[8 * kOut] = {}, got[8 * kOut] = {};
            for (int k = 0; k < count; ++k)
                ref::codeBlockScalar(blocks + 8 * k, kIn, tables[trial & 1], want + 8 * k, kOut);
            for (const auto& [name, kernels] : sets) {
                // Cleared for each set, so a previous set's output cannot hide a block this set
                // left unwritten.
                std::fill(std::begin(got), std::end(got), 0);
                std::int16_t rows[8 * kRows];
                // The vector path splits the work: rowTransform produces 16-bit rows for all count
                // blocks and codeBlocks finishes them. Only their combined result is checked.
                kernels.rowTransform(blocks, kIn, count, rows, kRows);
                kernels.codeBlocks(rows, kRows, count, tables[trial & 1], got, kOut);
                ASSERT_TRUE(std::equal(std::begin(want), std::end(want), std::begin(got)))
                    << name << " q" << q << " trial " << trial;
                // The same blocks handed over one by one, in reverse order.
                std::fill(std::begin(got), std::end(got), 0);
                const std::int16_t* from[6];
                std::uint8_t* to[6];
                for (int k = 0; k < count; ++k) {
                    // Pointer k addresses block count - 1 - k in both rows and output, so each
                    // block still lands in its own slot. The result must match want even though
                    // the blocks arrive in reverse order.
                    from[k] = rows + 8 * (count - 1 - k);
                    to[k] = got + 8 * (count - 1 - k);
                }
                kernels.codeScattered(from, kRows, count, tables[trial & 1], to, kOut);
                ASSERT_TRUE(std::equal(std::begin(want), std::end(want), std::begin(got)))
                    << name << " scattered q" << q << " trial " << trial;
            }
        }
    }
}

// The fused upsampling and conversion against the two steps it replaces, for
// every set, window start and length, with and without the row neighbour.
TEST(JpegDirect, FusedUpsamplingEqualsUpsampleThenConvert) {
    const jpegdirect::Kernels plain = jpegdirect::plainKernels();
    auto sets = vectorKernels();
    // Plain goes first, so the fused plain kernels are also checked against the two-step plain
    // path.
    sets.insert(sets.begin(), {"plain", plain});
    std::mt19937 rng(11);
    // dw is the chroma width. The luma row and the upsampled chroma are 2 * dw wide.
    for (int dw : {3, 4, 9, 17, 40, 132}) {
        std::vector<std::uint8_t> rows[4];  // Cb, its neighbour, Cr, its neighbour
        for (auto& r : rows) {
            r.resize(dw);
            // Samples at indices divisible by four are 0, because i & 2 is 0 there; the others are
            // random.
            for (int i = 0; i < dw; ++i) r[i] = std::uint8_t(i % 4 ? rng() : (i & 2) * 127);
        }
        std::vector<std::uint8_t> y(2 * dw);
        for (auto& v : y) v = std::uint8_t(rng());
        for (bool v2 : {false, true}) {
            // The reference: plain upsampleRow doubles each chroma row to 2 * dw samples, with or
            // without the neighbour row, using tmp (3 * dw 16-bit values) as scratch.
            std::vector<std::uint8_t> up[2];
            std::vector<std::uint16_t> tmp(3 * dw);
            for (int c = 0; c < 2; ++c) {
                up[c].resize(2 * dw);
                plain.upsampleRow(rows[2 * c].data(), v2 ? rows[2 * c + 1].data() : nullptr, dw, up[c].data(),
                                  tmp.data());
            }
            for (const auto& [name, kernels] : sets)
                for (int x0 = 0; x0 < 8 && x0 < 2 * dw; ++x0)
                    for (int n : {1, 2 * dw - x0 - 1, 2 * dw - x0}) {
                        // With dw = 3 and x0 = 5 the middle length is 6 - 5 - 1 = 0, hence the
                        // skip.
                        if (n <= 0) continue;
                        std::vector<std::uint16_t> want[3], got[3], weights[2];
                        // All accumulators start at 500 + k, the same for both paths, so the
                        // kernels are compared on nonzero starting rows.
                        for (int k = 0; k < 3; ++k) want[k] = got[k] = std::vector<std::uint16_t>(n, 500 + k);
                        // The two-step result: plain addYccRow on the upsampled chroma, offset by
                        // x0 like the luma.
                        plain.addYccRow(y.data() + x0, up[0].data() + x0, up[1].data() + x0, n, want[0].data(),
                                        want[1].data(), want[2].data());
                        for (int c = 0; c < 2; ++c) {
                            // Each weight row has dw + 2 + kWeightsSlack zeroed entries. The
                            // kernels receive a pointer one entry in, which leaves one spare entry
                            // in front of the data.
                            weights[c].assign(dw + 2 + jpegdirect::kWeightsSlack, 0);
                            kernels.chromaWeights(rows[2 * c].data(), v2 ? rows[2 * c + 1].data() : nullptr, dw,
                                                  weights[c].data() + 1);
                        }
                        // Unlike the reference, the fused call gets whole-row weights plus the
                        // window start x0. Only the luma pointer is offset, and the outputs hold
                        // just the n window samples.
                        kernels.addUpsampledRow(y.data() + x0, weights[0].data() + 1, weights[1].data() + 1, v2, x0,
                                                n, got[0].data(), got[1].data(), got[2].data());
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(want[k], got[k]) << name << " dw " << dw << " x0 " << x0 << " n " << n
                                                       << (v2 ? " 2x2" : " 2x1");
                    }
        }
    }
}

// The row kernels of every vectorised set against the plain ones, over
// lengths that leave every kind of remainder.
TEST(JpegDirect, VectorRowKernelsEqualPlain) {
    const auto sets = vectorKernels();
    if (sets.empty()) GTEST_SKIP() << "no vectorised kernels on this processor";
    const jpegdirect::Kernels plain = jpegdirect::plainKernels();
    std::mt19937 rng(9);
    // Small odd lengths such as 1, 3 and 5 sit beside lengths around 32 and 64, so both full
    // stretches and short tails get exercised.
    for (int n : {1, 2, 3, 5, 16, 31, 32, 33, 64, 65, 97, 150}) {
        std::vector<std::uint8_t> a(n), b(n), c(n);
        for (int i = 0; i < n; ++i) {
            a[i] = std::uint8_t(rng());
            // b forces 0 or 255 (by parity) at every third index, and c forces 255 or 0 at every
            // fifth, so the conversions meet the ends of the range.
            b[i] = std::uint8_t(i % 3 ? rng() : (i & 1) * 255);
            c[i] = std::uint8_t(i % 5 ? rng() : 255 - (i & 1) * 255);
        }
        for (const auto& [name, kernels] : sets) {
            for (bool withNeighbour : {false, true}) {
                std::vector<std::uint8_t> want(2 * n), got(2 * n);
                std::vector<std::uint16_t> tmp(3 * n);
                plain.upsampleRow(a.data(), withNeighbour ? b.data() : nullptr, n, want.data(), tmp.data());
                kernels.upsampleRow(a.data(), withNeighbour ? b.data() : nullptr, n, got.data(), tmp.data());
                EXPECT_EQ(want, got) << name << " upsampling " << n;
            }
            for (bool ycc : {true, false}) {
                std::vector<std::uint16_t> want[3], got[3];
                for (int k = 0; k < 3; ++k) {
                    want[k].assign(n, std::uint16_t(1000 + k));
                    got[k] = want[k];
                }
                (ycc ? plain.addYccRow : plain.addRgbRow)(a.data(), b.data(), c.data(), n, want[0].data(),
                                                          want[1].data(), want[2].data());
                (ycc ? kernels.addYccRow : kernels.addRgbRow)(a.data(), b.data(), c.data(), n, got[0].data(),
                                                              got[1].data(), got[2].data());
                for (int k = 0; k < 3; ++k) EXPECT_EQ(want[k], got[k]) << name << (ycc ? " YCbCr " : " RGB ") << n;
            }
        }
    }
}

}  // namespace
