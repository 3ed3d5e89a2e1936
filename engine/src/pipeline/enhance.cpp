#include "pipeline/enhance.h"

#include <functional>
#include <memory>

#include "stages/enhedge.h"
#include "stages/fidelity.h"
#include "prim/image.h"
#include "prim/prim_arith.h"
#include "prim/prim_colour.h"
#include "prim/prim_geometry.h"
#include "stages/recompress.h"
#include "pipeline/tilepool.h"
#include "pipeline/tiling.h"
#include "stages/wavelet.h"

namespace kl {

namespace {

using Planes = GIMG<float>* const*;
using Twist = float[3][4];

constexpr int kMaxTile = 256;
constexpr float kOverlap = 0.078125f;
constexpr int kEdgeFrame = 3;  // the edge stage's result is kept only this far inside the tile
// Larger tiles with a wider overlap for the restoration, whose blocks reach
// 16 pixels around a pixel through the chroma.
constexpr int kFidelityTile = 512;
constexpr float kFidelityOverlap = 0.0625f;

// Luma-chroma space of the full pipeline (chroma centred on 0)...
constexpr Twist kEnhForward = {{0.299f, 0.587f, 0.114f, 0.0f},
                               {-0.1306f, -0.2564f, 0.3871f, 0.0f},
                               {0.3729f, -0.3122f, -0.0606f, 0.0f}};
constexpr Twist kEnhInverse = {{1.0f, 0.0f, 1.88f, 0.0f},
                               {1.0f, -0.4446f, -0.9576f, 0.0f},
                               {1.0f, 2.289f, 0.0f, 0.0f}};
// ... and of the reduced one (chroma centred on 0.61176 and 0.53725).
constexpr Twist kMosForward = {{0.299f, 0.587f, 0.114f, 0.0f},
                               {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                               {0.37288f, -0.31224f, -0.060639f, 0.53725f}};
constexpr Twist kMosInverse = {{1.0f, 0.0f, 1.88f, -1.01003f},
                               {1.0f, -0.4446f, -0.9576f, 0.7864285f},
                               {1.0f, 2.289f, 0.0f, -1.400319f}};

void twist(Planes planes, const Twist& t) {
    float* const p[3] = {planes[0]->origin, planes[1]->origin, planes[2]->origin};
    prim::colorTwist(p, planes[0]->step, planes[0]->roi(), t);
}

void clamp(GIMG<float>& p, float lo, float hi) {
    prim::thresholdLT(p.origin, p.step, p.roi(), lo);
    prim::thresholdGT(p.origin, p.step, p.roi(), hi);
}

// Grain differs from tile to tile but repeats for the same tile, so previews,
// the final result and repeated calls agree.
void addGrain(GIMG<float>& y, float grain, TileOrigin at) {
    std::uint32_t seed = 0x9E3779B9u ^ (static_cast<std::uint32_t>(at.x) * 0x85EBCA6Bu) ^
                         (static_cast<std::uint32_t>(at.y) * 0xC2B2AE35u);
    prim::addRandGauss(y.origin, y.step, y.roi(), 0.0f, grain * 0.02f, &seed);
}

// Runs `edge` on the three planes in place but keeps their frame of three
// pixels as it was: the stage's result is taken only that far inside the
// tile. `frames` keeps the frame meanwhile, and is kept for the next tile.
void runEdgeStage(Planes planes, EnhEdge& edge, Plane<float> (&frames)[3]) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    Plane<float> in[3] = {Plane<float>::borrow(planes[0]->origin, planes[0]->step, w, h),
                          Plane<float>::borrow(planes[1]->origin, planes[1]->step, w, h),
                          Plane<float>::borrow(planes[2]->origin, planes[2]->step, w, h)};
    for (int k = 0; k < 3; ++k) {
        if (frames[k].width != w || frames[k].height != h || !frames[k].data) frames[k].reallocate(w, h);
        in[k].copyFrameTo(frames[k], kEdgeFrame, kEdgeFrame);
    }
    edge.process(in[0], in[1], in[2]);
    for (int k = 0; k < 3; ++k) frames[k].copyFrameTo(in[k], kEdgeFrame, kEdgeFrame);
}

TilePoolSettings poolSettings() {
    TilePoolSettings p;
    p.maxTile = kMaxTile;
    p.overlap = kOverlap;
    return p;
}

}  // namespace

std::uint8_t recompressQuality(float reduce) {
    const double q = (1.0 - double(reduce)) * 90.0 + 10.0 + 0.49;
    return static_cast<std::uint8_t>(static_cast<int>(q));
}

namespace {

// The stages after the restoration, as the full pipeline runs them: to the
// luma-chroma space, wavelet denoising, edge stage, saturation, grain,
// clamping and back. Each worker has its own.
class LaterStages {
public:
    // `edge` says whether the edge stage runs.
    LaterStages(const EnhanceSettings& s, const EnhEdge& edge, bool runEdge)
        : s_(s), edge_(edge.withSameSettings()), runEdge_(runEdge) {
        ws_.lumaStrength = s.lumaNoise;
        ws_.lumaShape = s.lumaShape;
        ws_.guideStrength = s.colorGuide;
        ws_.chromaStrengthA = s.chromaNoiseA;
        ws_.chromaStrengthB = s.chromaNoiseB;
        ws_.chromaShape = s.chromaShape;
        ws_.lumaFloor = ws_.chromaFloor = 0.2f;
    }

