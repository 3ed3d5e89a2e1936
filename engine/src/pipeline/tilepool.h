// Runs an engine call's stages over its tiles on a pool of threads of its
// own. Each worker takes the next tile, fetches it, runs every stage on it
// with stage objects and scratch of its own, and hands it back; the calling
// thread reports progress and commits the tiles strictly in tile order, so
// the result does not depend on the number of threads. Waiting threads
// sleep on condition variables; nothing spins.
#pragma once

#include <functional>

#include "prim/image.h"
#include "klimosvel40.h"
#include "pipeline/tiling.h"

namespace kl {

// One worker's stages: processes a tile's planes in place; false when the
// tile failed.
using TileStages = std::function<bool(GIMG<float>* const* planes, TileOrigin at)>;
// Makes the stages of one worker (called once on each worker's thread).
using TileStagesFactory = std::function<TileStages()>;

struct TilePoolSettings {
    int maxTile = 256;         // largest tile side
    float overlap = 0.078125f; // overlap as a fraction of the tile
    int threads = 0;           // 0: as many as OpenMP would use (OMP_NUM_THREADS, cores)
    // Tile plane sets beyond one per worker (at least 1): with fewer, a worker
    // ahead of the committer waits sooner; each set is three tile planes.
    int spareSets = -1;        // -1: as many as workers
    // When set, only the tiles that cover this part of the image are
    // processed, on the whole image's tile grid, and only it is written
    // (into its own buffer); job.dstPixels and dstStride are not read.
    const TileWindow* window = nullptr;
    // With a window: when 0 or more, the stages' result at a pixel depends
    // only on the tile within this many pixels of it, and on where the
    // 16 x 16 grid of the tile lies. A tile that only partly covers the window
    // is then processed only as far as that reaches (the tile's own edges
    // kept where it reaches them), which gives the same pixels in the window.
    int localReach = -1;
};

// Results as the enhancement entries: 1 done, 0 stopped by the progress
// callback, -1 set-up failed, -2 a tile failed. An exception raised by a
// stage is raised again on the calling thread once every worker has ended.
int runTiles(const ImageJob& job, const TilePoolSettings& settings, const TileStagesFactory& make);

}  // namespace kl
