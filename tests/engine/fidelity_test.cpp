// The high-fidelity method: its passes on small fixtures, and its entry's
// job rules through the exports.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "stages/fidelity.h"
#include "klimosvel40.h"

namespace {

// The orthonormal 8 x 8 inverse DCT of one block.
void inverseDct(const float coef[64], float out[64]) {
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double a = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    a += (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125)) *
                         std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16) * coef[8 * v + u];
            out[8 * y + x] = float(a);
        }
}

template <class T>
struct Image {
    int width, height;
    std::vector<T> px;  // packed R, G, B
    Image(int w, int h) : width(w), height(h), px(std::size_t(w) * h * 3) {}
    void grey(int x, int y, T v) { std::fill_n(px.data() + (std::size_t(y) * width + x) * 3, 3, v); }
    T at(int x, int y) const { return px[(std::size_t(y) * width + x) * 3 + 1]; }
};

struct Progress {
    std::vector<int> seen;
    int stopAt = -1;
};

int32_t record(int32_t done, int32_t, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->seen.push_back(done);
    return int(p->seen.size()) - 1 == p->stopAt ? 0 : 1;
}

template <class T>
ImageJob jobFor(const Image<T>& src, Image<T>& dst, Progress* progress = nullptr) {
    ImageJob job{};
    job.pixelType = sizeof(T) == 1 ? PixRGB8 : PixRGB16;
    job.srcPixels = src.px.data();
    job.srcStride = int(src.width * 3 * sizeof(T));
    job.dstPixels = dst.px.data();
    job.dstStride = job.srcStride;
    job.width = src.width;
    job.height = src.height;
    job.progress = progress ? record : nullptr;
    job.user = progress;
    return job;
}

// The editor's defaults for the later stages: none of them runs.
int run(const ImageJob& job, const KlFidelitySettings& f, float sharpen = 1.0f) {
    return klEnhFidelityRGB(&job, &f, 0.0f, 0.5f, sharpen, 0.8f, 2.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f,
                            1.0f, 0.0f);
}

KlFidelitySettings atQuality(int q, int level = KL_FIDELITY_DEFAULT) {
    return KlFidelitySettings{q, 0, 0, 2, 1.0f, nullptr, nullptr, level};
}

// Grey blocks of 8 x 8 on the grid, each flat, stepping by `step` from block
// to block: what a JPEG makes of a smooth ramp.
template <class T>
Image<T> blockyRamp(int w, int h, int step, int scale) {
    Image<T> img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.grey(x, y, T((60 + step * (x / 8) + step * (y / 8)) * scale));
    return img;
}

// Mean absolute step across block borders, and inside blocks, along rows.
template <class T>
void steps(const Image<T>& img, double* border, double* inside) {
    double b = 0, in = 0;
    long nb = 0, ni = 0;
    for (int y = 8; y < img.height - 8; ++y)
        for (int x = 9; x < img.width - 8; ++x) {
            const double d = std::fabs(double(img.at(x, y)) - img.at(x - 1, y));
            if (x % 8 == 0) {
                b += d;
                ++nb;
            } else {
                in += d;
                ++ni;
            }
        }
    *border = b / nb;
    *inside = in / ni;
}

// Sparser blocks weigh more in the average, and more so under a table shaped
// like the standard ones than under one with a single step, where a block's
// weight stays one over what it keeps.
TEST(Fidelity, SparseBlocksWeighMoreUnderStandardShapedTables) {
    // libjpeg's luma table at quality 50.
    const std::array<std::uint16_t, 64> standard = {
        16, 11, 10, 16, 24, 40, 51, 61,
        12, 12, 14, 19, 26, 58, 60, 55,
        14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62,
        18, 22, 37, 56, 68, 109, 103, 77,
        24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101,
        72, 92, 95, 98, 112, 100, 103, 99};
    std::array<std::uint16_t, 64> flat{};
    flat.fill(24);
    const std::array<float, 65> s = kl::aggregationWeights(kl::aggregationPower(standard)),
                                 f = kl::aggregationWeights(kl::aggregationPower(flat));
    EXPECT_EQ(s[1], 1.0f);
    EXPECT_EQ(f[1], 1.0f);
    for (int n = 2; n <= 64; ++n) {
        EXPECT_LT(s[std::size_t(n)], s[std::size_t(n - 1)]) << n;
        EXPECT_LT(s[std::size_t(n)], f[std::size_t(n)]) << n;
        EXPECT_FLOAT_EQ(f[std::size_t(n)], 1.0f / float(n)) << n;
    }
}

