// The engine's C boundary: each export is one try block whose catch ladder
// maps every exception to the export's documented failure result.
#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>

#include "pipeline/enhance.h"
#include "api/estimate_export.h"
#include "jpeg/estimate.h"
#include "stages/fidelity.h"
#include "display/hostconv.h"
#include "jpeg/jpegdirect.h"
#include "prim/image.h"
#include "klimosvel40.h"
#include "display/previewlevels.h"
#include "prim/prim.h"
#include "pipeline/switches.h"
#include "pipeline/stagecache.h"

// The caller's handle of a stage cache.
struct KlStageCache {
    // The budget reaches StageCache unchanged. klStageCacheNew rejects negative budgets before
    // constructing.
    explicit KlStageCache(std::int64_t budget) : cache(budget) {}
    kl::StageCache cache;
};

namespace {

// Runs once when the library is loaded: fixes the primitives' code path,
// then flush-to-zero and denormals-are-zero for the loading thread.
__attribute__((constructor)) void klOnLoad() {
    kl::prim::initDispatch();
    kl::engineSwitches();
    // Flush-to-zero and denormals-are-zero are per-thread floating-point modes, so these two calls
    // affect only the thread that loads the library.
    kl::prim::setFlushToZero(true);
    kl::prim::setDenormalsAreZero(true);
}

// Runs f and turns any exception into onFailure, so nothing escapes the noexcept C entries. Each
// handler returns the same value, so the order of the ladder never changes the result.
template <class F>
int32_t guarded(int32_t onFailure, F&& f) noexcept {
    try {
        return f();
    } catch (const kl::BException&) {
        return onFailure;
    } catch (const std::bad_alloc&) {
        return onFailure;
    } catch (int) {
        return onFailure;
    } catch (...) {
        return onFailure;
    }
}

// The ranges of the public header: what the editor's parameters produce.
struct Range {
    // Inclusive bounds handed to std::clamp, which requires lo not to exceed hi.
    float lo, hi;
};
constexpr Range kReduce{0.0f, 1.0f};
constexpr Range kNoise{0.0f, 0.1f};        // lumaNoise, colorGuide
constexpr Range kChromaNoise{0.0f, 0.05f};  // chromaNoiseA, chromaNoiseB
constexpr Range kShape{0.0f, 2.0f};
constexpr Range kSharpen{1.0f, 4.0f};
constexpr Range kSharpRadius{0.5f, 2.0f};
constexpr Range kEdgeGain{0.0f, 4.0f};
constexpr Range kEdgeRadius{0.5f, 2.5f};
constexpr Range kEdgeThreshold{0.0f, 0.05f};
constexpr Range kSaturation{1.0f, 2.0f};
constexpr Range kGrain{0.0f, 1.0f};
constexpr Range kLevel{0.0f, 255.0f};
// For example, a scale of 2048 becomes 1024, and 1e-6 becomes 1/1024.
constexpr Range kScale{1.0f / 1024.0f, 1024.0f};
// chromaSampling is clamped to 0..2. In fidelityOf, 0 gives chroma factors 1x1, 1 gives 2x1, and 2
// gives 2x2.
constexpr int kChromaSamplingMax = 2;
constexpr Range kStrength{0.0f, 4.0f};

// False when any value is not finite; otherwise clamps each into its range.
bool clampArgs(std::initializer_list<std::pair<float*, Range>> args) {
    // All values are checked before any is written, so a false return leaves every argument
    // untouched. For example, a NaN in any slot fails, sharpen 5 becomes 4, and sharpen 0.5
    // becomes 1.
    for (const auto& a : args)
        if (!std::isfinite(*a.first)) return false;
    for (const auto& a : args) *a.first = std::clamp(*a.first, a.second.lo, a.second.hi);
    return true;
}

// The window of a region entry; false for a region that is no region.
bool regionWindow(int32_t x, int32_t y, int32_t width, int32_t height, void* region, int32_t regionStride,
                  kl::TileWindow* window) {
    // Rejects a null region, an empty size, a negative origin, and any origin whose end would
    // overflow int32. For example, x = INT32_MAX - 10 with width 20 fails. regionStride is passed
    // on unchecked.
    if (!region || width <= 0 || height <= 0 || x < 0 || y < 0 || x > INT32_MAX - width ||
        y > INT32_MAX - height)
        return false;
    *window = kl::TileWindow{x, y, x + width, y + height, region, regionStride};
    return true;
}

// The arguments of both methods' entries, checked and clamped into their
// ranges: the one place they become the engine's settings. Empty when one is
// not finite.
std::optional<kl::EnhanceSettings> settingsOf(float reduce, int32_t chromaSampling, float lumaNoise, float lumaShape,
                                              float sharpen, float sharpRadius, float edgeGain, float colorGuide,
                                              float chromaNoiseA, float chromaNoiseB, float chromaShape,
                                              float edgeRadius, float edgeThreshold, float saturation, float grain) {
    // The brace list is positional, so its order must match EnhanceSettings' members.
    // chromaSampling is an integer, so it is clamped here and needs no finiteness check.
    kl::EnhanceSettings s{reduce,        std::clamp(chromaSampling, 0, kChromaSamplingMax),
                          lumaNoise,     lumaShape,    sharpen,     sharpRadius, edgeGain,
                          colorGuide,    chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius,
                          edgeThreshold, saturation,   grain};
    // lumaNoise and colorGuide share kNoise, and both shapes share kShape. Any non-finite value
    // empties the result, which the callers report as a setup failure.
    if (!clampArgs({{&s.reduce, kReduce},
                    {&s.lumaNoise, kNoise},
                    {&s.lumaShape, kShape},
                    {&s.sharpen, kSharpen},
                    {&s.sharpRadius, kSharpRadius},
                    {&s.edgeGain, kEdgeGain},
                    {&s.colorGuide, kNoise},
                    {&s.chromaNoiseA, kChromaNoise},
                    {&s.chromaNoiseB, kChromaNoise},
                    {&s.chromaShape, kShape},
                    {&s.edgeRadius, kEdgeRadius},
                    {&s.edgeThreshold, kEdgeThreshold},
                    {&s.saturation, kSaturation},
                    {&s.grain, kGrain}}))
        return std::nullopt;
    return s;
}

}  // namespace

