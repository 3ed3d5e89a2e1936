/*
 * Keeps, per tile origin, a block with the three float planes over their region of interest,
 * within a byte budget. begin marks every block unkept and drops all of them when the method,
 * image or window changed; keep, from any worker, sizes the block under the mutex and copies
 * outside it; end either validates the fill and frees the blocks it left untouched, or leaves the
 * cache invalid. One failed keep makes every later keep of the fill fail and end empty the cache.
 */
#include "pipeline/stagecache.h"

#include <algorithm>
#include <new>

namespace kl {

namespace {

// The planes' region of interest in tile pixels.
struct Part {
    int x0, y0, x1, y1;
};

// The rectangle is read from the first plane alone, as half-open bounds; keep and restore take all
// three planes to share it.
Part partOf(GIMG<float>* const* planes) {
    const GIMG<float>& p = *planes[0];
    return {p.roiX(), p.roiY(), p.roiX() + p.roiWidth, p.roiY() + p.roiHeight};
}

// firstReach and firstRan are left out, so a run differing only in those reuses the blocks in
// place.
bool sameImage(const StageCache::Run& a, const StageCache::Run& b) {
    return a.method == b.method && a.pixelType == b.pixelType && a.width == b.width && a.height == b.height &&
           a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

void StageCache::begin(const Run& run) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same tiles again: their blocks are refilled in place.
    if (!sameImage(run, run_)) {
        tiles_.clear();
        bytes_ = 0;
    }
    // Clearing every kept flag lets end free the blocks this fill leaves untouched and makes
    // restore refuse them.
    for (auto& t : tiles_) t.second.kept = false;
    run_ = run;
    valid_ = false;
    failed_ = false;
}

bool StageCache::keep(TileOrigin tile, GIMG<float>* const* planes) {
    const Part part = partOf(planes);
    const int w = part.x1 - part.x0, h = part.y1 - part.y0;
    // Three planes back to back, in floats: a 240 x 256 region needs 61440 per plane, 184320 in
    // all, 737280 bytes.
    const std::int64_t plane = std::int64_t(w) * h, need = 3 * plane;
    Tile* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return false;
        // operator[] adds an empty entry for a new origin; std::map keeps its address while other
        // workers insert, so t is still used after the lock is released.
        t = &tiles_[{tile.y, tile.x}];
        if (t->capacity < need) {
            const std::int64_t after = bytes_ + (need - t->capacity) * std::int64_t(sizeof(float));
            // Passing the budget counts as an allocation failure; nothrow new gives null instead
            // of throwing.
            float* block = after <= budget_ ? new (std::nothrow) float[std::size_t(need)] : nullptr;
            if (!block) {
                failed_ = true;
                return false;
            }
            t->samples.reset(block);
            bytes_ = after;
            t->capacity = need;
        }
        t->x0 = part.x0;
        t->y0 = part.y0;
        t->x1 = part.x1;
        t->y1 = part.y1;
        t->kept = true;
    }
    // Each tile is kept by the one worker that computed it.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            std::copy_n(planes[k]->row(part.y0 + y) + part.x0, w, t->samples.get() + k * plane + std::int64_t(y) * w);
    return true;
}

void StageCache::end(bool complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        // Short of memory or budget: nothing is kept at all.
        tiles_.clear();
        bytes_ = 0;
        valid_ = false;
        return;
    }
    valid_ = complete;
    if (!complete) return;  // a stopped fill's blocks serve the next one
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (it->second.kept) {
            ++it;
            continue;
        }
        bytes_ -= it->second.capacity * std::int64_t(sizeof(float));
        it = tiles_.erase(it);
    }
}

bool StageCache::restore(TileOrigin tile, GIMG<float>* const* planes) const {
    if (!valid_) return false;
    if (!run_.firstRan) return true;  // the fetched tile is what the first stages left
    const auto found = tiles_.find({tile.y, tile.x});
    if (found == tiles_.end() || !found->second.kept) return false;
    const Tile& t = found->second;
    const Part part = partOf(planes);
    // The request must lie inside the kept part: a kept column range 0..240 cannot serve a request
    // for 16..256.
    if (part.x0 < t.x0 || part.y0 < t.y0 || part.x1 > t.x1 || part.y1 > t.y1) return false;
    const int w = t.x1 - t.x0;
    const std::int64_t plane = std::int64_t(w) * (t.y1 - t.y0);
    // The block's row stride is the kept width, so request row y of plane k starts at (y - t.y0) *
    // w + (part.x0 - t.x0) within that plane.
    for (int k = 0; k < 3; ++k)
        for (int y = part.y0; y < part.y1; ++y)
            std::copy_n(t.samples.get() + k * plane + std::int64_t(y - t.y0) * w + (part.x0 - t.x0),
                        part.x1 - part.x0, planes[k]->row(y) + part.x0);
    return true;
}

void StageCache::drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    tiles_.clear();
    bytes_ = 0;
    valid_ = false;
    run_ = Run{};
}

std::int64_t StageCache::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

}  // namespace kl
