/*
 * Tests tile geometry and TileProcessor. TileAxis origins and overlap ramps are checked against
 * fixed values. TileProcessor's cycle (setup, then nextTile and commitTile per tile, then release)
 * is run on host images whose rows carry padding. Host builds the patterned images, MemoryLog with
 * logAlloc and logFree records the strip allocation callbacks, and runTiles drives a processor
 * through every tile.
 */
#include "pipeline/tiling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

using namespace kl;

namespace {

// An extent, with the tile size and origins expected for it.
struct AxisCase {
    int extent;
    int tileSize;
    std::vector<int> origins;
};

// Starts at 0 and follows nextTileOrigin until it returns a negative value; for extent 384 with
// tile 208 this gives {0, 176}.
std::vector<int> origins(const TileAxis& a, int extent) {
    std::vector<int> v{0};
    for (int p = 0; (p = nextTileOrigin(p, a.tileSize, a.step, extent)) >= 0;) v.push_back(p);
    return v;
}

TEST(TileGeometry, DocumentedExamples) {
    const AxisCase cases[] = {
        {1, 16, {0}},
        {20, 32, {0}},
        {300, 304, {0}},
        {383, 384, {0}},
        {384, 208, {0, 176}},
        {400, 224, {0, 176}},
        {707, 384, {0, 323}},
        {708, 256, {0, 227, 452}},
        {1000, 256, {0, 187, 374, 561, 744}},
        {2000, 256, {0, 219, 438, 657, 876, 1095, 1314, 1533, 1744}},
    };
    for (const auto& c : cases) {
        // The same arguments are used for every extent. The derived tile size can still exceed
        // them, as 304 and 384 do, or fall below them.
        const TileAxis a = tileAxis(c.extent, 256, 0.078125f);
        EXPECT_EQ(a.tileSize, c.tileSize) << c.extent;
        EXPECT_EQ(origins(a, c.extent), c.origins) << c.extent;
        EXPECT_EQ(a.count, int(c.origins.size())) << c.extent;
    }
}

TEST(TileRamp, FixedShortRampsAndBlackmanFromFour) {
    // Equality is exact, so the short ramps must produce exactly these float constants.
    EXPECT_EQ(overlapRamp(1, -0.05f), (std::vector<float>{0.5f}));
    EXPECT_EQ(overlapRamp(2, -0.05f), (std::vector<float>{0.33333f, 0.66667f}));
    EXPECT_EQ(overlapRamp(3, -0.05f), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    // From four samples on, the ramp runs from exactly 0 to exactly 1 and never decreases.
    for (int n : {4, 5, 9, 20, 29, 176}) {
        const std::vector<float> w = overlapRamp(n, -0.05f);
        ASSERT_EQ(int(w.size()), n);
        EXPECT_EQ(w.front(), 0.0f) << n;
        EXPECT_EQ(w.back(), 1.0f) << n;
        for (int k = 1; k < n; ++k) EXPECT_GE(w[k], w[k - 1]) << n << " at " << k;
        // S-shaped: flat at both ends, steep in the middle.
        if (n >= 9) {
            // Compares the first and last steps with the middle one; for n = 9 that is w[4] -
            // w[3].
            EXPECT_LT(w[1] - w[0], w[n / 2] - w[n / 2 - 1]);
            EXPECT_LT(w[n - 1] - w[n - 2], w[n / 2] - w[n / 2 - 1]);
        }
    }
}

// A host image with padded rows and a recognisable pattern.
template <class T>
struct Host {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    // Ten spare bytes end each row, and every unwritten byte is 0xEE, so writes outside the pixels
    // show up in byte comparisons.
    Host(int w, int h, std::function<T(int, int, int)> value) : width(w), height(h) {
        stride = int(w * 3 * sizeof(T)) + 10;
        bytes.assign(std::size_t(stride) * h, 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) at(x, y)[c] = value(x, y, c);
    }
    // stride is in bytes, so the row offset is applied to the byte pointer before the cast; x
    // counts pixels of three elements.
    T* at(int x, int y) { return reinterpret_cast<T*>(bytes.data() + std::size_t(y) * stride) + 3 * x; }
};

// Counts the callback calls and keeps the last size, block and freed pointer; with refuse set,
// logAlloc returns null.
struct MemoryLog {
    int allocs = 0, frees = 0;
    bool refuse = false;
    void* block = nullptr;
    std::int32_t size = 0;
    void* freed = nullptr;
};

void* logAlloc(std::int32_t size, void* user) {
    auto* log = static_cast<MemoryLog*>(user);
    ++log->allocs;
    log->size = size;
    // A refused request still counts and records its size, leaving block null.
    log->block = log->refuse ? nullptr : std::malloc(std::size_t(size));
    return log->block;
}

void logFree(void* block, void* user) {
    auto* log = static_cast<MemoryLog*>(user);
    ++log->frees;
    log->freed = block;
    std::free(block);
}

// Runs every tile through `stage` (nothing by default); returns the tiles seen.
template <class T>
int runTiles(Host<T>& src, Host<T>& dst, std::function<void(GIMG<float>* const*)> stage = {},
             MemoryLog* log = nullptr) {
    TileProcessor tp;
    const int type = sizeof(T) == 1 ? PixRGB8 : PixRGB16;
    // setup returns 1 on success. Without a log, null callbacks are passed.
    EXPECT_EQ(tp.setup(type, src.bytes.data(), src.stride, dst.bytes.data(), dst.stride, src.width,
                       src.height, 256, 256, 0.078125f, log ? logAlloc : nullptr,
                       log ? logFree : nullptr, log),
              1);
    int tiles = 0;
    // Each tile returned by nextTile is committed before the next is asked for.
    while (GIMG<float>* const* planes = tp.nextTile()) {
        if (stage) stage(planes);
        EXPECT_EQ(tp.commitTile(), 1);
        ++tiles;
    }
    EXPECT_EQ(tiles, tp.tileCount());
    tp.release();
    return tiles;
}

TEST(TileProcessor, EightBitPassThroughIsExactEverywhere) {
    // Every value meets every overlap weight somewhere in both directions.
    Host<std::uint8_t> src(1000, 760, [](int x, int y, int c) { return std::uint8_t((x * 7 + y * 3 + c * 85) % 256); });
    Host<std::uint8_t> dst(1000, 760, [](int, int, int) { return std::uint8_t(0); });
    EXPECT_EQ(runTiles(src, dst), 5 * 3);
    for (int y = 0; y < src.height; ++y)
        ASSERT_EQ(std::memcmp(src.at(0, y), dst.at(0, y), 3000), 0) << "row " << y;
}

TEST(TileProcessor, SixteenBitPassThroughIsExact) {
    // Values run from 0 to 32768, so the full 16-bit input range passes through.
    Host<std::uint16_t> src(710, 400, [](int x, int y, int c) { return std::uint16_t((x * 131 + y * 17 + c * 4099) % 32769); });
    Host<std::uint16_t> dst(710, 400, [](int, int, int) { return std::uint16_t(0); });
    EXPECT_EQ(runTiles(src, dst), 3 * 2);
    for (int y = 0; y < src.height; ++y)
        ASSERT_EQ(std::memcmp(src.at(0, y), dst.at(0, y), 710 * 6), 0) << "row " << y;
}

TEST(TileProcessor, SmallImageIsOneLargerTileWithRepeatedEdges) {
    // Per the geometry table, a 20-pixel extent gives one 32-sample tile.
    Host<std::uint8_t> src(20, 20, [](int x, int y, int c) { return std::uint8_t(x * 10 + y + c); });
    Host<std::uint8_t> dst(20, 20, [](int, int, int) { return std::uint8_t(1); });
    bool checked = false;
    EXPECT_EQ(runTiles(src, dst, [&](GIMG<float>* const* planes) {
                  EXPECT_EQ(planes[0]->width, 32);
                  EXPECT_EQ(planes[0]->height, 32);
                  for (int c = 0; c < 3; ++c) {
                      const float corner = planes[c]->row(19)[19];
                      // Samples past column 19 and row 19 must repeat the last real ones, corners
                      // included.
                      EXPECT_EQ(planes[c]->row(31)[31], corner);
                      EXPECT_EQ(planes[c]->row(5)[25], planes[c]->row(5)[19]);
                      EXPECT_EQ(planes[c]->row(25)[5], planes[c]->row(19)[5]);
                  }
                  EXPECT_FLOAT_EQ(planes[0]->row(0)[1], (10 + 0.49f) / 256);
                  checked = true;
              }),
              1);
    EXPECT_TRUE(checked);
    // The whole byte vectors are compared, so even the 0xEE row padding must survive.
    EXPECT_EQ(dst.bytes, src.bytes);  // the padding of each row untouched too
}

TEST(TileProcessor, SixteenBitSaturatesAtFullIntensity) {
    Host<std::uint16_t> src(50, 40, [](int, int, int) { return std::uint16_t(32768); });
    Host<std::uint16_t> dst(50, 40, [](int, int, int) { return std::uint16_t(0); });
    // Scaling 32768 by 1.7 must come back as 32768: output clamps at full intensity instead of
    // wrapping.
    runTiles(src, dst, [](GIMG<float>* const* planes) {
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < planes[c]->height; ++y)
                for (int x = 0; x < planes[c]->width; ++x) planes[c]->row(y)[x] *= 1.7f;
    });
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(dst.at(x, y)[1], 32768);
}

TEST(TileProcessor, StripComesFromTheCallbacksAndGoesBack) {
    Host<std::uint8_t> src(400, 300, [](int x, int, int) { return std::uint8_t(x); });
    Host<std::uint8_t> dst(400, 300, [](int, int, int) { return std::uint8_t(0); });
    MemoryLog log;
    runTiles(src, dst, {}, &log);
    EXPECT_EQ(log.allocs, 1);
    EXPECT_EQ(log.frees, 1);
    EXPECT_EQ(log.freed, log.block);
    // (tile height + 1) rows of (3 * width) / 8 * 8 + 8 bytes, and the guard.
    EXPECT_EQ(log.size, (304 + 1) * (1200 / 8 * 8 + 8) + 1);
    EXPECT_EQ(dst.bytes, src.bytes);

    MemoryLog refusing;
    refusing.refuse = true;
    Host<std::uint8_t> dst2(400, 300, [](int, int, int) { return std::uint8_t(0); });
    runTiles(src, dst2, {}, &refusing);
    EXPECT_EQ(refusing.allocs, 1);
    EXPECT_EQ(refusing.frees, 0);  // the heap block never goes to the caller
    // Output is still exact when the callback refuses memory.
    EXPECT_EQ(dst2.bytes, src.bytes);
}

// The strip's last byte is a guard. Overwriting it makes release throw an int code and still free
// the strip.
TEST(TileProcessor, OverwrittenGuardIsReportedOnRelease) {
    Host<std::uint8_t> src(30, 30, [](int, int, int) { return std::uint8_t(9); });
    Host<std::uint8_t> dst(30, 30, [](int, int, int) { return std::uint8_t(0); });
    MemoryLog log;
    TileProcessor tp;
    ASSERT_EQ(tp.setup(PixRGB8, src.bytes.data(), src.stride, dst.bytes.data(), dst.stride, 30, 30,
                       256, 256, 0.078125f, logAlloc, logFree, &log),
              1);
    auto* strip = static_cast<std::uint8_t*>(log.block);
    EXPECT_EQ(strip[log.size - 1], 'm');
    strip[log.size - 1] = 0;
    try {
        tp.release();
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 104);
    }
    EXPECT_EQ(log.frees, 1);  // still given back
}