extern "C" {

namespace {

// window is null for the whole image, and keep is null when no cache is filled. An empty settings
// value comes from a non-finite argument.
int32_t enhance(const ImageJob* job, const kl::TileWindow* window, const std::optional<kl::EnhanceSettings>& s,
                kl::StageCache* keep = nullptr) {
    if (!job || !s) return int32_t(KL_ENH_SETUP_FAILED);
    return kl::enhanceJpegRGB(*job, *s, window, keep);
}

// The restoration's settings from the caller's; false when they cannot be
// used. `components` receives the file's, which `out` points to.
bool fidelityOf(const ImageJob& job, const KlFidelitySettings& in, kl::FidelityComponent (&components)[3],
                kl::FidelitySettings& out) {
    // Strength is clamped to 0..4; a NaN or infinity fails here.
    out.strength = in.strength;
    if (!clampArgs({{&out.strength, kStrength}})) return false;
    // Only the two named levels are accepted, and groups is set only for the best level.
    if (in.level != KL_FIDELITY_DEFAULT && in.level != KL_FIDELITY_BEST) return false;
    out.groups = in.level == KL_FIDELITY_BEST;
    // In the file-coefficient path, in.components must point to three entries.
    if (in.components) {
        const KlJpegComponent* c = in.components;
        const int maxX = std::max({c[0].samplingX, c[1].samplingX, c[2].samplingX});
        const int maxY = std::max({c[0].samplingY, c[1].samplingY, c[2].samplingY});
        for (int k = 0; k < 3; ++k) {
            // Each factor must divide the largest one. Factors 2, 1, 1 pass; 3, 2, 2 fail because
            // 3 % 2 is not 0.
            if (!c[k].coefficients || c[k].blocksWide <= 0 || c[k].blocksHigh <= 0 || c[k].samplingX < 1 ||
                c[k].samplingY < 1 || maxX % c[k].samplingX || maxY % c[k].samplingY)
                return false;
            // The blocks cover the image at the component's resolution (in
            // 64 bits: a caller's factors may be anything).
            const std::int64_t spanX = 8 * std::int64_t(maxX), spanY = 8 * std::int64_t(maxY);
            // Rounds up. For a width of 1000 with maxX 2, luma (factor 2) needs (2000+15)/16 = 125
            // blocks and chroma (factor 1) needs (1000+15)/16 = 63.
            const std::int64_t needX = (std::int64_t(job.width) * c[k].samplingX + spanX - 1) / spanX;
            const std::int64_t needY = (std::int64_t(job.height) * c[k].samplingY + spanY - 1) / spanY;
            if (c[k].blocksWide < needX || c[k].blocksHigh < needY) return false;
            for (int i = 0; i < 64; ++i)
                if (c[k].table[i] == 0) return false;
            // Only the coefficient pointer is stored; the data stays the caller's. out.file later
            // points into this array, so the array must outlive out.
            components[k].coefficients = c[k].coefficients;
            components[k].blocksWide = c[k].blocksWide;
            components[k].blocksHigh = c[k].blocksHigh;
            std::copy(c[k].table, c[k].table + 64, components[k].table.begin());
        }
        // The luma at full resolution, both chroma planes alike, at most halved.
        const int sx = c[0].samplingX / c[1].samplingX, sy = c[0].samplingY / c[1].samplingY;
        if (c[0].samplingX != maxX || c[0].samplingY != maxY || c[1].samplingX != c[2].samplingX ||
            c[1].samplingY != c[2].samplingY || sx > 2 || sy > 2)
            return false;
        // The file's own tables, replaced just below when an earlier save is supplied.
        out.luma = components[0].table;
        out.chroma = components[1].table;
        out.chromaX = sx;
        out.chromaY = sy;
        out.file = components;
        // An earlier, harsher save under the file's: its steps set the
        // thresholds, and its bins bound the frequencies it was measured at.
        if (in.tables && in.tables->twice && in.tables->quality > 0) {
            const KlJpegTables& t = *in.tables;
            for (int i = 0; i < 64; ++i)
                if (t.luma[i] == 0 || t.chroma[i] == 0) return false;
            out.twice = true;
            std::copy(t.luma, t.luma + 64, out.luma.begin());
            std::copy(t.chroma, t.chroma + 64, out.chroma.begin());
            for (int i = 0; i < 64; ++i) {
                out.lumaBins[std::size_t(i)] = t.lumaSure[i] >= 50 ? t.luma[i] : 0;
                out.chromaBins[std::size_t(i)] = t.chromaSure[i] >= 50 ? t.chroma[i] : 0;
            }
        }
        return true;
    }
    // Without coefficients, the tables come from in.tables, or from an estimate of the source
    // pixels when none are given and quality is negative.
    KlJpegTables estimated{};
    const KlJpegTables* tables = in.tables;
    if (!tables && in.quality < 0) {
        const PSImage img{job.pixelType, const_cast<void*>(job.srcPixels), job.srcStride, job.width, job.height, 1};
        kl::estimateTablesOf(img, nullptr, &estimated);
        tables = &estimated;
    }
    if (tables) {
        // Quality must lie in 0..100. At 0, the steps and bins are left as set by default, and
        // only the phases and sampling below are taken.
        if (tables->quality < 0 || tables->quality > 100) return false;
        if (tables->quality > 0) {
            for (int i = 0; i < 64; ++i)
                if (tables->luma[i] == 0 || tables->chroma[i] == 0) return false;
            std::copy(tables->luma, tables->luma + 64, out.luma.begin());
            std::copy(tables->chroma, tables->chroma + 64, out.chroma.begin());
            out.lumaBins = kl::pixelBins(tables->luma, tables->lumaSure, false);
            out.chromaBins = kl::pixelBins(tables->chroma, tables->chromaSure, true);
        }
        // Maps any integer into 0..7. For example, -3 gives (-3+8)%8 = 5, and 11 gives 3.
        out.phaseX = ((tables->phaseX % 8) + 8) % 8;
        out.phaseY = ((tables->phaseY % 8) + 8) % 8;
        out.chromaX = std::clamp(tables->chromaX, 1, 2);
        out.chromaY = std::clamp(tables->chromaY, 1, 2);
        // The chroma phase wraps at 8 times its factor. With factor 2, a phase of -1 gives
        // (-1+16)%16 = 15.
        out.chromaPhaseX = ((tables->chromaPhaseX % (8 * out.chromaX)) + 8 * out.chromaX) % (8 * out.chromaX);
        out.chromaPhaseY = ((tables->chromaPhaseY % (8 * out.chromaY)) + 8 * out.chromaY) % (8 * out.chromaY);
        return true;
    }
    // quality is never negative here: a negative quality without tables took the estimated path
    // and returned above.
    const int quality = in.quality;
    if (quality > 100) return false;
    // A quality of 0 leaves out.luma and out.chroma as set by default.
    if (quality > 0) {
        kl::jpegdirect::QuantTable t[2];
        kl::jpegdirect::buildQuantTables(quality, t);
        std::copy(t[0].q, t[0].q + 64, out.luma.begin());
        std::copy(t[1].q, t[1].q + 64, out.chroma.begin());
    }
    out.phaseX = ((in.phaseX % 8) + 8) % 8;
    out.phaseY = ((in.phaseY % 8) + 8) % 8;
    const int sampling = std::clamp(in.chromaSampling, 0, kChromaSamplingMax);
    // Sampling 0 gives 1x1, 1 gives 2x1, and 2 gives 2x2.
    out.chromaX = sampling == 0 ? 1 : 2;
    out.chromaY = sampling == 2 ? 2 : 1;
    // Without tables, the chroma grid shares the luma phase.
    out.chromaPhaseX = out.phaseX;
    out.chromaPhaseY = out.phaseY;
    return true;
}

int32_t enhanceFidelity(const ImageJob* job, const kl::TileWindow* window, const KlFidelitySettings* fidelity,
                        const std::optional<kl::EnhanceSettings>& s, kl::StageCache* keep = nullptr) {
    if (!job || !fidelity || !s) return int32_t(KL_ENH_SETUP_FAILED);
    // components lives on this frame and f.file may point into it, so it stays valid for the whole
    // enhanceFidelityRGB call.
    kl::FidelityComponent components[3];
    kl::FidelitySettings f;
    if (!fidelityOf(*job, *fidelity, components, f)) return int32_t(KL_ENH_SETUP_FAILED);
    return kl::enhanceFidelityRGB(*job, f, *s, window, keep);
}

}  // namespace

// settingsOf runs inside the guarded lambda. A non-finite argument produces an empty optional,
// which enhance reports as KL_ENH_SETUP_FAILED.
KL_ENGINE_API int32_t klEnhJpegRGB(const ImageJob* job, float reduce, int32_t chromaSampling,
                                   float lumaNoise, float lumaShape, float sharpen,
                                   float sharpRadius, float edgeGain, float colorGuide,
                                   float chromaNoiseA, float chromaNoiseB, float chromaShape,
                                   float edgeRadius, float edgeThreshold, float saturation,
                                   float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        return enhance(job, nullptr,
                       settingsOf(reduce, chromaSampling, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                  colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius, edgeThreshold,
                                  saturation, grain));
    });
}

