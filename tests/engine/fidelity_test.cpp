// The high-fidelity method: its passes on small fixtures, and its entry's
// job rules through the exports.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

KlFidelitySettings atQuality(int q) { return KlFidelitySettings{q, 0, 0, 2, 1.0f, nullptr, nullptr}; }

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

TEST(Fidelity, ProjectionKeepsBinCentresAndClipsTheRest) {
    // One block on the grid exactly at quantised values: nothing moves. The
    // same block pushed outside its bins comes back to their edges.
    kl::FidelityComponent file;
    std::vector<std::int16_t> coef(64, 0);
    for (int k = 0; k < 64; ++k) file.table[k] = std::uint16_t(4 + k);
    coef[0] = 3;
    coef[1] = -2;
    coef[9] = 1;
    file.coefficients = coef.data();
    file.blocksWide = file.blocksHigh = 1;
    float c[64] = {}, block[64];
    for (int k = 0; k < 64; ++k) c[k] = float(coef[k] * file.table[k]);
    inverseDct(c, block);
    std::vector<float> plane(block, block + 64);
    kl::projectOntoBins(plane.data(), 8, 8, kl::FidelityGrid{}, file);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(plane[i], block[i], 1e-3f);

    c[1] += 0.9f * file.table[1];  // beyond the bin's edge at +0.5 q
    c[20] -= 0.2f * file.table[20];  // inside its bin: kept
    inverseDct(c, block);
    plane.assign(block, block + 64);
    kl::projectOntoBins(plane.data(), 8, 8, kl::FidelityGrid{}, file);
    float expected[64];
    std::copy(c, c + 64, expected);
    expected[1] = (coef[1] + 0.5f) * file.table[1];
    inverseDct(expected, block);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(plane[i], block[i], 1e-2f);
}

TEST(Fidelity, FlatImagesStayFlat) {
    for (int q : {10, 50, 90}) {
        Image<std::uint8_t> src(40, 24), dst(40, 24);
        std::fill(src.px.begin(), src.px.end(), std::uint8_t(117));
        ASSERT_EQ(run(jobFor(src, dst), atQuality(q)), KL_ENH_DONE);
        EXPECT_EQ(dst.px, src.px) << "quality " << q;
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
    ASSERT_EQ(run(jobFor(src, dst), f), KL_ENH_DONE);
    EXPECT_EQ(dst.px, src.px);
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
    };
    const Case cases[] = {
        {"pixels, the restoration alone", false, false, 1.0f, 0.5f, 1.0f, 0.0f},
        {"pixels, the widest later stages", false, false, 2.0f, 2.5f, 1.5f, 0.0f},
        {"16 bits, the edge stage", true, false, 2.0f, 2.5f, 1.0f, 0.0f},
        {"the file's grid, 4:2:0", false, true, 2.0f, 2.5f, 1.0f, 0.0f},
        {"grain: whole tiles", false, false, 1.0f, 0.5f, 1.0f, 0.5f},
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
        KlFidelitySettings f{20, 3, 5, 2, 1.0f, c.file ? comps : nullptr, nullptr};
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

TEST(Fidelity, BadSettingsAreRefused) {
    Image<std::uint8_t> src(16, 16), dst(16, 16);
    const ImageJob job = jobFor(src, dst);
    EXPECT_EQ(klEnhFidelityRGB(&job, nullptr, 0, 0.5f, 1, 0.8f, 2, 0, 0, 0, 0.6f, 0.5f, 0, 1, 0), KL_ENH_SETUP_FAILED);
    KlFidelitySettings f = atQuality(101);
    EXPECT_EQ(run(job, f), KL_ENH_SETUP_FAILED);
    f = atQuality(50);
    f.strength = NAN;
    EXPECT_EQ(run(job, f), KL_ENH_SETUP_FAILED);
    // Coefficients that do not cover the image.
    std::vector<std::int16_t> blocks(64, 0);
    KlJpegComponent comps[3] = {{blocks.data(), 1, 1, 1, 1, {}}, {blocks.data(), 1, 1, 1, 1, {}},
                                {blocks.data(), 1, 1, 1, 1, {}}};
    for (auto& c : comps) std::fill_n(c.table, 64, std::uint16_t(8));
    f = atQuality(0);
    f.components = comps;
    EXPECT_EQ(run(job, f), KL_ENH_SETUP_FAILED);
}

}  // namespace
