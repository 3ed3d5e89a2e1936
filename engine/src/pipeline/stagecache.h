// What a method's first stages (its restoration) left in each tile of a
// run, kept by the caller between runs: a run whose later stages alone
// changed starts from it and gives the same pixels as the whole method.
//
// A run that fills the cache keeps each tile's planes over the part of the
// tile it computed (the planes' region of interest), from the worker that
// computed the tile; a run from the cache copies them back into the tile's
// planes and runs the later stages only. One run at a time uses a cache.
// Its memory stays within the budget it was made with: a fill that would
// pass it, or that cannot get memory, leaves the cache empty and the run
// goes on without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "pipeline/tiling.h"
#include "prim/image.h"

namespace kl {

// The methods whose restoration a cache holds.
enum class CachedMethod { Standard, Fidelity };

class StageCache {
public:
    // What a fill ran: a run from the cache must be over the same image and
    // a part of the window.
    struct Run {
        CachedMethod method = CachedMethod::Standard;
        int pixelType = 0, width = 0, height = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the window, image pixels
        int firstReach = 0;   // the first stages' reach (Stage::reach); 0 when none ran
        bool firstRan = false;  // false: the tiles are the source's as fetched, nothing is kept
    };

    explicit StageCache(std::int64_t budget) : budget_(budget) {}
    StageCache(const StageCache&) = delete;
    StageCache& operator=(const StageCache&) = delete;

    // Filling: begin, keep every tile (any thread), end. Memory of the last
    // fill is reused when the image and the window are the same.
    void begin(const Run& run);
    // Keeps the tile's planes over their region of interest; false (and
    // the fill fails) when that passes the budget or no memory is had.
    bool keep(TileOrigin tile, GIMG<float>* const* planes);
    // `complete`: every tile was kept. Otherwise the cache holds nothing.
    void end(bool complete);

    // The fill's run; null when the cache holds nothing.
    const Run* run() const { return valid_ ? &run_ : nullptr; }
    // Copies the kept planes of the tile into its planes over their region
    // of interest; false when the tile was not kept over all of it.
    bool restore(TileOrigin tile, GIMG<float>* const* planes) const;

    // Frees everything kept.
    void drop();
    std::int64_t bytes() const;

private:
    struct Tile {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the part kept, tile pixels
        std::int64_t capacity = 0;           // floats
        std::unique_ptr<float[]> samples;    // three planes of (x1 - x0) * (y1 - y0)
        bool kept = false;
    };

    std::int64_t budget_;
    mutable std::mutex mutex_;
    Run run_;
    bool valid_ = false;
    bool failed_ = false;  // a keep of the running fill failed
    std::int64_t bytes_ = 0;
    std::map<std::pair<int, int>, Tile> tiles_;  // by the tile's origin, y then x
};

}  // namespace kl