KL_ENGINE_API int32_t klEnhJpegRGBRegion(const ImageJob* job, int32_t x, int32_t y, int32_t width,
                                         int32_t height, void* region, int32_t regionStride,
                                         float reduce, int32_t chromaSampling, float lumaNoise,
                                         float lumaShape, float sharpen, float sharpRadius,
                                         float edgeGain, float colorGuide, float chromaNoiseA,
                                         float chromaNoiseB, float chromaShape, float edgeRadius,
                                         float edgeThreshold, float saturation, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        kl::TileWindow window;
        // The region is checked before the settings are built, and a bad region fails without
        // reading any other argument.
        if (!regionWindow(x, y, width, height, region, regionStride, &window))
            return int32_t(KL_ENH_SETUP_FAILED);
        return enhance(job, &window,
                       settingsOf(reduce, chromaSampling, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                  colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius, edgeThreshold,
                                  saturation, grain));
    });
}

// reduce and chromaSampling are fixed at 0 because the restoration replaces the re-compression.
KL_ENGINE_API int32_t klEnhFidelityRGB(const ImageJob* job, const KlFidelitySettings* fidelity,
                                       float lumaNoise, float lumaShape, float sharpen,
                                       float sharpRadius, float edgeGain, float colorGuide,
                                       float chromaNoiseA, float chromaNoiseB, float chromaShape,
                                       float edgeRadius, float edgeThreshold, float saturation,
                                       float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        // The restoration takes the re-compression's place.
        return enhanceFidelity(job, nullptr, fidelity,
                               settingsOf(0.0f, 0, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                          colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius,
                                          edgeThreshold, saturation, grain));
    });
}

