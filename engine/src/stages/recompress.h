// Shifted JPEG re-compression: the tile is re-compressed with the 8x8 block
// grid at every offset inside one block, and the decoded results averaged.
// Artifacts tied to one grid position average out; content survives.
#pragma once

#include "pipeline/switches.h"

#include <cstdint>
#include <memory>

#include "prim/image.h"
#include "stages/stage.h"

namespace kl {

// Which codec computes the round trips: the direct path gives the same bytes
// as libjpeg-turbo without entropy coding; libjpeg-turbo itself stays as the
// reference (also chosen by KL_JPEG_CODEC=libjpeg in the environment).
enum class RecompressCodec { Direct, Libjpeg };

struct RecompressSettings {
    int subsampling = 0;      // 0 none, 1 4:2:2, otherwise 4:2:0
    int shiftStep = 1;        // pixels between tried grid offsets (1 gives 64 passes)
    std::uint8_t quality = 99;  // JPEG quality of the re-encode
    int storeYCbCr = 1;       // nonzero: JPEG holds Y, Cb, Cr; zero: R, G, B unconverted
    RecompressCodec codec = RecompressCodec::Direct;
    KernelSet widestKernels = KernelSet::Avx512;  // no wider set than this (tests compare the sets)
};

// Memory the stage keeps from one tile to the next of the same call; opaque.
struct RecompressWorkspace;
struct RecompressWorkspaceDeleter {
    void operator()(RecompressWorkspace* w) const;
};
using RecompressWorkspacePtr = std::unique_ptr<RecompressWorkspace, RecompressWorkspaceDeleter>;
RecompressWorkspacePtr makeRecompressWorkspace();

// Runs the stage in place on the R, G, B planes (same size, values nominally
// 0..1). Returns the number of passes averaged. Raises the integer 102 when
// an image block cannot be had, 114 when a stream buffer cannot. A workspace
// spares the allocations of each tile; without one the stage makes its own.
int shiftedRecompress(const RecompressSettings& settings, GIMG<float>* const planes[3],
                      RecompressWorkspace* workspace = nullptr);

// Error raised when a compressed-stream buffer cannot be allocated.
constexpr int kNoStreamMemory = 114;

// JPEG quality of the re-encode for a strength: (1 - reduce) * 90 + 10,
// rounded at .51 and kept in 8 bits.
std::uint8_t recompressQuality(float reduce);

// The re-compression as a stage of a method, on R, G, B planes, at a
// strength `reduce` (0..1) that gives its JPEG quality.
class RecompressStage final : public Stage {
public:
    // Strengths below this leave the tile as it is.
    static constexpr float kMinReduce = 0.01f;
    // A block of chroma stored at half resolution spans 16 pixels at any
    // grid offset, and the decoder's upsampling reads the sample beside it.
    static constexpr int kReach = 17;

    // subsampling and storeYCbCr as in RecompressSettings.
    RecompressStage(float reduce, int subsampling, bool storeYCbCr);

    bool active() const override { return active_; }
    int reach() const override { return kReach; }
    void run(TilePlanes planes, TileOrigin at) override;

private:
    RecompressSettings settings_;
    bool active_;
    RecompressWorkspacePtr workspace_ = makeRecompressWorkspace();
};

}  // namespace kl
