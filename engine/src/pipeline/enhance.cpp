#include "pipeline/enhance.h"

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

// Runs the stages `make` gives on every tile, a list for each worker.
int runStages(const ImageJob& job, TilePoolSettings pool, const std::function<StageList()>& make) {
    if (pool.window) pool.localReach = regionReach(make());
    return runTiles(job, pool, [&]() -> TileStages {
        auto stages = std::make_shared<StageList>(make());
        return [stages](TilePlanes planes, TileOrigin at) {
            // Where the planes' region (cropped to a region's needs) lies in the image.
            stages->run(planes, TileOrigin{at.x + planes[0]->roiX(), at.y + planes[0]->roiY()});
            return true;
        };
    });
}

}  // namespace

StageList standardStages(const EnhanceSettings& s) {
    // The planes make the round trip through the luma-chroma space and its
    // clamping even when no stage in it runs.
    StageList stages;
    stages.add<RecompressStage>(s.reduce, s.chromaSampling, true)
        .add<LumaChromaStage>(kStandardSpace, LumaChromaStage::WhenIdle::RoundTrip, laterStages(s, true));
    return stages;
}

StageList fidelityStages(const FidelitySettings& f, const EnhanceSettings& s, bool sixteenBit) {
    // The restoration sharpens edges itself: only Sharpen above 1 brings the
    // edge stage back.
    StageList stages;
    stages.add<RestorationStage>(f, sixteenBit)
        .add<LumaChromaStage>(kStandardSpace, LumaChromaStage::WhenIdle::Skip, laterStages(s, false));
    return stages;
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

int regionReach(const StageList& stages) {
    const int reach = stages.reach();
    return reach == Stage::kWholeTile ? -1 : reach + kReachSpare;
}

int enhanceJpegRGB(const ImageJob& job, const EnhanceSettings& s, const TileWindow* window) {
    return runStages(job, tiles(kMaxTile, kOverlap, window), [&] { return standardStages(s); });
}

int enhanceFidelityRGB(const ImageJob& job, const FidelitySettings& f, const EnhanceSettings& s,
                       const TileWindow* window) {
    TilePoolSettings pool = tiles(kFidelityTile, kFidelityOverlap, window);
    // Its tiles are large and take long: one spare set keeps the workers busy.
    pool.spareSets = 1;
    const bool sixteen = job.pixelType == PixRGB16;
    return runStages(job, pool, [&] { return fidelityStages(f, s, sixteen); });
}

int mosvelRGB3(const ImageJob& job, MosvelSettings s) {
    if (!(s.radius > 0.0f)) return KL_ENH_SETUP_FAILED;
    s.sharpen = (s.sharpen - 1.0f) / s.radius + 1.0f;
    s.edgeGain = (s.edgeGain - 1.0f) / s.radius + 1.0f;
    return runStages(job, tiles(kMaxTile, kOverlap, nullptr), [&] { return mosvelStages(s); });
}

}  // namespace kl