TEST(TileProcessor, StoppingMidStripLeavesOnlyFinishedStrips) {
    Host<std::uint8_t> src(500, 500, [](int, int, int) { return std::uint8_t(200); });
    Host<std::uint8_t> dst(500, 500, [](int, int, int) { return std::uint8_t(0); });
    TileProcessor tp;
    ASSERT_EQ(tp.setup(PixRGB8, src.bytes.data(), src.stride, dst.bytes.data(), dst.stride, 500, 500,
                       256, 256, 0.078125f, nullptr, nullptr, nullptr),
              1);
    // 500 by 500 gives two strips of two tiles.
    ASSERT_EQ(tp.tileCount(), 4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(tp.nextTile(), nullptr);
        ASSERT_EQ(tp.commitTile(), 1);
    }
    ASSERT_NE(tp.nextTile(), nullptr);  // first tile of the second strip, then stop
    // The last strip ends at the image bottom, overlapping the first.
    ASSERT_EQ(tp.tileY(), 500 - tp.tileHeight());
    tp.commitTile();
    tp.release();
    const int stripRows = tp.tileHeight();
    // Only a fully committed strip reaches dst: rows from tileHeight down stay 0 even though one
    // tile of the second strip was committed.
    for (int y = 0; y < 500; ++y) EXPECT_EQ(*dst.at(250, y), y < stripRows ? 200 : 0) << y;
}

