// The wavelet stage on one 256 x 256 tile (Y, C1, C2, five levels) as the
// pipeline runs it — create, prepare, run, release — and the bare transform
// of one plane (forward and inverse) it is built on.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "stages/dtcwt.h"
#include "prim/image.h"
#include "photo.h"
#include "stages/wavelet.h"

namespace {

constexpr int kTile = 256;
constexpr int kLevels = 5;

// Y, C1, C2 of a photograph crop; seeded texture and noise without it.
struct TilePlanes {
    std::vector<float> v[3];
    TilePlanes() {
        const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
        std::mt19937 rng(5u);
        for (auto& p : v) p.resize(std::size_t(kTile) * kTile);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                float rgb[3];
                for (int c = 0; c < 3; ++c) {
                    if (photo && photo.width >= kTile && photo.height >= kTile) {
                        const int px = x + (photo.width - kTile) / 2, py = y + (photo.height - kTile) / 2;
                        rgb[c] = photo.rgb[(std::size_t(py) * photo.width + px) * 3 + c] / 255.0f;
                    } else {
                        rgb[c] = float((x * 13 + y * 7 + c * 50 + (x * y) % 23) & 255) / 255.0f +
                                 float(rng() % 1000) * 2e-5f;
                    }
                }
                const std::size_t i = std::size_t(y) * kTile + x;
                v[0][i] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
                v[1][i] = -0.1306f * rgb[0] - 0.2564f * rgb[1] + 0.3871f * rgb[2];
                v[2][i] = 0.3729f * rgb[0] - 0.3122f * rgb[1] - 0.0606f * rgb[2];
            }
    }
    void copyInto(kl::GIMG<float>& img, int k) const {
        for (int y = 0; y < kTile; ++y)
            std::copy_n(v[k].data() + std::size_t(y) * kTile, kTile, img.row(y));
    }
};

// What the editor passes for "Luma Noise" and "Color Noise" at 0.5.
kl::WaveletSettings editorSettings() {
    kl::WaveletSettings s;
    s.lumaStrength = 0.05f;
    s.guideStrength = 0.05f;
    s.chromaStrengthA = s.chromaStrengthB = 0.025f;
    s.lumaFloor = s.chromaFloor = 0.2f;
    return s;
}

void BM_WaveletTile(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    const TilePlanes src;
    std::unique_ptr<kl::GIMG<float>> p[3];
    kl::GIMG<float>* planes[3];
    for (int k = 0; k < 3; ++k) {
        p[k] = std::make_unique<kl::GIMG<float>>(kTile, kTile);
        planes[k] = p[k].get();
    }
    const kl::WaveletSettings s = editorSettings();
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 3; ++k) src.copyInto(*p[k], k);
        state.ResumeTiming();
        // A fresh denoiser each time: the bands' allocation is part of the cost.
        kl::WaveletDenoiser denoiser;
        if (denoiser.prepare(kTile, kTile, kLevels) == kl::WaveletDenoiser::kOk)
            benchmark::DoNotOptimize(denoiser.run(*planes[0], *planes[1], *planes[2], s));
    }
    state.counters["ns_per_px"] = benchmark::Counter(double(kTile) * kTile * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Forward and inverse of one plane with the bands already allocated.
void BM_DualTreeRoundTrip(benchmark::State& state) {
    const TilePlanes src;
    kl::GIMG<float> plane(kTile, kTile);
    src.copyInto(plane, 0);
    kl::DualTreeTransform t(kTile, kTile, kLevels);
    for (auto _ : state) {
        t.load(plane.row(0), plane.step);
        for (int r = 0; r < 2; ++r) t.analyseRowTree(r);
        t.combineTrees();
        t.combineTrees();
        for (int r = 0; r < 2; ++r) t.synthesiseRowTree(r);
        t.store(plane.row(0), plane.step);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_px"] = benchmark::Counter(double(kTile) * kTile * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_WaveletTile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DualTreeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
