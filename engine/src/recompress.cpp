#include "recompress.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "jpegcodec.h"
#include "jpegdirect.h"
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

bool libjpegRequested(const RecompressSettings& s) {
    if (s.codec == RecompressCodec::Libjpeg) return true;
    const char* env = std::getenv("KL_JPEG_CODEC");
    return env && std::strcmp(env, "libjpeg") == 0;
}

// Per-thread sums of the passes, one plane per channel: every pass adds whole
// 8-bit values (64 x 255 fits 16 bits), so the total is exact and does not
// depend on the order of the passes.
struct Sums {
    std::vector<std::uint16_t> plane[3];
    std::uint16_t* rows[3];
    int passes = 0;
    Sums(int w, int h) {
        for (int c = 0; c < 3; ++c) {
            plane[c].assign(std::size_t(w) * h, 0);
            rows[c] = plane[c].data();
        }
    }
};

// One pass through libjpeg-turbo: fill the canvas, code it, add the window.
class LibjpegPasses {
public:
    LibjpegPasses(const IMG3<std::uint8_t>& source, const RecompressSettings& s)
        : source_(source), sampling_(subsamplingFromCode(s.subsampling)), ycc_(s.storeYCbCr != 0),
          quality_(s.quality) {}

    // Allocates the thread's canvas and stream buffer; 0, or the error code.
    int prepare() noexcept {
        const int cw = source_.roiWidth + 8, ch = source_.roiHeight + 8;
        try {
            canvas_ = std::make_unique<IMG3<std::uint8_t>>(cw, ch);
        } catch (int code) {
            return code;
        } catch (...) {
            return kNoImageMemory;
        }
        streamBytes_ = std::size_t(canvas_->step) * ch + 256;
        stream_.reset(static_cast<std::uint8_t*>(std::malloc(streamBytes_)));
        return stream_ ? 0 : kNoStreamMemory;
    }

    void add(int ox, int oy, Sums& sums) {
        const int w = source_.roiWidth, h = source_.roiHeight, cw = w + 8, ch = h + 8;
        prim::copyReplicateBorder<std::uint8_t, 3>(source_.origin, source_.step, {w, h},
                                                   canvas_->origin, canvas_->step, {cw, ch}, oy, ox);
        // A failed round trip leaves the canvas as the codec left it; the
        // pass is averaged in all the same.
        jpegRoundTrip(canvas_->origin, canvas_->step, cw, ch, stream_.get(), streamBytes_, ycc_,
                      sampling_, quality_);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* r = canvas_->row(y + oy) + 3 * ox;
            std::uint16_t* s[3] = {sums.rows[0] + std::size_t(y) * w, sums.rows[1] + std::size_t(y) * w,
                                   sums.rows[2] + std::size_t(y) * w};
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) s[c][x] = static_cast<std::uint16_t>(s[c][x] + r[3 * x + c]);
        }
    }

private:
    const IMG3<std::uint8_t>& source_;
    Subsampling sampling_;
    bool ycc_;
    int quality_;
    std::unique_ptr<IMG3<std::uint8_t>> canvas_;
    std::unique_ptr<std::uint8_t, FreeDeleter> stream_;
    std::size_t streamBytes_ = 0;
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
    const bool useLibjpeg = libjpegRequested(settings);

    // Work that does not depend on the offset, done once for the direct path.
    std::unique_ptr<jpegdirect::TileCoder> coder;
    if (!useLibjpeg) {
        try {
            coder = std::make_unique<jpegdirect::TileCoder>(
                source.origin, source.step, w, h, settings.quality, settings.storeYCbCr != 0,
                subsamplingFromCode(settings.subsampling), jpegdirect::bestKernels());
        } catch (const std::bad_alloc&) {
            throw kNoImageMemory;
        }
    }

    const int threads = std::max(1, std::min(omp_get_max_threads(), count));
    std::vector<std::unique_ptr<Sums>> sums(threads);
    try {
        for (auto& s : sums) s = std::make_unique<Sums>(w, h);
    } catch (const std::bad_alloc&) {
        throw kNoImageMemory;
    }
    int error = 0;

#pragma omp parallel num_threads(threads)
    {
        // Every thread must reach the worksharing loop, so allocation
        // failures are noted here and raised after the parallel region.
        Sums& mine = *sums[omp_get_thread_num()];
        int failed = 0;
        std::unique_ptr<LibjpegPasses> viaLibjpeg;
        jpegdirect::TileCoder::Scratch scratch;
        if (useLibjpeg) {
            viaLibjpeg = std::make_unique<LibjpegPasses>(source, settings);
            failed = viaLibjpeg->prepare();
        }

#pragma omp for schedule(static)
        for (int iy = 0; iy < count; ++iy) {
            if (failed) continue;
            try {
                for (int dx : offsets) {
                    if (viaLibjpeg)
                        viaLibjpeg->add(dx + 4, offsets[iy] + 4, mine);
                    else
                        coder->addPass(dx + 4, offsets[iy] + 4, mine.rows, w, scratch);
                    ++mine.passes;
                }
            } catch (...) {
                failed = kNoImageMemory;
            }
        }
        if (failed) {
#pragma omp critical(kl_recompress_error)
            error = failed;
        }
    }
    if (error) throw error;

    int n = 0;
    for (const auto& s : sums) n += s->passes;
    const float scale = 1.0f / (static_cast<float>(n) * 255.5f);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            float* out = planes[c]->roiRow(y);
            const std::size_t base = std::size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                std::uint32_t total = 0;
                for (const auto& s : sums) total += s->plane[c][base + x];
                out[x] = static_cast<float>(total) * scale;
            }
        }
    return n;
}

}  // namespace kl