TEST(Fidelity, ProjectionKeepsBinCentresAndClipsTheRest) {
    // One block on the grid exactly at quantised values: nothing moves. The
    // same block pushed outside the kept middle of its bins comes back to
    // its edges; a coefficient inside it stays.
    kl::FidelityComponent file;
    std::vector<std::int16_t> coef(64, 0);
    for (int k = 0; k < 64; ++k) file.table[k] = std::uint16_t(4 + k);
    coef[0] = 3;
    coef[1] = -2;
    coef[9] = 1;
    file.coefficients = coef.data();
    file.blocksWide = file.blocksHigh = 1;
    for (float share : {1.0f, 0.6f}) {
        float c[64] = {}, block[64];
        for (int k = 0; k < 64; ++k) c[k] = float(coef[k] * file.table[k]);
        inverseDct(c, block);
        std::vector<float> plane(block, block + 64);
        kl::projectOntoBins(plane.data(), 8, 8, kl::FidelityGrid{}, file, share);
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(plane[i], block[i], 1e-3f) << share;

        c[1] += 0.9f * file.table[1];    // beyond the bin's edge
        c[9] -= 0.4f * file.table[9];    // inside the bin, outside its middle 0.6
        c[20] -= 0.2f * file.table[20];  // inside either: kept
        inverseDct(c, block);
        plane.assign(block, block + 64);
        kl::projectOntoBins(plane.data(), 8, 8, kl::FidelityGrid{}, file, share);
        float expected[64];
        std::copy(c, c + 64, expected);
        expected[1] = (coef[1] + 0.5f * share) * file.table[1];
        if (share < 0.8f) expected[9] = (coef[9] - 0.5f * share) * file.table[9];
        inverseDct(expected, block);
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(plane[i], block[i], 1e-2f) << share;
    }
}

TEST(Fidelity, FlatImagesStayFlat) {
    for (int level : {KL_FIDELITY_DEFAULT, KL_FIDELITY_BEST})
        for (int q : {10, 50, 90}) {
            Image<std::uint8_t> src(40, 24), dst(40, 24);
            std::fill(src.px.begin(), src.px.end(), std::uint8_t(117));
            ASSERT_EQ(run(jobFor(src, dst), atQuality(q, level)), KL_ENH_DONE);
            EXPECT_EQ(dst.px, src.px) << "quality " << q << ", level " << level;
        }
    // With the file's coefficients (no AC anywhere), too.
    Image<std::uint8_t> src(16, 16), dst(16, 16);
    std::fill(src.px.begin(), src.px.end(), std::uint8_t(80));
    std::vector<std::int16_t> y(4 * 64, 0), chroma(64, 0);
    for (int b = 0; b < 4; ++b) y[std::size_t(b) * 64] = std::int16_t((80 - 128) * 8 / 16);
    KlJpegComponent comps[3] = {{y.data(), 2, 2, 2, 2, {}}, {chroma.data(), 1, 1, 1, 1, {}},
                                {chroma.data(), 1, 1, 1, 1, {}}};
    for (auto& c : comps) std::fill_n(c.table, 64, std::uint16_t(16));
    KlFidelitySettings f = atQuality(0);
    f.components = comps;
    for (int level : {KL_FIDELITY_DEFAULT, KL_FIDELITY_BEST}) {
        f.level = level;
        ASSERT_EQ(run(jobFor(src, dst), f), KL_ENH_DONE);
        EXPECT_EQ(dst.px, src.px) << "level " << level;
    }
}

