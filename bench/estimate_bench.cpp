// The JPEG quality estimate from pixels on one thread: a 2-megapixel 8-bit
// image (the shared photographs tiled, 1536 x 1024) after a JPEG round trip
// at quality 30, and the uncompressed image, where every candidate phase is
// tried in vain.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "klimosvel40.h"
#include "photo.h"

namespace {

// Twice 768 by twice 512: a 2 x 2 grid of 768 x 512 tiles, about 1.57 megapixels.
constexpr int kW = 1536, kH = 1024;

// A quality of 0 or below skips the round trip and leaves the tiles uncompressed.
std::vector<std::uint8_t> mosaic(int quality) {
    std::vector<std::uint8_t> v(std::size_t(kW) * kH * 3);
    const char* names[4] = {"kodim03.png", "kodim05.png", "kodim15.png", "kodim23.png"};
    for (int i = 0; i < 4; ++i) {
        const kltest::Photo p = kltest::loadPhoto(names[i]);
        const int ox = (i % 2) * 768, oy = (i / 2) * 512;
        // x runs over the 768 * 3 bytes of a tile row; the source wraps with y % height and x %
        // (width * 3), so a smaller photo repeats, and a missing one gives the byte pattern.
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 768 * 3; ++x)
                v[(std::size_t(oy + y) * kW) * 3 + ox * 3 + x] =
                    p ? p.rgb[(std::size_t(y % p.height) * p.width) * 3 + x % (p.width * 3)]
                      : std::uint8_t((x * 7 + y * 13) & 255);
    }
    if (quality > 0) {
        std::vector<std::uint8_t> stream(v.size() + 4096);
        kl::jpegRoundTrip(v.data(), kW * 3, kW, kH, stream.data(), stream.size(), true,
                          kl::Subsampling::H2V2, quality);
    }
    return v;
}

void estimate(benchmark::State& state, int quality) {
    const std::vector<std::uint8_t> img = mosaic(quality);
    const PSImage ps{PixRGB8, const_cast<std::uint8_t*>(img.data()), kW * 3, kW, kH, 1};
    KlJpegEstimate e{};
    for (auto _ : state) {
        klEstimateJpeg(&ps, nullptr, &e);
        benchmark::DoNotOptimize(e);
    }
    // Reports the quality found by the last iteration's estimate.
    state.counters["quality"] = e.quality;
    // The count is megapixels / 1000 per iteration; as an inverted rate it reads as milliseconds
    // per megapixel. E.g. 100 iterations in 1 s give 0.157 per second, shown as 6.37.
    state.counters["ms_per_MP"] = benchmark::Counter(double(kW) * kH / 1e9 * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EstimateQuality30(benchmark::State& state) { estimate(state, 30); }
void BM_EstimateUncompressed(benchmark::State& state) { estimate(state, 0); }

}  // namespace

BENCHMARK(BM_EstimateQuality30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateUncompressed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
