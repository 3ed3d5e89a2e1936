// The re-compression stage on one 256 x 256 tile against the bare codec
// work it stands on (64 round trips of its 264 x 264 canvases), and tiling a
// 12-megapixel image with no stage at all.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "prim/image.h"
#include "jpeg/jpegcodec.h"
#include "prim/prim_geometry.h"
#include "photo.h"
#include "stages/recompress.h"
#include "pipeline/tiling.h"

namespace {

// A photograph tiled (mirrored) to any size; synthetic texture without it.
std::vector<std::uint8_t> mosaic(int w, int h) {
    // Loaded once per process and shared by every benchmark; if loading fails the photo tests
    // false and every pixel takes the synthetic branch.
    static const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
    std::vector<std::uint8_t> img(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint8_t v;
                if (photo) {
                    // Odd repeats of the photo are read mirrored so that neighbouring copies meet
                    // without a seam: with a width of 100, x = 130 is in repeat 1 and reads column
                    // 100 - 1 - 30 = 69, while x = 230 is in repeat 2 and reads column 30.
                    const int px = (x / photo.width) % 2 ? photo.width - 1 - x % photo.width : x % photo.width;
                    const int py = (y / photo.height) % 2 ? photo.height - 1 - y % photo.height : y % photo.height;
                    v = photo.rgb[(std::size_t(py) * photo.width + px) * 3 + c];
                } else {
                    v = std::uint8_t((x * 13 + y * 7 + c * 50 + (x * y) % 23) & 255);
                }
                img[(std::size_t(y) * w + x) * 3 + c] = v;
            }
    return img;
}

constexpr int kTile = 256;

void BM_RecompressTile(benchmark::State& state) {
    // The benchmark argument (1 or 2, from the registration below) sets the OpenMP thread count
    // for the stage.
    omp_set_num_threads(int(state.range(0)));
    const std::vector<std::uint8_t> src = mosaic(kTile, kTile);
    std::unique_ptr<kl::GIMG<float>> p[3];
    kl::GIMG<float>* planes[3];
    for (int c = 0; c < 3; ++c) {
        p[c] = std::make_unique<kl::GIMG<float>>(kTile, kTile);
        planes[c] = p[c].get();
    }
    kl::RecompressSettings s;
    s.subsampling = 2;
    s.quality = 55;
    // Kept from tile to tile, as the engine keeps it.
    kl::RecompressWorkspacePtr workspace = kl::makeRecompressWorkspace();
    for (auto _ : state) {
        // The planes are refilled before every call so that each timed call starts from the same
        // pixels, and the conversion is kept out of the measured time.
        state.PauseTiming();
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x)
                for (int c = 0; c < 3; ++c)
                    planes[c]->row(y)[x] = (src[(std::size_t(y) * kTile + x) * 3 + c] + 0.49f) / 256;
        state.ResumeTiming();
        benchmark::DoNotOptimize(kl::shiftedRecompress(s, planes, workspace.get()));
    }
    // A rate over the whole run, inverted, gives elapsed time per tile pixel.
    state.counters["ns_per_px"] = benchmark::Counter(double(kTile) * kTile * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 64 round trips of the canvases the stage codes (the tile at every grid
// offset with replicated borders, made beforehand), nothing else.
void BM_Codec64RoundTrips(benchmark::State& state) {
    // Each canvas is the tile plus 8 pixels in both directions, 264 x 264.
    const int cw = kTile + 8, ch = kTile + 8;
    const std::vector<std::uint8_t> tile = mosaic(kTile, kTile);
    std::vector<std::vector<std::uint8_t>> canvases;
    // Offsets 0 to 7 on each axis give 8 x 8 = 64 canvases, one for each position of the tile
    // against the 8-pixel JPEG block grid.
    for (int dy = -4; dy < 4; ++dy)
        for (int dx = -4; dx < 4; ++dx) {
            std::vector<std::uint8_t> c(std::size_t(cw) * ch * 3);
            kl::prim::copyReplicateBorder<std::uint8_t, 3>(tile.data(), kTile * 3, {kTile, kTile}, c.data(),
                                                           cw * 3, {cw, ch}, dy + 4, dx + 4);
            canvases.push_back(std::move(c));
        }
    std::vector<std::vector<std::uint8_t>> work = canvases;
    // One output buffer, the size of a raw canvas plus 256 bytes, is reused for every compressed
    // stream.
    std::vector<std::uint8_t> stream(canvases[0].size() + 256);
    for (auto _ : state) {
        state.PauseTiming();
        // The round trip is given each canvas buffer to work in, so the copies are restored
        // untimed to keep every iteration coding the original canvases.
        work = canvases;
        state.ResumeTiming();
        for (auto& canvas : work)
            kl::jpegRoundTrip(canvas.data(), cw * 3, cw, ch, stream.data(), stream.size(), true,
                              kl::Subsampling::H2V2, 55);
    }
    // Normalised by one tile's pixels, not all 64 canvases, so the figure can be compared with
    // BM_RecompressTile.
    state.counters["ns_per_px"] = benchmark::Counter(double(kTile) * kTile * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Fetch, commit and cross-fades of a 4000 x 3000 8-bit image, no stage.
void BM_Tiling12MP(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    const int w = 4000, h = 3000, stride = w * 3;
    const std::vector<std::uint8_t> src = mosaic(w, h);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        // A fresh processor on each iteration puts setup and release inside the timing.
        kl::TileProcessor tp;
        tp.setup(PixRGB8, src.data(), stride, dst.data(), stride, w, h, 256, 256, 0.078125f,
                 nullptr, nullptr, nullptr);
        while (tp.nextTile()) tp.commitTile();
        tp.release();
    }
    state.counters["ns_per_px"] = benchmark::Counter(double(w) * h * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Real time is reported because the work may be spread over several threads, which CPU time would
// overcount.
BENCHMARK(BM_RecompressTile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Codec64RoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiling12MP)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
