// One preview of a 1000 x 700 region at 100 % of a 12-megapixel image, as
// the editor computes it after a slider change: the region's tiles on the
// whole image's grid (klEnhJpegRGBRegion), with the editor's defaults and
// Reduce Artifacts 0.5, on 1 and 2 threads; and the same preview with the
// high-fidelity method (the editor's default), tables of quality 30.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "klimosvel40.h"
#include "photo.h"

namespace {

constexpr int kW = 4000, kH = 3000, kRegionW = 1000, kRegionH = 700;

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> img = [] {
        const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
        std::vector<std::uint8_t> v(std::size_t(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c)
                    v[(std::size_t(y) * kW + x) * 3 + c] =
                        photo ? photo.rgb[(std::size_t(y % photo.height) * photo.width + x % photo.width) * 3 + c]
                              : std::uint8_t((x * 7 + y * 13 + c * 50) & 255);
        return v;
    }();
    return img;
}

// The region entries read the whole image and write only the region.
ImageJob wholeImage() {
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = image().data();
    job.srcStride = kW * 3;
    job.width = kW;
    job.height = kH;
    return job;
}

void BM_Preview1000x700(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    const ImageJob job = wholeImage();
    std::vector<std::uint8_t> region(std::size_t(kRegionW) * kRegionH * 3);
    for (auto _ : state) {
        // The view's region, somewhere in the middle, as after a pan.
        benchmark::DoNotOptimize(klEnhJpegRGBRegion(&job, 1517, 1203, kRegionW, kRegionH, region.data(), kRegionW * 3,
                                                    0.5f, 1, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f, 0.0f, 0.0f, 0.6f,
                                                    0.5f, 0.0025f, 1.0f, 0.0f));
    }
}
BENCHMARK(BM_Preview1000x700)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PreviewFidelity1000x700(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    const ImageJob job = wholeImage();
    const KlFidelitySettings f{30, 0, 0, 2, 1.0f, nullptr, nullptr, KL_FIDELITY_DEFAULT};
    std::vector<std::uint8_t> region(std::size_t(kRegionW) * kRegionH * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(klEnhFidelityRGBRegion(&job, 1517, 1203, kRegionW, kRegionH, region.data(),
                                                        kRegionW * 3, &f, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f,
                                                        0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f));
    }
}
BENCHMARK(BM_PreviewFidelity1000x700)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
