#include "stages/recompress.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "jpeg/jpegdirect.h"
#include "prim/prim_geometry.h"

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
    return s.codec == RecompressCodec::Libjpeg || engineSwitches().libjpegCodec;
}

// Per-thread sums of the passes, one plane per channel: every pass adds whole
// 8-bit values (64 x 255 fits 16 bits), so the total is exact and does not
// depend on the order of the passes.
struct Sums {
    std::vector<std::uint16_t> plane[3];
    std::uint16_t* rows[3] = {nullptr, nullptr, nullptr};
    int passes = 0;
    void reset(int w, int h) {
        for (int c = 0; c < 3; ++c) {
            plane[c].assign(std::size_t(w) * h, 0);
            rows[c] = plane[c].data();
        }
        passes = 0;
    }
};

// One pass through libjpeg-turbo: fill the canvas, code it, add the window.
class LibjpegPasses {
public:
    LibjpegPasses(const IMG3<std::uint8_t>& source, const RecompressSettings& s)
        : source_(source), sampling_(subsamplingFromCode(s.subsampling)), ycc_(s.storeYCbCr != 0),
          quality_(s.quality) {}
    LibjpegPasses(const LibjpegPasses&) = delete;
    LibjpegPasses& operator=(const LibjpegPasses&) = delete;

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

struct PerThread {
    Sums sums;
    jpegdirect::TileCoder::Scratch scratch;
};

}  // namespace

struct RecompressWorkspace {
    std::unique_ptr<IMG3<std::uint8_t>> source;  // kept while tiles keep their size
    jpegdirect::TileCoder coder;
    std::vector<std::unique_ptr<PerThread>> threads;
};

void RecompressWorkspaceDeleter::operator()(RecompressWorkspace* w) const { delete w; }

RecompressWorkspacePtr makeRecompressWorkspace() { return RecompressWorkspacePtr(new RecompressWorkspace); }

int shiftedRecompress(const RecompressSettings& settings, GIMG<float>* const planes[3],
                      RecompressWorkspace* workspace) {
    RecompressWorkspacePtr own;
    if (!workspace) {
        own = makeRecompressWorkspace();
        workspace = own.get();
    }
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;

    const std::vector<int> offsets = gridOffsets(settings.shiftStep);
    const int count = static_cast<int>(offsets.size());
    std::vector<int> rows;  // the offsets as canvas positions of the tile
    for (int d : offsets) rows.push_back(d + 4);
    const bool useLibjpeg = libjpegRequested(settings);

    // libjpeg-turbo codes an 8-bit interleaved source; the direct path takes
    // the planes as they are.
    if (useLibjpeg) {
        if (!workspace->source || workspace->source->width != w || workspace->source->height != h) {
            workspace->source.reset();
            workspace->source = std::make_unique<IMG3<std::uint8_t>>(w, h);
        }
        IMG3<std::uint8_t>& source = *workspace->source;
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y) {
            std::uint8_t* d = source.roiRow(y);
            const float* p[3] = {planes[0]->roiRow(y), planes[1]->roiRow(y), planes[2]->roiRow(y)};
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) d[3 * x + c] = static_cast<std::uint8_t>(jpegdirect::codedByte(p[c][x]));
        }
    }

    const int threads = std::max(1, std::min(omp_get_max_threads(), count));
    try {
        // Work that does not depend on the offset, done once for the direct path.
        if (!useLibjpeg) {
            const jpegdirect::FloatTile tile{{planes[0]->roiRow(0), planes[1]->roiRow(0), planes[2]->roiRow(0)},
                                             planes[0]->step};
            workspace->coder.prepare(tile, w, h, settings.quality, settings.storeYCbCr != 0,
                                     subsamplingFromCode(settings.subsampling),
                                     jpegdirect::bestKernels(settings.widestKernels));
        }
        while (int(workspace->threads.size()) < threads)
            workspace->threads.push_back(std::make_unique<PerThread>());
    } catch (const std::bad_alloc&) {
        throw kNoImageMemory;
    }
    const jpegdirect::TileCoder& coder = workspace->coder;
    int error = 0;
    int team = threads;  // the threads that run, which OpenMP may make fewer

#pragma omp parallel num_threads(threads)
    {
        // Every thread must reach the worksharing loop, so allocation
        // failures are noted here and raised after the parallel region.
        PerThread& mine = *workspace->threads[omp_get_thread_num()];
        int failed = 0;
        try {
            mine.sums.reset(w, h);
        } catch (...) {
            failed = kNoImageMemory;
        }
#pragma omp single nowait
        team = omp_get_num_threads();
        std::unique_ptr<LibjpegPasses> viaLibjpeg;
        if (useLibjpeg && !failed) {
            try {
                viaLibjpeg = std::make_unique<LibjpegPasses>(*workspace->source, settings);
                failed = viaLibjpeg->prepare();
            } catch (...) {
                failed = kNoImageMemory;
            }
        }

        // Split over the horizontal offsets: the direct path does the row
        // pass of the forward DCT once for all vertical ones. Handed out one
        // at a time, so a thread held up elsewhere does not hold up the
        // stage; the sums are exact whatever thread adds a pass.
#pragma omp for schedule(dynamic, 1)
        for (int ix = 0; ix < count; ++ix) {
            if (failed) continue;
            try {
                if (viaLibjpeg) {
                    for (int dy : offsets) viaLibjpeg->add(offsets[ix] + 4, dy + 4, mine.sums);
                } else {
                    coder.addPasses(offsets[ix] + 4, rows.data(), count, mine.sums.rows, w, mine.scratch);
                }
                mine.sums.passes += count;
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
    for (int t = 0; t < team; ++t) n += workspace->threads[t]->sums.passes;
    const float scale = 1.0f / (static_cast<float>(n) * 255.5f);
#pragma omp parallel for collapse(2) schedule(static)
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            float* out = planes[c]->roiRow(y);
            // At most 64 passes of 255 in all threads together: the total
            // fits the first thread's 16-bit sums.
            const std::size_t base = std::size_t(y) * w;
            std::uint16_t* total = workspace->threads[0]->sums.plane[c].data() + base;
            for (int t = 1; t < team; ++t) {
                const std::uint16_t* more = workspace->threads[t]->sums.plane[c].data() + base;
                for (int x = 0; x < w; ++x) total[x] = static_cast<std::uint16_t>(total[x] + more[x]);
            }
            for (int x = 0; x < w; ++x) out[x] = static_cast<float>(total[x]) * scale;
        }
    return n;
}

std::uint8_t recompressQuality(float reduce) {
    const double q = (1.0 - double(reduce)) * 90.0 + 10.0 + 0.49;
    return static_cast<std::uint8_t>(static_cast<int>(q));
}

RecompressStage::RecompressStage(float reduce, int subsampling, bool storeYCbCr) : active_(reduce >= kMinReduce) {
    settings_.subsampling = subsampling;
    settings_.shiftStep = 1;
    settings_.quality = recompressQuality(reduce);
    settings_.storeYCbCr = storeYCbCr ? 1 : 0;
}

void RecompressStage::run(TilePlanes planes, TileOrigin) { shiftedRecompress(settings_, planes, workspace_.get()); }

}  // namespace kl