// Two colours of different luma meeting at a column that splits a pair of
// 4:2:0 chroma samples, as a decoder gives them: the luma sharp, the chroma
// averaged over 2 x 2 pixels and brought back with the decoder's
// upsampling, so the colours bleed across the edge.
struct ColourEdge {
    Image<std::uint8_t> original{48, 32}, decoded{48, 32};
    ColourEdge() {
        const float colours[2][3] = {{220, 80, 60}, {30, 70, 160}};
        std::vector<float> y(48 * 32), cb(48 * 32), cr(48 * 32);
        for (int r = 0; r < 32; ++r)
            for (int x = 0; x < 48; ++x) {
                const float* c = colours[x < 21 ? 0 : 1];
                for (int k = 0; k < 3; ++k) original.px[(std::size_t(r) * 48 + x) * 3 + k] = std::uint8_t(c[k]);
                const std::size_t i = std::size_t(r) * 48 + x;
                y[i] = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
                cb[i] = -0.168736f * c[0] - 0.331264f * c[1] + 0.5f * c[2];
                cr[i] = 0.5f * c[0] - 0.418688f * c[1] - 0.081312f * c[2];
            }
        auto subsampled = [](const std::vector<float>& p) {
            std::vector<float> low(24 * 16), out(48 * 32);
            for (int m = 0; m < 16; ++m)
                for (int n = 0; n < 24; ++n)
                    low[std::size_t(m) * 24 + n] = (p[std::size_t(2 * m) * 48 + 2 * n] + p[std::size_t(2 * m) * 48 + 2 * n + 1] +
                                                    p[std::size_t(2 * m + 1) * 48 + 2 * n] +
                                                    p[std::size_t(2 * m + 1) * 48 + 2 * n + 1]) / 4;
            auto at = [&](int m, int n) { return low[std::size_t(std::clamp(m, 0, 15)) * 24 + std::size_t(std::clamp(n, 0, 23))]; };
            for (int r = 0; r < 32; ++r)
                for (int x = 0; x < 48; ++x) {
                    const int m = r / 2, n = x / 2, m2 = r % 2 ? m + 1 : m - 1, n2 = x % 2 ? n + 1 : n - 1;
                    out[std::size_t(r) * 48 + x] = 0.75f * (0.75f * at(m, n) + 0.25f * at(m, n2)) +
                                                   0.25f * (0.75f * at(m2, n) + 0.25f * at(m2, n2));
                }
            return out;
        };
        cb = subsampled(cb);
        cr = subsampled(cr);
        for (std::size_t i = 0; i < y.size(); ++i) {
            const float rgb[3] = {y[i] + 1.402f * cr[i], y[i] - 0.344136f * cb[i] - 0.714136f * cr[i], y[i] + 1.772f * cb[i]};
            for (int k = 0; k < 3; ++k) decoded.px[i * 3 + std::size_t(k)] = std::uint8_t(std::lround(std::clamp(rgb[k], 0.0f, 255.0f)));
        }
    }
    // Mean squared error over R, G, B of the columns beside the edge.
    double errorAtTheEdge(const Image<std::uint8_t>& img) const {
        double e = 0;
        int n = 0;
        for (int r = 4; r < 28; ++r)
            for (int x = 17; x < 25; ++x)
                for (int k = 0; k < 3; ++k, ++n) {
                    const double d = double(img.px[(std::size_t(r) * 48 + x) * 3 + std::size_t(k)]) -
                                     original.px[(std::size_t(r) * 48 + x) * 3 + std::size_t(k)];
                    e += d * d;
                }
        return e / n;
    }
};

TEST(Fidelity, ColoursFollowTheLumaEdgeBack) {
    const ColourEdge edge;
    Image<std::uint8_t> dst(48, 32);
    ASSERT_EQ(run(jobFor(edge.decoded, dst), atQuality(90)), KL_ENH_DONE);
    // The bleeding is at least halved.
    EXPECT_LT(edge.errorAtTheEdge(dst), 0.5 * edge.errorAtTheEdge(edge.decoded));
}