TEST(TileProcessor, RefusesWhatItCannotFetch) {
    std::vector<std::uint8_t> a(64 * 64 * 4), b(64 * 64 * 4);
    TileProcessor tp;
    // PixRGBX8 is accepted by setup, but nextTile yields no tile for it.
    EXPECT_EQ(tp.setup(PixRGBX8, a.data(), 256, b.data(), 256, 64, 64, 256, 256, 0.078125f, nullptr,
                       nullptr, nullptr),
              1);
    EXPECT_EQ(tp.nextTile(), nullptr);
    tp.release();
    TileProcessor bad;
    // 100 bytes is shorter than a row of 64 * 3 = 192; the next two calls fail on a null source
    // and on zero width.
    EXPECT_EQ(bad.setup(PixRGB8, a.data(), 100, b.data(), 256, 64, 64, 256, 256, 0.078125f, nullptr,
                        nullptr, nullptr),
              0);  // stride shorter than a row
    EXPECT_EQ(bad.setup(PixRGB8, nullptr, 256, b.data(), 256, 64, 64, 256, 256, 0.078125f, nullptr,
                        nullptr, nullptr),
              0);
    EXPECT_EQ(bad.setup(PixRGB8, a.data(), 256, b.data(), 256, 0, 64, 256, 256, 0.078125f, nullptr,
                        nullptr, nullptr),
              0);
}

}  // namespace
