// The methods of the enhancement entries: each one's stages listed in one
// place. A method cuts the job's image into tiles, runs its stages on each
// tile, blends the tiles into the destination and reports progress between
// tiles. Results: 1 done, 0 stopped by the progress callback, -1 set-up
// failed, -2 a tile failed.
#pragma once

#include "klimosvel40.h"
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

// How far the result at a pixel reaches when only the local stages run (no
// noise reduction, no grain), with room to spare: a region's call computes a
// tile it only partly covers just this far beyond the region. A changed
// pixel changes the result at most 21 pixels away in the standard pipeline
// with every local stage at its widest (2 x 2 chroma sampling: a chroma
// block and the upsampling's neighbour at any grid offset, about 17; the
// edge stage a few more, whose result is kept only 3 pixels inside the
// tile), and 28 in the high-fidelity one (its chroma restoration: a sample
// of margin, four correction steps, a block and the upsampling, at half
// resolution).
constexpr int kLocalReach = 40;
constexpr int kFidelityLocalReach = 48;

// With a window, only its pixels are computed and written (into the
// window's buffer), exactly as the whole image's call would give them.
int enhanceJpegRGB(const ImageJob& job, const EnhanceSettings& settings,
                   const TileWindow* window = nullptr);
int mosvelRGB3(const ImageJob& job, MosvelSettings settings);
// The high-fidelity method (fidelityStages).
int enhanceFidelityRGB(const ImageJob& job, const FidelitySettings& restoration,
                       const EnhanceSettings& later, const TileWindow* window = nullptr);

}  // namespace kl