TEST(Fidelity, BlockStepsOfARampGoAway) {
    const Image<std::uint8_t> src = blockyRamp<std::uint8_t>(64, 64, 3, 1);
    Image<std::uint8_t> dst(64, 64);
    ASSERT_EQ(run(jobFor(src, dst), atQuality(30)), KL_ENH_DONE);
    double before, inside0, after, inside1;
    steps(src, &before, &inside0);
    steps(dst, &after, &inside1);
    EXPECT_NEAR(before, 3.0, 1e-9);
    EXPECT_LT(after, 0.6 * before);
    EXPECT_GT(inside1, inside0);  // the step spreads into the blocks

    // Sixteen-bit samples: the same smoothing on the finer scale.
    const Image<std::uint16_t> src16 = blockyRamp<std::uint16_t>(64, 64, 3, 128);
    Image<std::uint16_t> dst16(64, 64);
    ASSERT_EQ(run(jobFor(src16, dst16), atQuality(30)), KL_ENH_DONE);
    steps(dst16, &after, &inside1);
    EXPECT_LT(after, 0.6 * 3 * 128);
    for (std::uint16_t v : dst16.px) ASSERT_LE(v, 32768);

    // Steps of no standard shape (a ramp, as from pixels or a file): the same.
    KlJpegTables ramp{};
    ramp.quality = 40;
    ramp.chromaX = ramp.chromaY = 2;
    for (int k = 0; k < 64; ++k) {
        ramp.luma[k] = std::uint16_t(8 + 12 * (k / 8 + k % 8));
        ramp.chroma[k] = std::uint16_t(12 + 16 * (k / 8 + k % 8));
        ramp.lumaSure[k] = ramp.chromaSure[k] = 100;
    }
    KlFidelitySettings byTables = atQuality(40);
    byTables.tables = &ramp;
    ASSERT_EQ(run(jobFor(src, dst), byTables), KL_ENH_DONE);
    steps(dst, &after, &inside1);
    EXPECT_LT(after, 0.6 * before) << "ramp table";

    // No grid found: the restoration leaves the image alone.
    ASSERT_EQ(run(jobFor(src, dst), atQuality(0)), KL_ENH_DONE);
    EXPECT_EQ(dst.px, src.px);
}

// Ramps along x and y (slope `down` rows) over a checkerboard of 8 x 8
// blocks with `levels` levels `step` apart.
Image<std::uint8_t> textured(int w, int h, int down, int levels, int step) {
    Image<std::uint8_t> img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img.px[(std::size_t(y) * w + x) * 3 + c] =
                    std::uint8_t((x * (3 + c) + y * down + ((x / 8 + y / 8) % levels) * step) % 256);
    return img;
}

TEST(Fidelity, EntryProgressStopThreadsAndRegions) {
    // Several tiles of a textured image.
    const Image<std::uint8_t> src = textured(1100, 72, 7, 2, 40);
    const KlFidelitySettings f = atQuality(20);
    const int before = omp_get_max_threads();
    std::vector<Image<std::uint8_t>> outs;
    std::vector<Progress> progress(3);
    for (int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        outs.emplace_back(src.width, src.height);
        EXPECT_EQ(run(jobFor(src, outs.back(), &progress[std::size_t(threads - 1)]), f), KL_ENH_DONE);
    }
    omp_set_num_threads(before);
    EXPECT_EQ(outs[0].px, outs[1].px);
    EXPECT_EQ(outs[0].px, outs[2].px);
    EXPECT_EQ(progress[0].seen, (std::vector<int>{5000, 10000}));
    EXPECT_EQ(progress[1].seen, progress[0].seen);

    Image<std::uint8_t> untouched(src.width, src.height);
    Progress stop;
    stop.stopAt = 0;
    EXPECT_EQ(run(jobFor(src, untouched, &stop), f), KL_ENH_STOPPED);
    EXPECT_TRUE(std::all_of(untouched.px.begin(), untouched.px.end(), [](std::uint8_t v) { return v == 0; }));

    // A region is what the whole image's call writes there.
    const int rx = 430, ry = 9, rw = 300, rh = 50;
    std::vector<std::uint8_t> region(std::size_t(rw) * rh * 3);
    const ImageJob job = jobFor(src, outs[0]);
    ASSERT_EQ(klEnhFidelityRGBRegion(&job, rx, ry, rw, rh, region.data(), rw * 3, &f, 0.0f, 0.5f, 1.0f, 0.8f,
                                     2.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f),
              KL_ENH_DONE);
    for (int y = 0; y < rh; ++y)
        ASSERT_EQ(std::memcmp(region.data() + std::size_t(y) * rw * 3,
                              outs[1].px.data() + (std::size_t(ry + y) * src.width + rx) * 3, std::size_t(rw) * 3),
                  0)
            << "row " << y;

    // Sharpen above 1 brings the edge stage back.
    Image<std::uint8_t> sharp(src.width, src.height);
    EXPECT_EQ(run(jobFor(src, sharp), f, 2.0f), KL_ENH_DONE);
    EXPECT_NE(sharp.px, outs[0].px);
}