KL_ENGINE_API int32_t klEnhFidelityRGBRegion(const ImageJob* job, int32_t x, int32_t y,
                                             int32_t width, int32_t height, void* region,
                                             int32_t regionStride,
                                             const KlFidelitySettings* fidelity, float lumaNoise,
                                             float lumaShape, float sharpen, float sharpRadius,
                                             float edgeGain, float colorGuide, float chromaNoiseA,
                                             float chromaNoiseB, float chromaShape,
                                             float edgeRadius, float edgeThreshold,
                                             float saturation, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        kl::TileWindow window;
        if (!regionWindow(x, y, width, height, region, regionStride, &window))
            return int32_t(KL_ENH_SETUP_FAILED);
        // The restoration takes the re-compression's place.
        return enhanceFidelity(job, &window, fidelity,
                               settingsOf(0.0f, 0, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                          colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius,
                                          edgeThreshold, saturation, grain));
    });
}

// If new throws bad_alloc, guarded returns failure and *cache is left unwritten. Success returns
// 1, and the handle is released with klStageCacheFree.
KL_ENGINE_API int32_t klStageCacheNew(int64_t budget, KlStageCache** cache) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        if (!cache || budget < 0) return int32_t(KL_ENH_SETUP_FAILED);
        *cache = new KlStageCache(budget);
        return int32_t(1);
    });
}

