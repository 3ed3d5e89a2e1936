#include "pipeline/enhance.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "pipeline/tilepool.h"
#include "stages/enhedge.h"
#include "stages/grain.h"
#include "stages/lumachroma.h"
#include "stages/recompress.h"
#include "stages/restoration.h"
#include "stages/saturation.h"
#include "stages/wavelet.h"

namespace kl {

namespace {

constexpr int kMaxTile = 256;
constexpr float kOverlap = 0.078125f;
// Larger tiles with a wider overlap for the restoration, whose blocks reach
// 16 pixels around a pixel through the chroma.
constexpr int kFidelityTile = 512;
constexpr float kFidelityOverlap = 0.0625f;
// What a region's call computes beyond the stages' reach: a tile's grid step.
constexpr int kReachSpare = 16;

// Luma-chroma space of the standard and high-fidelity methods (chroma
// centred on 0)...
constexpr LumaChromaSpace kStandardSpace = {{{0.299f, 0.587f, 0.114f, 0.0f},
                                             {-0.1306f, -0.2564f, 0.3871f, 0.0f},
                                             {0.3729f, -0.3122f, -0.0606f, 0.0f}},
                                            {{1.0f, 0.0f, 1.88f, 0.0f},
                                             {1.0f, -0.4446f, -0.9576f, 0.0f},
                                             {1.0f, 2.289f, 0.0f, 0.0f}},
                                            {0.0f, -0.99999f, -0.99999f},
                                            {1.0f, 0.99999f, 0.99999f}};
// ... and of the reduced one (chroma centred on 0.61176 and 0.53725).
constexpr LumaChromaSpace kReducedSpace = {{{0.299f, 0.587f, 0.114f, 0.0f},
                                            {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                                            {0.37288f, -0.31224f, -0.060639f, 0.53725f}},
                                           {{1.0f, 0.0f, 1.88f, -1.01003f},
                                            {1.0f, -0.4446f, -0.9576f, 0.7864285f},
                                            {1.0f, 2.289f, 0.0f, -1.400319f}},
                                           {0.0f, 0.0f, 0.0f},
                                           {1.0f, 1.0f, 1.0f}};

// The smallest gain of the wavelet stage in both methods that run it.
constexpr float kWaveletFloor = 0.2f;
// The reduced method's colour-edge radius for its sharpening radius, and its
// colour-edge threshold.
constexpr float kReducedEdgeRadius = 1.25f;
constexpr float kReducedEdgeThreshold = 0.05f;

// The stages after the re-compression or the restoration, in the standard
// space. `edgeGainSwitches`: whether edgeGain alone turns the edge stage on.
StageList laterStages(const EnhanceSettings& s, bool edgeGainSwitches) {
    WaveletSettings ws;
    ws.lumaStrength = s.lumaNoise;
    ws.lumaShape = s.lumaShape;
    ws.guideStrength = s.colorGuide;
    ws.chromaStrengthA = s.chromaNoiseA;
    ws.chromaStrengthB = s.chromaNoiseB;
    ws.chromaShape = s.chromaShape;
    ws.lumaFloor = ws.chromaFloor = kWaveletFloor;
    EdgeStageSettings es;
    es.sharpen = s.sharpen;
    es.sharpRadius = s.sharpRadius;
    es.edgeGain = s.edgeGain;
    es.chromaBlur = es.edgeRadius = s.edgeRadius;
    es.edgeThreshold = s.edgeThreshold;
    es.edgeGainSwitches = edgeGainSwitches;
    StageList later;
    later.add<WaveletStage>(ws).add<EdgeStage>(es).add<SaturationStage>(s.saturation).add<GrainStage>(s.grain);
    return later;
}

TilePoolSettings tiles(int maxTile, float overlap, const TileWindow* window) {
    TilePoolSettings pool;
    pool.maxTile = maxTile;
    pool.overlap = overlap;
    pool.window = window;
    return pool;
}

// Each method's tiles.
TilePoolSettings methodTiles(CachedMethod method, const TileWindow* window) {
    if (method == CachedMethod::Standard) return tiles(kMaxTile, kOverlap, window);
    TilePoolSettings pool = tiles(kFidelityTile, kFidelityOverlap, window);
    // Its tiles are large and take long: one spare set keeps the workers busy.
    pool.spareSets = 1;
    return pool;
}

// A method's stages split where a stage cache keeps the planes: the first
// ones (the re-compression, or the restoration) and the later ones.
struct MethodStages {
    StageList first, later;
};

MethodStages standardMethod(const EnhanceSettings& s) {
    // The planes make the round trip through the luma-chroma space and its
    // clamping even when no stage in it runs.
    MethodStages m;
    m.first.add<RecompressStage>(s.reduce, s.chromaSampling, true);
    m.later.add<LumaChromaStage>(kStandardSpace, LumaChromaStage::WhenIdle::RoundTrip, laterStages(s, true));
    return m;
}

MethodStages fidelityMethod(const FidelitySettings* f, const EnhanceSettings& s, bool sixteenBit) {
    // The restoration sharpens edges itself: only Sharpen above 1 brings the
    // edge stage back.
    MethodStages m;
    if (f) m.first.add<RestorationStage>(*f, sixteenBit);
    m.later.add<LumaChromaStage>(kStandardSpace, LumaChromaStage::WhenIdle::Skip, laterStages(s, false));
    return m;
}

StageList joined(MethodStages m) { return std::move(m.first.append(std::move(m.later))); }

// The reach of stages after stages (see StageList::reach).
int reachAfter(int first, int later) {
    return first == Stage::kWholeTile || later == Stage::kWholeTile ? Stage::kWholeTile : first + later;
}

int spareReach(int reach) { return reach == Stage::kWholeTile ? -1 : reach + kReachSpare; }

// Runs the stages `make` gives on every tile, a set for each worker. With
// `keep`, the planes the first stages leave in each tile are kept there
// too; with `from`, they are taken from there in place of the first
// stages, whose reach was `firstReach`.
int runStages(const ImageJob& job, CachedMethod method, TilePoolSettings pool,
              const std::function<MethodStages()>& make, StageCache* keep = nullptr,
              const StageCache* from = nullptr) {
    {
        const MethodStages probe = make();
        const int first = from ? from->run()->firstReach : probe.first.reach();
        if (pool.window) pool.localReach = spareReach(reachAfter(first, probe.later.reach()));
        if (keep) {
            const TileWindow* w = pool.window;
            keep->begin(StageCache::Run{method, job.pixelType, job.width, job.height, w ? w->x0 : 0,
                                        w ? w->y0 : 0, w ? w->x1 : job.width, w ? w->y1 : job.height,
                                        probe.first.anyActive() ? first : 0, probe.first.anyActive()});
            if (!probe.first.anyActive()) keep = nullptr;  // nothing to keep: the fetched tiles serve
        }
    }
    std::atomic<bool> missed{false};
    int result = runTiles(job, pool, [&]() -> TileStages {
        auto stages = std::make_shared<MethodStages>(make());
        return [stages, keep, from, &missed](TilePlanes planes, TileOrigin tile) {
            // Where the planes' region (cropped to a region's needs) lies in the image.
            const TileOrigin at{tile.x + planes[0]->roiX(), tile.y + planes[0]->roiY()};
            if (from) {
                if (!from->restore(tile, planes)) {
                    missed = true;
                    return false;
                }
            } else {
                stages->first.run(planes, at);
                if (keep) keep->keep(tile, planes);  // a fill short of memory only leaves the cache empty
            }
            stages->later.run(planes, at);
            return true;
        };
    });
    if (missed) result = kNotCached;
    if (keep) keep->end(result == KL_ENH_DONE);
    return result;
}

}  // namespace

StageList standardStages(const EnhanceSettings& s) { return joined(standardMethod(s)); }

StageList fidelityStages(const FidelitySettings& f, const EnhanceSettings& s, bool sixteenBit) {
    return joined(fidelityMethod(&f, s, sixteenBit));
}

StageList mosvelStages(const MosvelSettings& s) {
    EdgeStageSettings es;
    es.sharpen = s.sharpen;
    es.sharpRadius = s.radius;
    es.edgeGain = s.edgeGain;
    es.chromaBlur = 0.0f;  // no chroma blur
    es.edgeRadius = s.radius * kReducedEdgeRadius;
    es.edgeThreshold = kReducedEdgeThreshold;
    StageList later;
    later.add<EdgeStage>(es).add<GrainStage>(s.grain);
    // Its re-encode: 4:2:2, with R, G, B stored unconverted.
    StageList stages;
    stages.add<RecompressStage>(s.reduce, 1, false)
        .add<LumaChromaStage>(kReducedSpace, LumaChromaStage::WhenIdle::Skip, std::move(later));
    return stages;
}

int regionReach(const StageList& stages) { return spareReach(stages.reach()); }

int enhanceJpegRGB(const ImageJob& job, const EnhanceSettings& s, const TileWindow* window, StageCache* keep) {
    return runStages(job, CachedMethod::Standard, methodTiles(CachedMethod::Standard, window),
                     [&] { return standardMethod(s); }, keep);
}

int enhanceFidelityRGB(const ImageJob& job, const FidelitySettings& f, const EnhanceSettings& s,
                       const TileWindow* window, StageCache* keep) {
    const bool sixteen = job.pixelType == PixRGB16;
    return runStages(job, CachedMethod::Fidelity, methodTiles(CachedMethod::Fidelity, window),
                     [&] { return fidelityMethod(&f, s, sixteen); }, keep);
}

int enhanceFromCache(const ImageJob& job, const StageCache& cache, const EnhanceSettings& s,
                     const TileWindow* window) {
    const StageCache::Run* run = cache.run();
    if (!window || !run || run->pixelType != job.pixelType || run->width != job.width ||
        run->height != job.height || window->x0 < run->x0 || window->y0 < run->y0 || window->x1 > run->x1 ||
        window->y1 > run->y1)
        return kNotCached;
    const CachedMethod method = run->method;
    return runStages(job, method, methodTiles(method, window), [&] {
        return method == CachedMethod::Standard ? MethodStages{StageList(), standardMethod(s).later}
                                                : fidelityMethod(nullptr, s, false);
    }, nullptr, &cache);
}

int mosvelRGB3(const ImageJob& job, MosvelSettings s) {
    if (!(s.radius > 0.0f)) return KL_ENH_SETUP_FAILED;
    s.sharpen = (s.sharpen - 1.0f) / s.radius + 1.0f;
    s.edgeGain = (s.edgeGain - 1.0f) / s.radius + 1.0f;
    auto make = [&] {
        MethodStages m;
        m.later = mosvelStages(s);
        return m;
    };
    return runStages(job, CachedMethod::Standard, tiles(kMaxTile, kOverlap, nullptr), make);
}

}  // namespace kl