// In place (source and destination the same rows, as the editor runs it)
// gives what separate buffers give, over several strips of several tiles.
TEST(Fidelity, InPlaceEqualsSeparateBuffers) {
    const Image<std::uint8_t> src = textured(1000, 900, 5, 3, 30);
    const KlFidelitySettings f = atQuality(30);
    const int before = omp_get_max_threads();
    for (int threads : {1, 2}) {
        omp_set_num_threads(threads);
        Image<std::uint8_t> apart(src.width, src.height), inPlace = src;
        EXPECT_EQ(run(jobFor(src, apart), f), KL_ENH_DONE);
        EXPECT_EQ(run(jobFor(inPlace, inPlace), f), KL_ENH_DONE);
        EXPECT_EQ(inPlace.px, apart.px) << threads << " threads";
    }
    omp_set_num_threads(before);
}

// A preview's region is exactly what the whole image's call writes there,
// also where the tiles it only touches are cropped to what it needs: the
// widest-reaching later stages, 16 bits, the file's grid with 4:2:0 chroma,
// and (whole tiles) grain.
TEST(Fidelity, RegionsEqualTheWholeImage) {
    constexpr int kW = 1100, kH = 1000;
    // Coefficients of a 4:2:0 file covering the image: small random AC.
    const int lw = (kW + 15) / 16 * 2, lh = (kH + 15) / 16 * 2;
    std::vector<std::int16_t> planes[3];
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    KlJpegComponent comps[3];
    for (int c = 0; c < 3; ++c) {
        const int bw = c ? lw / 2 : lw, bh = c ? lh / 2 : lh;
        planes[c].assign(std::size_t(bw) * bh * 64, 0);
        for (std::size_t b = 0; b < std::size_t(bw) * bh; ++b)
            for (int k = 0; k < 10; ++k) planes[c][b * 64 + k] = std::int16_t(int(next() >> 29) - 4);
        comps[c] = KlJpegComponent{planes[c].data(), bw, bh, c ? 1 : 2, c ? 1 : 2, {}};
        std::fill_n(comps[c].table, 64, std::uint16_t(c ? 17 : 12));
    }
    struct Case {
        const char* name;
        bool sixteen;
        bool file;
        float sharpen, edgeRadius, saturation, grain;
        int level = KL_FIDELITY_DEFAULT;
    };
    const Case cases[] = {
        {"pixels, the restoration alone", false, false, 1.0f, 0.5f, 1.0f, 0.0f},
        {"pixels, the widest later stages", false, false, 2.0f, 2.5f, 1.5f, 0.0f},
        {"16 bits, the edge stage", true, false, 2.0f, 2.5f, 1.0f, 0.0f},
        {"the file's grid, 4:2:0", false, true, 2.0f, 2.5f, 1.0f, 0.0f},
        {"grain: whole tiles", false, false, 1.0f, 0.5f, 1.0f, 0.5f},
        {"Best, pixels, the widest later stages", false, false, 2.0f, 2.5f, 1.5f, 0.0f, KL_FIDELITY_BEST},
        {"Best, the file's grid, 4:2:0", false, true, 1.0f, 0.5f, 1.0f, 0.0f, KL_FIDELITY_BEST},
    };
    const struct {
        int x, y, w, h;
    } regions[] = {{430, 380, 500, 300}, {900, 850, 200, 150}, {40, 600, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bytes = c.sixteen ? 2 : 1;
        std::vector<std::uint8_t> src(std::size_t(kW) * kH * 3 * bytes), whole(src.size()), region;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int v = (x * (3 + k) + y * 5 + ((x / 8 + y / 8) % 3) * 30 + int(next() >> 28)) % 256;
                    const std::size_t i = (std::size_t(y) * kW + x) * 3 + k;
                    if (c.sixteen) {
                        const std::uint16_t v16 = std::uint16_t(v * 128);
                        std::memcpy(src.data() + 2 * i, &v16, 2);
                    } else {
                        src[i] = std::uint8_t(v);
                    }
                }
        ImageJob job{};
        job.pixelType = c.sixteen ? PixRGB16 : PixRGB8;
        job.srcPixels = src.data();
        job.srcStride = kW * 3 * bytes;
        job.dstPixels = whole.data();
        job.dstStride = job.srcStride;
        job.width = kW;
        job.height = kH;
        KlFidelitySettings f{20, 3, 5, 2, 1.0f, c.file ? comps : nullptr, nullptr, c.level};
        ASSERT_EQ(klEnhFidelityRGB(&job, &f, 0.0f, 0.5f, c.sharpen, 0.8f, 4.0f, 0.0f, 0.0f, 0.0f, 0.6f,
                                   c.edgeRadius, 0.0025f, c.saturation, c.grain),
                  KL_ENH_DONE);
        for (const auto& r : regions) {
            const int stride = r.w * 3 * bytes;
            region.assign(std::size_t(stride) * r.h, 0);
            ASSERT_EQ(klEnhFidelityRGBRegion(&job, r.x, r.y, r.w, r.h, region.data(), stride, &f, 0.0f, 0.5f,
                                             c.sharpen, 0.8f, 4.0f, 0.0f, 0.0f, 0.0f, 0.6f, c.edgeRadius, 0.0025f,
                                             c.saturation, c.grain),
                      KL_ENH_DONE);
            for (int y = 0; y < r.h; ++y)
                ASSERT_EQ(std::memcmp(region.data() + std::size_t(y) * stride,
                                      whole.data() + std::size_t(r.y + y) * job.dstStride +
                                          std::size_t(r.x) * 3 * bytes,
                                      std::size_t(stride)),
                          0)
                    << "region at " << r.x << ", " << r.y << ": row " << y;
        }
    }
}