KL_ENGINE_API int32_t klStageCacheFree(KlStageCache* cache) {
    // Not guarded. Deleting null does nothing, and the result is always 1.
    delete cache;
    return 1;
}

KL_ENGINE_API int32_t klStageCacheDrop(KlStageCache* cache) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        if (!cache) return int32_t(KL_ENH_SETUP_FAILED);
        // The cache is emptied but the handle stays valid for later calls.
        cache->cache.drop();
        return int32_t(1);
    });
}

KL_ENGINE_API int32_t klStageCacheBytes(const KlStageCache* cache, int64_t* bytes) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        if (!cache || !bytes) return int32_t(KL_ENH_SETUP_FAILED);
        *bytes = cache->cache.bytes();
        return int32_t(1);
    });
}

// Like the region entry, but the stages it computes are kept in cache for klEnhCachedRGBRegion. A
// null cache fails.
KL_ENGINE_API int32_t klEnhJpegRGBRegionKeep(const ImageJob* job, int32_t x, int32_t y,
                                             int32_t width, int32_t height, void* region,
                                             int32_t regionStride, KlStageCache* cache,
                                             float reduce, int32_t chromaSampling,
                                             float lumaNoise, float lumaShape, float sharpen,
                                             float sharpRadius, float edgeGain, float colorGuide,
                                             float chromaNoiseA, float chromaNoiseB,
                                             float chromaShape, float edgeRadius,
                                             float edgeThreshold, float saturation, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        kl::TileWindow window;
        if (!cache || !regionWindow(x, y, width, height, region, regionStride, &window))
            return int32_t(KL_ENH_SETUP_FAILED);
        return enhance(job, &window,
                       settingsOf(reduce, chromaSampling, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                  colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius, edgeThreshold,
                                  saturation, grain),
                       &cache->cache);
    });
}

