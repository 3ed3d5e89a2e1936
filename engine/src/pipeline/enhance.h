// The methods of the enhancement entries: each one's stages listed in one
// place. A method cuts the job's image into tiles, runs its stages on each
// tile, blends the tiles into the destination and reports progress between
// tiles. Results: 1 done, 0 stopped by the progress callback, -1 set-up
// failed, -2 a tile failed.
#pragma once

#include "klimosvel40.h"
#include "pipeline/stagecache.h"
#include "pipeline/tiling.h"
#include "stages/fidelity.h"
#include "stages/stage.h"

namespace kl {

// Arguments of the standard method, in the export's order.
struct EnhanceSettings {
    float reduce = 0.0f;          // re-compression strength 0..1; also its JPEG quality
    int chromaSampling = 0;       // re-encode sampling: 0 none, 1 4:2:2, 2 4:2:0
    float lumaNoise = 0.0f;       // luma threshold scale of the wavelet stage
    float lumaShape = 0.5f;       // luma per-level factors of the wavelet stage
    float sharpen = 1.0f;         // base sharpening gain
    float sharpRadius = 1.0f;     // blur radius of the sharpening
    float edgeGain = 2.0f;        // adaptive sharpening gain
    float colorGuide = 0.0f;      // luma-guide threshold scale for the chroma
    float chromaNoiseA = 0.0f;    // threshold scale of the first chroma plane
    float chromaNoiseB = 0.0f;    // threshold scale of the second chroma plane
    float chromaShape = 0.6f;     // chroma per-level factors of the wavelet stage
    float edgeRadius = 0.5f;      // colour-edge search and chroma blur radius
    float edgeThreshold = 0.0f;   // luma detail threshold of the colour-edge restoration
    float saturation = 1.0f;      // factor on both chroma planes
    float grain = 0.0f;           // strength of the added luma grain
};

// Arguments of the reduced method (before its rescaling by `radius`).
struct MosvelSettings {
    float reduce = 0.0f;
    float sharpen = 1.0f;
    float radius = 1.0f;  // must be positive
    float edgeGain = 1.0f;
    float grain = 0.0f;
};

// Each method's stages for its settings, in the order they run on a tile;
// every worker thread makes its own.
StageList standardStages(const EnhanceSettings& settings);
// The restoration in place of the re-compression and the edge stage, then
// the standard stages after them with `later` (its reduce and chromaSampling
// are not read; the edge stage runs when sharpen is above 1).
StageList fidelityStages(const FidelitySettings& restoration, const EnhanceSettings& later, bool sixteenBit);
// After the rescaling of sharpen and edgeGain by the radius.
StageList mosvelStages(const MosvelSettings& settings);

// How far a region's call computes a tile beyond the region (see
// TilePoolSettings::localReach): the stages' reach and a tile's grid step to
// spare; -1, the whole tile, when a stage's reach has no bound.
int regionReach(const StageList& stages);

// With a window, only its pixels are computed and written (into the
// window's buffer), exactly as the whole image's call would give them.
// With `keep`, what the method's first stages (the re-compression, or the
// restoration) left in each tile is kept there for enhanceFromCache.
int enhanceJpegRGB(const ImageJob& job, const EnhanceSettings& settings,
                   const TileWindow* window = nullptr, StageCache* keep = nullptr);
int mosvelRGB3(const ImageJob& job, MosvelSettings settings);
// The high-fidelity method (fidelityStages).
int enhanceFidelityRGB(const ImageJob& job, const FidelitySettings& restoration,
                       const EnhanceSettings& later, const TileWindow* window = nullptr,
                       StageCache* keep = nullptr);
// The method the cache was filled by, from its first stages' planes: the
// later stages with `later` (its reduce and chromaSampling are not read),
// the same pixels as that method's call with the same arguments. The job
// must be the fill's image and the window a part of the fill's; results as
// above, and kNotCached when the cache does not hold what the window needs.
constexpr int kNotCached = KL_ENH_NOT_CACHED;
int enhanceFromCache(const ImageJob& job, const StageCache& cache, const EnhanceSettings& later,
                     const TileWindow* window);

}  // namespace kl
