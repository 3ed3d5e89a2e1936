// Display conversion of a 12-megapixel 8-bit image (4000 x 3000), plain and
// through an ICC conversion from sRGB to a linear-gamma display profile.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "klimosvel40.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Host pixels with a padded stride, a display buffer of 4 bytes per pixel, and the two ICC
// profiles kept as serialised bytes.
struct Fixture {
    std::vector<std::uint8_t> host, display, srgb, linear;
    PSImage desc{};
    int dstStride = kWidth * 4;

    Fixture() {
        // 12000 bytes a row is already a multiple of 16, so the stride becomes 12016: rounded down
        // to 16 and then 16 more.
        const int stride = (kWidth * 3) / 16 * 16 + 16;
        host.resize(std::size_t(stride) * kHeight);
        // Every byte, padding included, gets bits 24 to 31 of its index times a fixed odd
        // multiplier, giving varied values that stay the same from run to run.
        for (std::size_t i = 0; i < host.size(); ++i) host[i] = std::uint8_t(i * 2654435761u >> 24);
        display.resize(std::size_t(dstStride) * kHeight);
        desc = PSImage{PixRGB8, host.data(), stride, kWidth, kHeight, 1};
        srgb = save(cmsCreate_sRGBProfile());
        cmsCIExyY white;
        // A D65-like white from 6504 K, the listed primaries, and a gamma of 1.0 shared by all
        // three channels; the profile keeps its own copy of the curve, so g is freed after.
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {g, g, g};
        linear = save(cmsCreateRGBProfile(&white, &primaries, curves));
        cmsFreeToneCurve(g);
    }
    // The first call with a null buffer only reports the size, and the second writes the bytes;
    // the profile is closed here, so callers pass profiles they no longer need.
    static std::vector<std::uint8_t> save(cmsHPROFILE p) {
        cmsUInt32Number n = 0;
        cmsSaveProfileToMem(p, nullptr, &n);
        std::vector<std::uint8_t> b(n);
        cmsSaveProfileToMem(p, b.data(), &n);
        cmsCloseProfile(p);
        return b;
    }
};

Fixture& fixture() {
    // Built once on first use, so the 12-megapixel fill and the profiles are not part of either
    // benchmark's timing.
    static Fixture f;
    return f;
}

void BM_PSImage2QImage(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(PSImage2QImage(&f.desc, f.display.data(), f.dstStride, kWidth, kHeight, 1.0f));
    // Items are pixels, so the report shows pixels per second.
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void BM_PSImageICC2QImage(benchmark::State& state) {
    Fixture& f = fixture();
    const IccProfiles icc{f.srgb.data(), int(f.srgb.size()), f.linear.data(), int(f.linear.size())};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            PSImageICC2QImage(&icc, &f.desc, f.display.data(), f.dstStride, kWidth, kHeight, 1.0f));
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

}  // namespace

BENCHMARK(BM_PSImage2QImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PSImageICC2QImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
