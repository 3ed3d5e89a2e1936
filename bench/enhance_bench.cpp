// klEnhJpegRGB on a 12-megapixel 8-bit image (4000 x 3000, the shared
// photographs tiled) with the editor's defaults and Reduce Artifacts 0.5,
// against the re-compression stage alone over the same tiles, on 1 and 2
// threads; and with Luma Noise 1 and Color Noise 1 added.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "klimosvel40.h"
#include "photo.h"
#include "stages/recompress.h"
#include "pipeline/tiling.h"

namespace {

// 4000 x 3000 is 12,000,000 pixels, the 12 megapixels the counters divide by.
constexpr int kW = 4000, kH = 3000;

const std::vector<std::uint8_t>& image() {
    // Built once, on the first call, and shared by every benchmark after it. Each byte starts from
    // the pattern (x * 7 + y * 13 + c * 50) & 255, which is kept only when the photo fails to
    // load.
    static const std::vector<std::uint8_t> img = [] {
        const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
        std::vector<std::uint8_t> v(std::size_t(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) {
                    std::uint8_t s = std::uint8_t((x * 7 + y * 13 + c * 50) & 255);
                    if (photo) {
                        // Odd tile columns and rows are mirrored, so each seam meets a reflection
                        // of the same edge; with a width of 768, x = 800 lies in tile 1 and gives
                        // px = 767 - 32 = 735, while x = 1600 lies in tile 2 and gives 64.
                        const int px = (x / photo.width) % 2 ? photo.width - 1 - x % photo.width : x % photo.width;
                        const int py = (y / photo.height) % 2 ? photo.height - 1 - y % photo.height : y % photo.height;
                        s = photo.rgb[(std::size_t(py) * photo.width + px) * 3 + c];
                    }
                    v[(std::size_t(y) * kW + x) * 3 + c] = s;
                }
        return v;
    }();
    return img;
}

ImageJob job(std::vector<std::uint8_t>& dst) {
    ImageJob j{};
    j.pixelType = PixRGB8;
    j.srcPixels = image().data();
    j.srcStride = kW * 3;
    j.dstPixels = dst.data();
    j.dstStride = kW * 3;
    j.width = kW;
    j.height = kH;
    return j;
}

void setRate(benchmark::State& state) {
    // The count is megapixels times iterations; kIsRate divides it by the elapsed time and kInvert
    // takes the reciprocal, giving seconds per megapixel. E.g. 2 iterations of 12 MP in 3.0 s give
    // 8 MP/s, shown as 0.125.
    state.counters["s_per_MP"] = benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The editor's mapping of its defaults with Reduce Artifacts 0.5; `noise`
// sets Luma Noise and Color Noise to 1.
int enhance(const ImageJob& j, bool noise) {
    // With noise both are 0.1, so the call receives 0.1 for the larger of the two and 0.05 twice
    // for the halves of colour; without it all of these are 0.
    const float luma = noise ? 0.1f : 0.0f, colour = noise ? 0.1f : 0.0f;
    return klEnhJpegRGB(&j, 0.5f, 1, luma, 0.5f, 1.0f, 0.8f, 2.0f, luma > colour ? luma : colour,
                        colour * 0.5f, colour * 0.5f, 0.6f, 0.5f, float(0.05 * double(0.05f)), 1.0f, 0.0f);
}

void BM_EnhanceDefaults(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    std::vector<std::uint8_t> dst(image().size());
    const ImageJob j = job(dst);
    // range(1) nonzero picks the noise variant; DoNotOptimize on the result keeps the call from
    // being dropped.
    for (auto _ : state) benchmark::DoNotOptimize(enhance(j, state.range(1) != 0));
    setRate(state);
}

// The re-compression stage alone, over the tiles klEnhJpegRGB uses.
void BM_RecompressOnlyTiles(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    std::vector<std::uint8_t> dst(image().size());
    kl::RecompressSettings s;
    s.subsampling = 1;
    s.quality = 55;
    // The workspace is made once, outside the timed loop, and reused by every tile of every
    // iteration.
    kl::RecompressWorkspacePtr workspace = kl::makeRecompressWorkspace();
    for (auto _ : state) {
        // A fresh TileProcessor covers the whole image in 256 x 256 tiles each iteration; nextTile
        // returns null when the tiles run out, which ends the loop, and each tile is committed
        // before the next is asked for.
        kl::TileProcessor tp;
        tp.setup(PixRGB8, image().data(), kW * 3, dst.data(), kW * 3, kW, kH, 256, 256, 0.078125f, nullptr,
                 nullptr, nullptr);
        while (kl::GIMG<float>* const* planes = tp.nextTile()) {
            kl::shiftedRecompress(s, planes, workspace.get());
            tp.commitTile();
        }
        tp.release();
    }
    setRate(state);
}

}  // namespace

// Args are {threads, noise}; two fixed iterations of wall time, since the work runs on several
// threads.
BENCHMARK(BM_EnhanceDefaults)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RecompressOnlyTiles)->Arg(1)->Arg(2)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