    static bool wavelet(const EnhanceSettings& s) {
        return s.lumaNoise > 0.000001f || s.colorGuide > 0.0000001f;
    }
    static bool grain(const EnhanceSettings& s) { return s.grain >= 0.009f; }
    // The wavelet works on the whole tile and the grain follows the tile's
    // rows; every other stage reaches a few blocks at most.
    static bool local(const EnhanceSettings& s) { return !wavelet(s) && !grain(s); }
    bool wavelet() const { return wavelet(s_); }
    bool saturation() const { return s_.saturation > 1.01f || s_.saturation < 0.99f; }
    bool grain() const { return grain(s_); }
    // False when every stage leaves the planes as they are (but for the
    // round trip through the luma-chroma space and its clamping).
    bool any() const { return wavelet() || runEdge_ || saturation() || grain(); }

    void run(Planes planes, TileOrigin at) {
        twist(planes, kEnhForward);
        if (wavelet()) {
            // Results only say that a tile too small for the transform was left alone.
            if (denoiser_.prepare(planes[0]->roiWidth, planes[0]->roiHeight, 5) == WaveletDenoiser::kOk)
                denoiser_.run(*planes[0], *planes[1], *planes[2], ws_);
        }
        if (runEdge_) runEdgeStage(planes, *edge_, frames_);
        if (saturation())
            for (int k = 1; k < 3; ++k)
                prim::mulC<float>(planes[k]->origin, planes[k]->step, s_.saturation, planes[k]->origin,
                                  planes[k]->step, planes[k]->roi());
        if (grain()) addGrain(*planes[0], s_.grain, at);
        clamp(*planes[0], 0.0f, 1.0f);
        clamp(*planes[1], -0.99999f, 0.99999f);
        clamp(*planes[2], -0.99999f, 0.99999f);
        twist(planes, kEnhInverse);
    }

private:
    const EnhanceSettings& s_;
    WaveletSettings ws_;
    WaveletDenoiser denoiser_;
    std::unique_ptr<EnhEdge> edge_;
    bool runEdge_;
    Plane<float> frames_[3];
};

// The full pipeline's edge stage for its settings.
void setEdgeStage(EnhEdge& edge, const EnhanceSettings& s) {
    edge.sharpen = s.sharpen;
    edge.epsilon = 0.01f;
    edge.sigmaX = edge.sigmaY = s.sharpRadius;
    edge.edgeGain = s.edgeGain;
    edge.chromaBlurX = edge.chromaBlurY = s.edgeRadius;
    edge.edgeRadiusX = edge.edgeRadiusY = s.edgeRadius;
    edge.edgeThreshold = s.edgeThreshold;
}

}  // namespace

int enhanceJpegRGB(const ImageJob& job, const EnhanceSettings& s, const TileWindow* window) {
    RecompressSettings rs;
    rs.subsampling = s.chromaSampling;
    rs.shiftStep = 1;
    rs.quality = recompressQuality(s.reduce);
    rs.storeYCbCr = 1;
    EnhEdge edge(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    setEdgeStage(edge, s);
    const bool runEdge = s.sharpen >= 1.009f || s.edgeGain >= 1.009f;

    // Each worker keeps its stage objects and scratch for the whole call:
    // every tile has the same size, so they are made once and reused.
    TilePoolSettings pool = poolSettings();
    pool.window = window;
    if (LaterStages::local(s)) pool.localReach = kLocalReach;
    return runTiles(job, pool, [&]() -> TileStages {
        struct Worker {
            RecompressWorkspacePtr recompress = makeRecompressWorkspace();
            LaterStages later;
            Worker(const EnhanceSettings& s, const EnhEdge& e, bool runEdge) : later(s, e, runEdge) {}
        };
        auto w = std::make_shared<Worker>(s, edge, runEdge);
        return [&, w](Planes planes, TileOrigin at) {
            if (s.reduce >= 0.01f) shiftedRecompress(rs, planes, w->recompress.get());
            w->later.run(planes, at);
            return true;
        };
    });
}

int enhanceFidelityRGB(const ImageJob& job, const FidelitySettings& f, const EnhanceSettings& s,
                       const TileWindow* window) {
    EnhEdge edge(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    setEdgeStage(edge, s);
    // The restoration replaces the edge stage; Sharpen above 1 brings it back.
    const bool runEdge = s.sharpen >= 1.009f;
    TilePoolSettings pool;
    pool.maxTile = kFidelityTile;
    pool.overlap = kFidelityOverlap;
    // Its tiles are large and take long: one spare set keeps the workers busy.
    pool.spareSets = 1;
    pool.window = window;
    if (LaterStages::local(s)) pool.localReach = kFidelityLocalReach;
    const bool sixteen = job.pixelType == PixRGB16;
    return runTiles(job, pool, [&]() -> TileStages {
        struct Worker {
            FidelityRestorer restorer;
            LaterStages later;
            Worker(const FidelitySettings& f, const EnhanceSettings& s, const EnhEdge& e, bool runEdge)
                : restorer(f), later(s, e, runEdge) {}
        };
        auto w = std::make_shared<Worker>(f, s, edge, runEdge);
        return [&, w, sixteen](Planes planes, TileOrigin at) {
            // The restoration follows the JPEG's grid: it needs where the
            // planes' region (cropped to a preview's needs) lies in the image.
            const TileOrigin roi{at.x + planes[0]->roiX(), at.y + planes[0]->roiY()};
            w->restorer.run(planes, roi, sixteen);
            if (w->later.any()) w->later.run(planes, roi);
            return true;
        };
    });
}

int mosvelRGB3(const ImageJob& job, MosvelSettings s) {
    if (!(s.radius > 0.0f)) return KL_ENH_SETUP_FAILED;
    s.sharpen = (s.sharpen - 1.0f) / s.radius + 1.0f;
    s.edgeGain = (s.edgeGain - 1.0f) / s.radius + 1.0f;

    RecompressSettings rs;
    rs.subsampling = 1;
    rs.shiftStep = 1;
    rs.quality = recompressQuality(s.reduce);
    rs.storeYCbCr = 0;

    EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    e.sharpen = s.sharpen;
    e.epsilon = 0.01f;
    e.sigmaX = e.sigmaY = s.radius;
    e.edgeGain = s.edgeGain;
    e.chromaBlurX = e.chromaBlurY = 0.0f;
    e.edgeRadiusX = e.edgeRadiusY = s.radius * 1.25f;
    e.edgeThreshold = 0.05f;
    return runTiles(job, poolSettings(), [&]() -> TileStages {
        struct Worker {
            RecompressWorkspacePtr recompress = makeRecompressWorkspace();
            std::unique_ptr<EnhEdge> edge;
            Plane<float> frames[3];
            explicit Worker(const EnhEdge& e) : edge(e.withSameSettings()) {}
        };
        auto w = std::make_shared<Worker>(e);
        return [&, w](Planes planes, TileOrigin at) {
            if (s.reduce >= 0.01f) shiftedRecompress(rs, planes, w->recompress.get());
            const bool edge = s.sharpen >= 1.009f || s.edgeGain >= 1.009f;
            const bool grain = s.grain >= 0.009f;
            if (!edge && !grain) return true;
            twist(planes, kMosForward);
            if (edge) runEdgeStage(planes, *w->edge, w->frames);
            if (grain) addGrain(*planes[0], s.grain, at);
            for (int k = 0; k < 3; ++k) clamp(*planes[k], 0.0f, 1.0f);
            twist(planes, kMosInverse);
            return true;
        };
    });
}

}  // namespace kl