// The fidelity counterpart of klEnhJpegRGBRegionKeep, filling the same kind of cache.
KL_ENGINE_API int32_t klEnhFidelityRGBRegionKeep(const ImageJob* job, int32_t x, int32_t y,
                                                 int32_t width, int32_t height, void* region,
                                                 int32_t regionStride, KlStageCache* cache,
                                                 const KlFidelitySettings* fidelity,
                                                 float lumaNoise, float lumaShape, float sharpen,
                                                 float sharpRadius, float edgeGain,
                                                 float colorGuide, float chromaNoiseA,
                                                 float chromaNoiseB, float chromaShape,
                                                 float edgeRadius, float edgeThreshold,
                                                 float saturation, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        kl::TileWindow window;
        if (!cache || !regionWindow(x, y, width, height, region, regionStride, &window))
            return int32_t(KL_ENH_SETUP_FAILED);
        return enhanceFidelity(job, &window, fidelity,
                               settingsOf(0.0f, 0, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain,
                                          colorGuide, chromaNoiseA, chromaNoiseB, chromaShape, edgeRadius,
                                          edgeThreshold, saturation, grain),
                               &cache->cache);
    });
}

// Takes no reduce or chroma sampling and passes fixed zeros to settingsOf, since the work reads
// stages already held in cache.
KL_ENGINE_API int32_t klEnhCachedRGBRegion(const ImageJob* job, int32_t x, int32_t y,
                                           int32_t width, int32_t height, void* region,
                                           int32_t regionStride, const KlStageCache* cache,
                                           float lumaNoise, float lumaShape, float sharpen,
                                           float sharpRadius, float edgeGain, float colorGuide,
                                           float chromaNoiseA, float chromaNoiseB,
                                           float chromaShape, float edgeRadius,
                                           float edgeThreshold, float saturation, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        kl::TileWindow window;
        // job is checked here because enhanceFromCache dereferences it directly, with no enhance
        // wrapper in between.
        if (!job || !cache || !regionWindow(x, y, width, height, region, regionStride, &window))
            return int32_t(KL_ENH_SETUP_FAILED);
        const std::optional<kl::EnhanceSettings> s =
            settingsOf(0.0f, 0, lumaNoise, lumaShape, sharpen, sharpRadius, edgeGain, colorGuide, chromaNoiseA,
                       chromaNoiseB, chromaShape, edgeRadius, edgeThreshold, saturation, grain);
        if (!s) return int32_t(KL_ENH_SETUP_FAILED);
        return kl::enhanceFromCache(*job, cache->cache, *s, &window);
    });
}

