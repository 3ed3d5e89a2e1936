// Cuts a host image into overlapping tiles, hands each tile to the stages as
// three float planes (R, G, B; host full intensity is 1.0) and writes the
// processed tiles back with smooth cross-fades over every overlap.
//
// A row of tiles is gathered in a strip buffer, cross-fading horizontally in
// float; when the row is complete the strip is cross-faded vertically into
// the destination. The destination therefore only ever holds whole strips.
// Source and destination are either apart or the very same rows (same
// pointer and stride). In place, the source rows a strip shares with the
// strips above it are copied aside (at setup, or for the tile pool strip by
// strip while they are needed), since those strips overwrite them before (or
// while) its tiles are fetched.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prim/image.h"
#include "klimosvel40.h"

namespace kl {

// Errors raised by the tiling.
constexpr int kNoStripMemory = 100;
constexpr int kStripOverrun = 104;

// Geometry along one axis.
struct TileAxis {
    int tileSize = 0;  // a multiple of 16
    int step = 0;      // nominal distance between tile origins
    int count = 0;     // tiles along the axis
};

// Tile size, step and count for an image extent, a maximum tile size and an
// overlap fraction.
TileAxis tileAxis(int extent, int maxTile, float overlap);

// Origin of the tile after the one at `pos`, or -1 when `pos` reaches the end.
int nextTileOrigin(int pos, int tileSize, int step, int extent);

// Weights of the new tile across an overlap of n samples, rising from the
// old data's side to the new data's side.
std::vector<float> overlapRamp(int n, float shape);

// Where a tile starts in the image.
struct TileOrigin {
    int x = 0, y = 0;
};

// A part of the image that alone is written: dst holds its pixels, x0..x1
// by y0..y1 in image pixels, with its own stride.
struct TileWindow {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void* dst = nullptr;
    int dstStride = 0;
};

class TileProcessor {
public:
    TileProcessor() = default;
    TileProcessor(const TileProcessor&) = delete;
    TileProcessor& operator=(const TileProcessor&) = delete;
    ~TileProcessor();

    // Returns 1, or 0 when the state cannot be created. Raises 102 when a
    // plane has no memory and 100 when the strip block has none.
    // With a window, dst and dstStride are not read: only the window's
    // pixels are written, into its own buffer.
    // In place, each strip's source rows that the strip above overwrites are
    // kept aside. `pooled` is for callers that fetch into planes of their
    // own (no planes are made for nextTile()) and keep those rows strip by
    // strip (keepRowsOf, dropRowsOf); otherwise setup keeps them all.
    int setup(int pixelType, const void* src, int srcStride, void* dst, int dstStride, int width,
              int height, int maxTileWidth, int maxTileHeight, float overlap,
              KlAllocBlockFn allocBlock, KlFreeBlockFn freeBlock, void* user,
              const TileWindow* window = nullptr, bool pooled = false);

    int tileCount() const { return tilesX_ * tilesY_; }

    // The planes of the next tile (the first call gives the tile at 0, 0),
    // or null when there is none or the pixel type cannot be fetched.
    GIMG<float>* const* nextTile();

    // Writes the processed tile; 1, or 0 when it does not join the written
    // area. Call once after each tile, before the next nextTile().
    int commitTile();

    // For callers that process tiles on several threads: every tile's
    // origin in commit order; fetching a tile into planes of the tile size
    // (any thread, any order; false for a pixel type it cannot fetch); and
    // committing processed planes, strictly in the order of tileOrigins().
    // With a window, the tiles are only those that cover a pixel of it, and
    // the caller says which tile ends its row.
    std::vector<TileOrigin> tileOrigins() const;
    bool fetchTile(TileOrigin at, GIMG<float>* const* planes) const;
    int commitTile(TileOrigin at, GIMG<float>* const* planes, bool lastInRow);
    // Pooled: keeps the rows of the strip at stripY before the
    // strip above it is committed and before any of its tiles is fetched;
    // frees them once all its tiles are fetched. Calls for a strip without
    // such rows do nothing.
    void keepRowsOf(int stripY);
    void dropRowsOf(int stripY);

    // Frees planes and strip; raises 104 when something wrote past the strip.
    void release();

    int tileX() const { return tileX_; }
    int tileY() const { return tileY_; }
    int tileWidth() const { return tileW_; }
    int tileHeight() const { return tileH_; }

private:
    template <class T>
    void fetchAs(TileOrigin at, GIMG<float>* const* planes) const;
    template <class T>
    int commitAs(float full, GIMG<float>* const* planes, bool lastInRow);
    void freeStrip() noexcept;

    int pixelType_ = 0;
    int width_ = 0, height_ = 0;
    int tileW_ = 0, tileH_ = 0;
    const std::uint8_t* src_ = nullptr;
    std::uint8_t* dst_ = nullptr;
    int srcStride_ = 0, dstStride_ = 0;
    int stepX_ = 0, stepY_ = 0;
    int tilesX_ = 0, tilesY_ = 0;
    int tileX_ = 0, tileY_ = 0;
    int doneX_ = 0, doneY_ = 0;
    int rowStartX_ = 0;  // where the tiles of the current row begin
    TileWindow window_;  // image pixels written; the whole image by default
    bool started_ = false;
    std::unique_ptr<GIMG<float>> planes_[3];
    GIMG<float>* planePtrs_[3] = {nullptr, nullptr, nullptr};

    // In place: the saved source rows of each strip after the first.
    struct SavedRows {
        int y0 = 0, y1 = 0;       // image rows [y0, y1) of the strip starting at y0
        std::vector<std::uint8_t> bytes;  // empty while they are not kept
    };
    // The saved rows of the strip starting at stripY; null when none are.
    const SavedRows* savedRowsOf(int stripY) const;
    SavedRows* savedRowsOf(int stripY);
    bool inPlace_ = false;
    std::int64_t rowBytes_ = 0;
    std::vector<SavedRows> savedRows_;
    // Blocks of dropped rows, reused for the next strip's: the memory stays
    // that of the strips kept at once, whichever thread keeps them.
    std::vector<std::vector<std::uint8_t>> spareRows_;

    std::uint8_t* strip_ = nullptr;
    std::int64_t stripBytes_ = 0;
    std::int64_t stripStride_ = 0;
    bool stripFromCallback_ = false;
    KlFreeBlockFn freeBlock_ = nullptr;
    void* user_ = nullptr;

    float rampShape_ = -0.05f;
    std::vector<float> commitRow_;  // one row of a tile's samples before rounding
};

}  // namespace kl