// Fine texture saved at quality 30: Best keeps its detail (the energy of
// the luma's second differences) within a bound of the original's and of
// what the default level keeps, and comes closer to the original.
TEST(Fidelity, BestKeepsTexture) {
    constexpr int kW = 256, kH = 192;
    Image<std::uint8_t> original(kW, kH);
    std::uint32_t seed = 3;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double v = 128 + 40 * std::sin(x * 0.9 + y * 0.35) + 25 * std::sin(y * 1.3 - x * 0.2) +
                             float(seed >> 28) - 7.5 + ((x / 16 + y / 16) % 2) * 20;
            for (int c = 0; c < 3; ++c)
                original.px[(std::size_t(y) * kW + x) * 3 + c] = std::uint8_t(std::clamp(v - 10 * c, 0.0, 255.0));
        }
    Image<std::uint8_t> jpeg = original;
    std::vector<std::uint8_t> buffer(std::size_t(kW) * kH * 3 + 4096);
    ASSERT_TRUE(kl::jpegRoundTrip(jpeg.px.data(), kW * 3, kW, kH, buffer.data(), buffer.size(), true,
                                  kl::Subsampling::H2V2, 30));
    auto luma = [](const Image<std::uint8_t>& im, int x, int y) {
        const std::uint8_t* p = &im.px[(std::size_t(y) * kW + x) * 3];
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    auto energy = [&](const Image<std::uint8_t>& im) {
        double e = 0;
        for (int y = 1; y < kH - 1; ++y)
            for (int x = 1; x < kW - 1; ++x) {
                const double d = 4 * luma(im, x, y) - luma(im, x - 1, y) - luma(im, x + 1, y) - luma(im, x, y - 1) -
                                 luma(im, x, y + 1);
                e += d * d;
            }
        return e;
    };
    auto error = [&](const Image<std::uint8_t>& im) {
        double e = 0;
        for (std::size_t i = 0; i < im.px.size(); ++i) e += std::pow(double(im.px[i]) - original.px[i], 2);
        return e;
    };
    Image<std::uint8_t> plain(kW, kH), best(kW, kH);
    ASSERT_EQ(run(jobFor(jpeg, plain), atQuality(30)), KL_ENH_DONE);
    ASSERT_EQ(run(jobFor(jpeg, best), atQuality(30, KL_FIDELITY_BEST)), KL_ENH_DONE);
    // (The restoration takes some of the fixture's fine noise with the
    // coding noise: the default level keeps about three quarters.)
    const double ratio = energy(best) / energy(original);
    EXPECT_GT(ratio, 0.65);
    EXPECT_LT(ratio, 1.2);
    EXPECT_GT(energy(best), 0.95 * energy(plain));
    EXPECT_LT(error(best), error(plain));
    EXPECT_LT(error(best), error(jpeg));
}

