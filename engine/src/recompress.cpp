#include "recompress.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "jpegcodec.h"
#include "prim.h"

namespace kl {

namespace {

// Offsets -4, -4 + step, ... up to 3.
std::vector<int> gridOffsets(int step) {
    std::vector<int> v;
    for (int d = -4; d < 4; d += std::max(step, 1)) v.push_back(d);
    return v;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

int shiftedRecompress(const RecompressSettings& settings, GIMG<float>* const planes[3]) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    const prim::Size roi{w, h};

    // The 8-bit source: planes scaled by 255.5 and truncated, so 1.0 -> 255.
    IMG3<std::uint8_t> source(w, h);
    {
        GIMG<std::uint8_t> channel(w, h);
        for (int c = 0; c < 3; ++c) {
            GIMG<float>& p = *planes[c];
            prim::mulC<float>(p.origin, p.step, 255.5f, p.origin, p.step, roi);
            prim::convert<float, std::uint8_t>(p.origin, p.step, channel.origin, channel.step, roi,
                                               prim::Round::Zero);
            prim::copyC1C3<std::uint8_t>(channel.origin, channel.step, source.origin + c,
                                         source.step, roi);
        }
    }

    const std::vector<int> offsets = gridOffsets(settings.shiftStep);
    const int count = static_cast<int>(offsets.size());
    const Subsampling sampling = subsamplingFromCode(settings.subsampling);
    const bool ycc = settings.storeYCbCr != 0;
    const int quality = settings.quality;
    const int cw = w + 8, ch = h + 8;
    const std::int64_t samples = std::int64_t(w) * 3;

    // Every pass adds whole 8-bit values, so each thread sums exactly in
    // integers (64 x 255 fits 16 bits) and the total does not depend on the
    // order of passes.
    const int threads = std::max(1, std::min(omp_get_max_threads(), count));
    std::vector<std::vector<std::uint16_t>> sums(threads);
    for (auto& s : sums) s.assign(std::size_t(samples) * h, 0);
    std::vector<int> passes(threads, 0);
    int error = 0;

#pragma omp parallel num_threads(threads)
    {
        // Every thread must reach the worksharing loop, so allocation
        // failures are noted here and raised after the parallel region.
        const int t = omp_get_thread_num();
        int failed = 0;
        std::unique_ptr<IMG3<std::uint8_t>> canvas;
        try {
            canvas = std::make_unique<IMG3<std::uint8_t>>(cw, ch);
        } catch (int code) {
            failed = code;
        } catch (...) {
            failed = kNoImageMemory;
        }
        const std::size_t streamBytes = canvas ? std::size_t(canvas->step) * ch + 256 : 0;
        std::unique_ptr<std::uint8_t, FreeDeleter> stream(
            canvas ? static_cast<std::uint8_t*>(std::malloc(streamBytes)) : nullptr);
        if (!failed && !stream) failed = kNoStreamMemory;
        std::uint16_t* sum = sums[t].data();

#pragma omp for schedule(static)
        for (int iy = 0; iy < count; ++iy) {
            if (failed) continue;
            const int dy = offsets[iy];
            for (int dx : offsets) {
                prim::copyReplicateBorder<std::uint8_t, 3>(source.origin, source.step, roi,
                                                           canvas->origin, canvas->step, {cw, ch},
                                                           dy + 4, dx + 4);
                // A failed round trip leaves the canvas as the codec left it;
                // the pass is averaged in all the same.
                jpegRoundTrip(canvas->origin, canvas->step, cw, ch, stream.get(), streamBytes, ycc,
                              sampling, quality);
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* r = canvas->row(y + dy + 4) + 3 * (dx + 4);
                    std::uint16_t* s = sum + y * samples;
                    for (std::int64_t i = 0; i < samples; ++i)
                        s[i] = static_cast<std::uint16_t>(s[i] + r[i]);
                }
                ++passes[t];
            }
        }
        if (failed) {
#pragma omp critical(kl_recompress_error)
            error = failed;
        }
    }
    if (error) throw error;

    int n = 0;
    for (int p : passes) n += p;
    const float scale = 1.0f / (static_cast<float>(n) * 255.5f);
    for (int y = 0; y < h; ++y) {
        float* out[3] = {planes[0]->roiRow(y), planes[1]->roiRow(y), planes[2]->roiRow(y)};
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint32_t total = 0;
                const std::size_t i = std::size_t(y) * samples + 3 * x + c;
                for (const auto& s : sums) total += s[i];
                out[c][x] = static_cast<float>(total) * scale;
            }
    }
    return n;
}

}  // namespace kl
