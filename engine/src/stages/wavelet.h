// Wavelet noise reduction of one tile's Y, C1 and C2 planes.
//
// Each plane goes through a dual-tree complex wavelet transform; every
// complex detail coefficient is multiplied by a real gain that rises from a
// floor below a threshold to a ceiling above (1 + slope) thresholds. Chroma
// gains may follow the luma of the same level and orientation, so colour
// stays on luma edges while flat areas lose their colour noise. The
// low-pass bands are left alone.
#pragma once

#include <array>
#include <memory>

#include "stages/dtcwt.h"
#include "prim/image.h"
#include "stages/stage.h"

namespace kl {

struct WaveletSettings {
    float lumaStrength = 0.0f;     // scale of the luma threshold; 0 leaves luma as it is
    float lumaShape = 0.5f;        // picks the luma level factors (levelFactors)
    float guideStrength = 0.0f;    // scale of the luma-guide threshold for the chroma
    float chromaStrengthA = 0.0f;  // scale of the C1 threshold
    float chromaStrengthB = 0.0f;  // scale of the C2 threshold
    float chromaShape = 0.6f;      // picks the chroma level factors
    float lumaSlope = 2.5f;        // width of the luma gain ramp, in thresholds
    float chromaSlope = 2.5f;      // width of the chroma gain ramp, in thresholds
    float lumaFloor = 0.1f;        // smallest luma gain (the pipeline passes 0.2)
    float chromaFloor = 0.01f;     // smallest chroma gain (the pipeline passes 0.2)
    float lumaCeiling[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};    // per level
    float chromaCeiling[8] = {2.0f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // per level
};

// Per-level threshold factors for a shape: rows of a fixed table, mixed
// linearly between rows; shape 0.5 gives row 4 and 0.6 row 5.
std::array<float, 6> levelFactors(float shape);

// Thresholds and gain limits of one level, taken from the settings.
struct LevelGains {
    float lumaT = 0, guideT = 0, chromaT[2] = {0, 0};
    float lumaFloor = 0, lumaCeiling = 0, lumaSlope = 0;
    float chromaFloor = 0, chromaCeiling = 0, chromaSlope = 0;
};
LevelGains levelGains(const WaveletSettings& s, int level);

// Applies one level's gains in place to n complex coefficients of the
// three planes (re[k], im[k] for Y, C1, C2); scratch holds 3 n floats.
void shrinkCoefficients(const LevelGains& g, float* const re[3], float* const im[3], int n,
                        float* scratch);

class WaveletDenoiser {
public:
    // Results.
    static constexpr int kOk = 0;
    static constexpr int kSizeMismatch = 4;  // run: a plane is not the prepared size
    static constexpr int kNoTransform = 9;   // prepare: no transforms for these arguments

    // Creates the three transforms, or keeps them when width, height and
    // levels equal the previous call's. 0, or kNoTransform (and no
    // transforms) for a size under 1 or fewer than 1 level. Raises the
    // integer 5 for more than 7 levels and 102 when a band has no memory.
    int prepare(int width, int height, int levels);

    // Denoises Y, C1 and C2 (regions of interest of the prepared size) in
    // place. 0, or kSizeMismatch without touching the planes. Planes under
    // half the padded size in a direction are left as they are.
    int run(GIMG<float>& y, GIMG<float>& c1, GIMG<float>& c2, const WaveletSettings& s);

private:
    std::unique_ptr<DualTreeTransform> transforms_[3];
    int width_ = 0, height_ = 0, levels_ = 0;
};

// The noise reduction as a stage of a method, on Y, C1, C2 planes.
class WaveletStage final : public Stage {
public:
    // Luma and luma-guide strengths at or below these leave the tile as it
    // is, whatever the chroma strengths.
    static constexpr float kMinLumaStrength = 0.000001f;
    static constexpr float kMinGuideStrength = 0.0000001f;
    static constexpr int kLevels = 5;

    explicit WaveletStage(const WaveletSettings& settings) : s_(settings) {}

    bool active() const override {
        return s_.lumaStrength > kMinLumaStrength || s_.guideStrength > kMinGuideStrength;
    }
    // The transform's coarse levels span the whole tile.
    int reach() const override { return kWholeTile; }
    void run(TilePlanes planes, TileOrigin at) override;

private:
    WaveletSettings s_;
    WaveletDenoiser denoiser_;
};

}  // namespace kl