TEST(Fidelity, BadSettingsAreRefused) {
    Image<std::uint8_t> src(16, 16), dst(16, 16);
    const ImageJob job = jobFor(src, dst);
    EXPECT_EQ(klEnhFidelityRGB(&job, nullptr, 0, 0.5f, 1, 0.8f, 2, 0, 0, 0, 0.6f, 0.5f, 0, 1, 0), KL_ENH_SETUP_FAILED);
    KlFidelitySettings f = atQuality(101);
    EXPECT_EQ(run(job, f), KL_ENH_SETUP_FAILED);
    f = atQuality(50);
    f.strength = NAN;
    EXPECT_EQ(run(job, f), KL_ENH_SETUP_FAILED);
    for (int level : {-1, 2}) EXPECT_EQ(run(job, atQuality(50, level)), KL_ENH_SETUP_FAILED) << level;
}

// A file's components that the restoration cannot use are refused at the
// boundary with KL_ENH_SETUP_FAILED, by both entries, before anything is
// written. Each case spoils one thing of a 4:2:0 set that is accepted.
TEST(Fidelity, MalformedComponentsAreRefused) {
    const Image<std::uint8_t> src = textured(16, 16, 3, 2, 40);
    constexpr std::uint8_t kUntouched = 0xa5;
    // Two by two blocks in every component: enough for each case's sampling.
    std::vector<std::int16_t> coefficients(4 * 64, 0);
    coefficients[0] = 5;
    coefficients[64 + 1] = -3;
    using Spoil = void (*)(KlJpegComponent*);
    const struct {
        const char* name;
        Spoil spoil;
    } cases[] = {
        {"luma without coefficients", [](KlJpegComponent* c) { c[0].coefficients = nullptr; }},
        {"Cr without coefficients", [](KlJpegComponent* c) { c[2].coefficients = nullptr; }},
        {"no blocks across", [](KlJpegComponent* c) { c[0].blocksWide = 0; }},
        {"blocks high below zero", [](KlJpegComponent* c) { c[1].blocksHigh = -2; }},
        {"luma blocks short of the width", [](KlJpegComponent* c) { c[0].blocksWide = 1; }},
        {"Cb blocks short of the height",
         [](KlJpegComponent* c) {
             for (int k = 0; k < 3; ++k) c[k].samplingX = c[k].samplingY = 1;
             c[1].blocksHigh = 1;
         }},
        {"Cb sampled 0 across", [](KlJpegComponent* c) { c[1].samplingX = 0; }},
        {"luma sampled -1 down", [](KlJpegComponent* c) { c[0].samplingY = -1; }},
        {"chroma wider than luma",
         [](KlJpegComponent* c) {
             c[0].samplingX = 1;
             c[1].samplingX = c[2].samplingX = 2;
         }},
        {"chroma taller than luma",
         [](KlJpegComponent* c) {
             c[0].samplingY = 1;
             c[1].samplingY = c[2].samplingY = 2;
         }},
        {"Cb sampled unlike Cr", [](KlJpegComponent* c) { c[2].samplingX = c[2].samplingY = 2; }},
        {"Cr halved down only", [](KlJpegComponent* c) { c[2].samplingY = 2; }},
        {"chroma quartered across", [](KlJpegComponent* c) { c[0].samplingX = 4; }},
        {"chroma at 2 of luma's 3",
         [](KlJpegComponent* c) {
             c[0].samplingX = 3;
             c[1].samplingX = c[2].samplingX = 2;
         }},
        {"a zero in the luma table", [](KlJpegComponent* c) { c[0].table[63] = 0; }},
        {"a zero in the Cr table", [](KlJpegComponent* c) { c[2].table[0] = 0; }},
        // Eight times the factor passes 2^31: the blocks needed are still 2 x 2.
        {"luma blocks short, at factors of 2^28 and 2^27",
         [](KlJpegComponent* c) {
             c[0].samplingX = c[0].samplingY = 1 << 28;
             c[1].samplingX = c[1].samplingY = c[2].samplingX = c[2].samplingY = 1 << 27;
             c[0].blocksWide = c[0].blocksHigh = 1;
         }},
    };
    auto goodSet = [&](KlJpegComponent (&c)[3]) {
        for (int k = 0; k < 3; ++k) {
            c[k] = KlJpegComponent{coefficients.data(), 2, 2, k ? 1 : 2, k ? 1 : 2, {}};
            for (int i = 0; i < 64; ++i) c[k].table[i] = std::uint16_t(k ? 12 + i : 8 + i);
        }
    };
    // What each entry writes with the set given: the whole image, and the
    // part 3, 2, 9 x 11 into a region of its own.
    auto runBoth = [&](const KlJpegComponent (&c)[3], Image<std::uint8_t>& dst,
                       std::vector<std::uint8_t>& region, int32_t* whole, int32_t* part) {
        std::fill(dst.px.begin(), dst.px.end(), kUntouched);
        region.assign(9 * 3 * 11, kUntouched);
        const ImageJob job = jobFor(src, dst);
        KlFidelitySettings f = atQuality(0);
        f.components = c;
        *whole = run(job, f);
        *part = klEnhFidelityRGBRegion(&job, 3, 2, 9, 11, region.data(), 9 * 3, &f, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f,
                                       0.0f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f);
    };
    Image<std::uint8_t> dst(16, 16);
    std::vector<std::uint8_t> region;
    int32_t whole = 0, part = 0;
    KlJpegComponent good[3];
    goodSet(good);
    runBoth(good, dst, region, &whole, &part);
    ASSERT_EQ(whole, KL_ENH_DONE);
    ASSERT_EQ(part, KL_ENH_DONE);
    ASSERT_NE(dst.px, std::vector<std::uint8_t>(dst.px.size(), kUntouched));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KlJpegComponent comps[3];
        goodSet(comps);
        c.spoil(comps);
        runBoth(comps, dst, region, &whole, &part);
        EXPECT_EQ(whole, KL_ENH_SETUP_FAILED);
        EXPECT_EQ(part, KL_ENH_SETUP_FAILED);
        EXPECT_EQ(dst.px, std::vector<std::uint8_t>(dst.px.size(), kUntouched));
        EXPECT_EQ(region, std::vector<std::uint8_t>(region.size(), kUntouched));
    }
}

}  // namespace