KL_ENGINE_API int32_t klMosvelRGB3(const ImageJob* job, float reduce, float sharpen, float radius,
                                   float edgeGain, float grain) {
    return guarded(KL_ENH_SETUP_FAILED, [&] {
        if (!job) return int32_t(KL_ENH_SETUP_FAILED);
        // A radius of 0 or less is a documented failure, not a value to clamp.
        if (!(radius > 0.0f)) return int32_t(KL_ENH_SETUP_FAILED);
        if (!clampArgs({{&reduce, kReduce},
                        {&sharpen, kSharpen},
                        {&radius, kSharpRadius},
                        {&edgeGain, kEdgeGain},
                        {&grain, kGrain}}))
            return int32_t(KL_ENH_SETUP_FAILED);
        return kl::mosvelRGB3(*job, kl::MosvelSettings{reduce, sharpen, radius, edgeGain, grain});
    });
}

KL_ENGINE_API int32_t klRGB2YCbCrAutoLevel(unsigned char* rgb, int32_t stride, int32_t width,
                                           int32_t height, int32_t mode, int32_t level) {
    return guarded(-1, [&] {
        // Clamped as an integer to 0..255. mode is passed on unchecked, and failures return -1.
        level = std::clamp(level, int32_t(kLevel.lo), int32_t(kLevel.hi));
        return kl::previewLevels(rgb, stride, width, height, kl::PreviewLevelSettings{mode, level});
    });
}

KL_ENGINE_API int32_t klPreviewAutoLevel(unsigned char* rgb, int32_t stride, int32_t width,
                                         int32_t height, float level) {
    return guarded(-1, [&] {
        // A NaN or infinite level returns -1; otherwise it is clamped to 0..255.
        if (!clampArgs({{&level, kLevel}})) return -1;
        return kl::previewAutoLevel(rgb, stride, width, height, level);
    });
}

KL_ENGINE_API int32_t PSImage2QImage(const PSImage* src, unsigned char* dst, int32_t dstStride,
                                     int32_t dstWidth, int32_t dstHeight, float scale) {
    return guarded(KL_CONV_FAILED, [&] {
        // A scale of 0 or less, or a NaN, fails; otherwise it is clamped to [1/1024, 1024]. dst
        // and its sizes are passed on unchecked.
        if (!src || !(scale > 0.0f) || !clampArgs({{&scale, kScale}})) return int32_t(KL_CONV_FAILED);
        return kl::psImageToDisplay(*src, dst, dstStride, dstWidth, dstHeight, scale);
    });
}

KL_ENGINE_API int32_t PSImageICC2QImage(const IccProfiles* icc, const PSImage* src,
                                        unsigned char* dst, int32_t dstStride, int32_t dstWidth,
                                        int32_t dstHeight, float scale) {
    // Exceptions map to KL_CONV_ICC_FAILED, while a bad src or scale returns KL_CONV_FAILED.
    return guarded(KL_CONV_ICC_FAILED, [&] {
        if (!src || !(scale > 0.0f) || !clampArgs({{&scale, kScale}})) return int32_t(KL_CONV_FAILED);
        const IccProfiles none{nullptr, 0, nullptr, 0};
        // A null icc is replaced by a set of empty profiles.
        return kl::psImageIccToDisplay(icc ? *icc : none, *src, dst, dstStride, dstWidth,
                                       dstHeight, scale);
    });
}

KL_ENGINE_API int32_t psC1U15toU8(const uint16_t* src, int32_t srcStride, int32_t width,
                                  int32_t height, unsigned char* dst, int32_t dstStride) {
    // Any exception returns 0.
    return guarded(0, [&] { return kl::plane15to8(src, srcStride, width, height, dst, dstStride); });
}

KL_ENGINE_API int32_t psC1U8toU15(const unsigned char* src, int32_t srcStride, int32_t width,
                                  int32_t height, uint16_t* dst, int32_t dstStride) {
    return guarded(0, [&] { return kl::plane8to15(src, srcStride, width, height, dst, dstStride); });
}

// Does nothing and always returns 0.
KL_ENGINE_API int32_t setDebugTrace(void) { return 0; }

// Ignores its argument and always returns 0.
KL_ENGINE_API int32_t klSetupLib(int32_t) { return 0; }

}  // extern "C"
