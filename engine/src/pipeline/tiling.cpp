/*
 * Splits an RGB8 or RGB16 image into overlapping tiles whose sides are multiples of 16, turns a
 * tile's interleaved samples into three float planes, and writes processed planes back through a
 * strip buffer one tile high and as wide as the image. Each commit cross-fades the tile into the
 * strip against the tile to its left; the commit of a row's last tile cross-fades the strip into
 * the rows the strip above wrote and copies the rest out. setup must succeed first, and tiles are
 * committed left to right, rows top to bottom. When source and destination share memory, source
 * rows a strip shares with the one above are copied aside before the commit above overwrites them.
 */
#include "pipeline/tiling.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "prim/pixel.h"
#include "prim/prim_arith.h"
#include "prim/prim_filters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kl {

namespace {

// Written into the strip's last byte at setup; release throws kStripOverrun when it has changed.
constexpr std::uint8_t kGuard = 'm';

int roundUp16(int v) { return (v + 15) / 16 * 16; }

// Host sample v becomes (v + 0.49) * scale in the three planes. Built for
// AVX2 too; the same arithmetic gives the same bits.
template <class T>
inline void fetchRow(const T* s, int n, float scale, float* p0, float* p1, float* p2) {
    // The 0.49 offset puts each code inside its interval: an 8-bit 0 becomes 0.49 / 256, about
    // 0.0019, and 255 becomes about 0.998.
    for (int x = 0; x < n; ++x) {
        p0[x] = (static_cast<float>(s[3 * x]) + 0.49f) * scale;
        p1[x] = (static_cast<float>(s[3 * x + 1]) + 0.49f) * scale;
        p2[x] = (static_cast<float>(s[3 * x + 2]) + 0.49f) * scale;
    }
}
__attribute__((target_clones("avx2", "default")))
void fetchRow8(const std::uint8_t* s, int n, float scale, float* p0, float* p1, float* p2) {
    fetchRow(s, n, scale, p0, p1, p2);
}
__attribute__((target_clones("avx2", "default")))
void fetchRow16(const std::uint16_t* s, int n, float scale, float* p0, float* p1, float* p2) {
    fetchRow(s, n, scale, p0, p1, p2);
}

// v[3 j + c] = p_c[j] * scale: the planes interleaved again.
__attribute__((target_clones("avx2", "default")))
void interleaveRow(const float* p0, const float* p1, const float* p2, float scale, float* v, int n) {
    for (int j = 0; j < n; ++j) {
        v[3 * j] = p0[j] * scale;
        v[3 * j + 1] = p1[j] * scale;
        v[3 * j + 2] = p2[j] * scale;
    }
}

// d[k] = roundSaturate<T>(min(v[k], top)), to nearest: four at a time for
// bytes with the same comparisons (a NaN gives 0) and the same rounding.
template <class T>
void roundRow(const float* v, std::int64_t n, float top, T* d) {
    std::int64_t k = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        const __m128 hi = _mm_set1_ps(top), zero = _mm_setzero_ps(), max = _mm_set1_ps(255.0f);
        // Sixteen floats become sixteen bytes per pass; the packs cannot saturate since every
        // value was clamped to 0..255, and the remainder falls to the scalar loop.
        for (; k + 16 <= n; k += 16) {
            __m128i q[4];
            for (int i = 0; i < 4; ++i) {
                __m128 x = _mm_min_ps(hi, _mm_loadu_ps(v + k + 4 * i));  // std::min(v, top)
                x = _mm_min_ps(_mm_max_ps(x, zero), max);                // NaN and below 0 give 0
                q[i] = _mm_cvtps_epi32(x);
            }
            const __m128i w = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), w);
        }
    }
#endif
    for (; k < n; ++k) d[k] = prim::roundSaturate<T>(std::min(v[k], top), prim::Round::Near);
}

}  // namespace

// Three regimes for extent a and largest tile b. With b = 256 and the default overlap, r =
// 0.921875: a = 300 is below 384, one 304 tile; a = 600 is below 708, two 336 tiles with step 304,
// the second snapped to 264; a = 1000 gives n = 5, step 187, origins 0, 187, 374, 561, 744.
TileAxis tileAxis(int a, int b, float overlap) {
    const float r = 1.0f - overlap;
    TileAxis t;
    if (a < static_cast<int>(b * 1.5f)) {
        t.tileSize = roundUp16(a);
        t.step = t.tileSize;
    } else if (a < static_cast<int>((2.0f * b * r) * 1.5f)) {
        t.tileSize = roundUp16(static_cast<int>(a * 0.5f / r));
        t.step = roundUp16(a / 2);
    } else {
        t.tileSize = roundUp16(b);
        int n = static_cast<int>(static_cast<float>(a - b) / (b * r) + 0.85f) + 1;
        n = std::max(n, 2);
        int c = (a - b) / (n - 1) + 1;
        const int rest = a - (n - 1) * c - b;
        if (rest > 0) c += rest / n + 1;
        // A step at or above the tile size would leave no overlap, so it is cut to the tile's
        // share r.
        if (c >= t.tileSize) c = static_cast<int>(t.tileSize * r);
        t.step = c;
    }
    t.count = 1;
    for (int pos = 0; (pos = nextTileOrigin(pos, t.tileSize, t.step, a)) >= 0;) ++t.count;
    return t;
}

// -1 once the tile at pos reaches the extent; otherwise pos + step while that tile still ends
// inside, else a last tile flush with the end, never below 0. With extent 1000, tile 256, step
// 187: 561 gives 744, then 744 gives -1.
int nextTileOrigin(int pos, int tileSize, int step, int extent) {
    if (pos + tileSize >= extent) return -1;
    if (pos + tileSize + step - extent < 1) return pos + step;
    return std::max(0, extent - tileSize);
}

// Weights of the new tile across n overlapping samples, rising left to right. From four samples
// on, the window prim::winBlackman fills is shifted to start at 0, summed cumulatively over its
// positive parts and scaled to run from 0 at the first sample to 1 at the last; one to three
// samples use fixed fractions that reach neither end; n of 0 or less gives none.
std::vector<float> overlapRamp(int n, float shape) {
    switch (n) {
        case 1: return {0.5f};
        case 2: return {0.33333f, 0.66667f};
        case 3: return {0.25f, 0.5f, 0.75f};
        default: break;
    }
    if (n <= 0) return {};
    std::vector<float> w(std::size_t(n), 1.0f);
    prim::winBlackman(w.data(), n, shape);
    prim::subC(w.data(), w[0], n);
    float run = 0.0f;
    for (float& e : w) {
        run += std::max(e, 0.0f);
        e = run;
    }
    const float first = w.front(), span = w.back() - w.front();
    for (float& e : w) e = (e - first) / span;
    return w;
}

// ---------------------------------------------------------------------------

TileProcessor::~TileProcessor() {
    freeStrip();
}

// Returns 0 for refused arguments, before any member changes, and throws kNoStripMemory when no
// strip can be had. With a window, the destination is the window's own buffer, whose stride must
// hold the window's width, and the window must be non-empty and inside the image.
int TileProcessor::setup(int pixelType, const void* src, int srcStride, void* dst, int dstStride,
                         int width, int height, int maxTileWidth, int maxTileHeight, float overlap,
                         KlAllocBlockFn allocBlock, KlFreeBlockFn freeBlock, void* user,
                         const TileWindow* window, bool pooled) {
    const int sample = bytesPerSample(pixelType);
    const std::int64_t rowBytes = std::int64_t(width) * 3 * sample;
    if (window) {
        if (window->x0 < 0 || window->y0 < 0 || window->x1 > width || window->y1 > height ||
            window->x0 >= window->x1 || window->y0 >= window->y1 || !window->dst ||
            window->dstStride < std::int64_t(window->x1 - window->x0) * 3 * sample)
            return 0;
        dst = window->dst;
        dstStride = window->dstStride;
    }
    if (!src || !dst || width <= 0 || height <= 0 || maxTileWidth < 16 || maxTileHeight < 16 ||
        srcStride < rowBytes || (!window && dstStride < rowBytes))
        return 0;
    window_ = window ? *window : TileWindow{0, 0, width, height, dst, dstStride};

    pixelType_ = pixelType;
    src_ = static_cast<const std::uint8_t*>(src);
    dst_ = static_cast<std::uint8_t*>(dst);
    srcStride_ = srcStride;
    dstStride_ = dstStride;
    width_ = width;
    height_ = height;

    const TileAxis ax = tileAxis(width, maxTileWidth, overlap);
    const TileAxis ay = tileAxis(height, maxTileHeight, overlap);
    tileW_ = ax.tileSize;
    stepX_ = ax.step;
    tilesX_ = ax.count;
    tileH_ = ay.tileSize;
    stepY_ = ay.step;
    tilesY_ = ay.count;
    tileX_ = tileY_ = doneX_ = doneY_ = 0;
    started_ = false;

    for (int k = 0; k < 3; ++k) {
        planes_[k].reset();
        planePtrs_[k] = nullptr;
        if (pooled) continue;
        planes_[k] = std::make_unique<GIMG<float>>(tileW_, tileH_);
        planePtrs_[k] = planes_[k].get();
    }

    rowBytes_ = rowBytes;
    inPlace_ = src_ == dst_ && srcStride_ == dstStride_;
    savedRows_.clear();
    if (inPlace_) {
        // The strips above one write rows up to the previous strip's end.
        for (int prev = 0, y = nextTileOrigin(0, tileH_, stepY_, height_); y >= 0;
             prev = y, y = nextTileOrigin(y, tileH_, stepY_, height_)) {
            const int end = std::min(prev + tileH_, height_);
            savedRows_.push_back({y, std::max(y, end), {}});
        }
        if (!pooled)
            for (const SavedRows& s : savedRows_) keepRowsOf(s.y0);
    }

    // One row of tiles, full image width, in host samples, and a guard byte.
    stripStride_ = (std::int64_t(sample) * width * 3) / 8 * 8 + 8;
    stripBytes_ = (std::int64_t(tileH_) + 1) * stripStride_ + 1;
    // The host's allocator is used only when both callbacks exist and the size fits its 32-bit
    // argument; a null block falls back to malloc, and stripFromCallback_ records which free
    // applies.
    if (allocBlock && freeBlock && stripBytes_ <= std::numeric_limits<std::int32_t>::max()) {
        strip_ = static_cast<std::uint8_t*>(allocBlock(static_cast<std::int32_t>(stripBytes_), user));
        stripFromCallback_ = strip_ != nullptr;
        freeBlock_ = freeBlock;
        user_ = user;
    }
    if (!strip_) {
        strip_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(stripBytes_)));
        if (!strip_) throw kNoStripMemory;
    }
    strip_[stripBytes_ - 1] = kGuard;
    return 1;
}

// The first call fetches (0, 0); later calls step right, and past a row's last tile move down a
// strip, with doneX_ at 0 and doneY_ at the bottom of the strip just finished so the next commits
// cross-fade against it. commitTile() must follow each call; null after the last tile or when
// pooled.
GIMG<float>* const* TileProcessor::nextTile() {
    if (!strip_ || !planePtrs_[0]) return nullptr;
    if (!started_) {
        started_ = true;
    } else {
        const int nx = nextTileOrigin(tileX_, tileW_, stepX_, width_);
        if (nx >= 0) {
            tileX_ = nx;
        } else {
            const int ny = nextTileOrigin(tileY_, tileH_, stepY_, height_);
            if (ny < 0) return nullptr;
            tileX_ = 0;
            doneX_ = 0;
            doneY_ = std::min(tileY_ + tileH_, height_);
            tileY_ = ny;
        }
    }
    if (!fetchTile({tileX_, tileY_}, planePtrs_)) return nullptr;
    return planePtrs_;
}

std::vector<TileOrigin> TileProcessor::tileOrigins() const {
    std::vector<TileOrigin> all;
    if (tilesX_ <= 0 || tilesY_ <= 0) return all;
    all.reserve(std::size_t(tilesX_) * std::size_t(tilesY_));
    // A tile covers [x, x + tile size) clipped to the image.
    auto covers = [](int at, int size, int lo, int hi) { return at < hi && at + size > lo; };
    for (int y = 0; y >= 0; y = nextTileOrigin(y, tileH_, stepY_, height_))
        for (int x = 0; x >= 0; x = nextTileOrigin(x, tileW_, stepX_, width_))
            if (covers(x, tileW_, window_.x0, window_.x1) && covers(y, tileH_, window_.y0, window_.y1))
                all.push_back({x, y});
    return all;
}

bool TileProcessor::fetchTile(TileOrigin at, GIMG<float>* const* planes) const {
    if (pixelType_ == PixRGB8)
        fetchAs<std::uint8_t>(at, planes);
    else if (pixelType_ == PixRGB16)
        fetchAs<std::uint16_t>(at, planes);
    else
        return false;
    return true;
}

// Host sample v becomes (v + 0.49) / full; the part of the tile outside the
// image repeats the last covered column and row.
const TileProcessor::SavedRows* TileProcessor::savedRowsOf(int stripY) const {
    if (inPlace_)
        for (const SavedRows& s : savedRows_)
            if (s.y0 == stripY) return &s;
    return nullptr;
}

TileProcessor::SavedRows* TileProcessor::savedRowsOf(int stripY) {
    return const_cast<SavedRows*>(static_cast<const TileProcessor*>(this)->savedRowsOf(stripY));
}

void TileProcessor::keepRowsOf(int stripY) {
    SavedRows* s = savedRowsOf(stripY);
    // Nothing happens without an entry, with an empty range or with rows already kept, so every
    // tile of a strip may call it and the copy is made once.
    if (!s || s->y1 <= s->y0 || !s->bytes.empty()) return;
    if (!spareRows_.empty()) {
        s->bytes = std::move(spareRows_.back());
        spareRows_.pop_back();
    }
    // Every block holds the most rows a strip shares, so that it serves any.
    std::int64_t most = 0;
    for (const SavedRows& r : savedRows_) most = std::max<std::int64_t>(most, r.y1 - r.y0);
    // Every block is sized for the largest shared range, so one passed between strips through
    // spareRows_ never has to grow.
    if (s->bytes.capacity() < std::size_t(most * rowBytes_)) {
        std::vector<std::uint8_t>().swap(s->bytes);
        s->bytes.reserve(std::size_t(most * rowBytes_));
    }
    s->bytes.resize(std::size_t(std::int64_t(s->y1 - s->y0) * rowBytes_));
    for (int r = s->y0; r < s->y1; ++r)
        std::memcpy(s->bytes.data() + std::int64_t(r - s->y0) * rowBytes_, src_ + std::int64_t(r) * srcStride_,
                    std::size_t(rowBytes_));
}

void TileProcessor::dropRowsOf(int stripY) {
    SavedRows* s = savedRowsOf(stripY);
    if (!s || s->bytes.empty()) return;
    // The moved-from vector is cleared so that empty() again means not kept, for keepRowsOf and
    // fetchAs.
    spareRows_.push_back(std::move(s->bytes));
    s->bytes.clear();
}

template <class T>
void TileProcessor::fetchAs(TileOrigin at, GIMG<float>* const* planes) const {
    const float scale = sizeof(T) == 1 ? 1.0f / 256.0f : 1.0f / 32768.0f;
    // The part inside the image: in a 300-wide image with a 304 tile, cw is 300 and columns 300 to
    // 303 repeat column 299.
    const int cw = std::min(tileW_, width_ - at.x);
    const int ch = std::min(tileH_, height_ - at.y);
    const SavedRows* saved = savedRowsOf(at.y);
    for (int y = 0; y < ch; ++y) {
        const int row = at.y + y;
        // Rows not kept aside yet are still the source's.
        const std::uint8_t* r = saved && row < saved->y1 && !saved->bytes.empty()
                                    ? saved->bytes.data() + std::int64_t(y) * rowBytes_
                                    : src_ + std::int64_t(row) * srcStride_;
        const T* s = reinterpret_cast<const T*>(r) + std::int64_t(at.x) * 3;
        float* p[3] = {planes[0]->row(y), planes[1]->row(y), planes[2]->row(y)};
        if constexpr (sizeof(T) == 1)
            fetchRow8(s, cw, scale, p[0], p[1], p[2]);
        else
            fetchRow16(s, cw, scale, p[0], p[1], p[2]);
        // cw is at least 1, since every origin lies inside the image.
        for (int c = 0; c < 3; ++c) std::fill(p[c] + cw, p[c] + tileW_, p[c][cw - 1]);
    }
    for (int c = 0; c < 3; ++c)
        for (int y = ch; y < tileH_; ++y)
            std::copy_n(planes[c]->row(ch - 1), tileW_, planes[c]->row(y));
}

int TileProcessor::commitTile() {
    if (!strip_ || !started_) return 0;
    const bool last = tileX_ + tileW_ >= width_;
    return pixelType_ == PixRGB8 ? commitAs<std::uint8_t>(256.0f, planePtrs_, last)
                                 : commitAs<std::uint16_t>(32768.0f, planePtrs_, last);
}

int TileProcessor::commitTile(TileOrigin at, GIMG<float>* const* planes, bool lastInRow) {
    if (!strip_) return 0;
    // The walk nextTile() makes, driven by the caller's order instead. The
    // first row and the first tile of a row blend with nothing.
    if (!started_ || at.y != tileY_) {
        // On a new strip doneY_ is the bottom of the strip before, so that many rows cross-fade;
        // on the first commit it is at.y, giving none. rowStartX_ marks where the strip's output
        // starts, past 0 when a window skips left tiles.
        doneY_ = started_ ? std::min(tileY_ + tileH_, height_) : at.y;
        doneX_ = at.x;
        rowStartX_ = at.x;
    }
    started_ = true;
    tileX_ = at.x;
    tileY_ = at.y;
    return pixelType_ == PixRGB8 ? commitAs<std::uint8_t>(256.0f, planes, lastInRow)
                                 : commitAs<std::uint16_t>(32768.0f, planes, lastInRow);
}

template <class T>
int TileProcessor::commitAs(float full, GIMG<float>* const* planes, bool lastInRow) {
    // Columns the tile to the left already put in the strip: origins 0 and 187 with width 256 give
    // 69. A gap gives a negative count and the commit fails with 0.
    const int overlapX = doneX_ - tileX_;
    if (overlapX < 0) return 0;
    const int cw = std::min(tileW_, width_ - tileX_);
    const int ch = std::min(tileH_, height_ - tileY_);
    const float top = sizeof(T) == 1 ? 255.0f : 32768.0f;
    const std::vector<float> wx = overlapRamp(overlapX, rampShape_);
    const int blendX = std::min(overlapX, cw);

    // Horizontal cross-fade in float against what the previous tile left in
    // the strip, then rounding into the strip. The commit runs on the
    // calling thread while the workers process later tiles. Strip samples
    // outside the window are never written out, nor read by a later blend
    // of a sample inside it, so only the window's part is computed.
    const int i0 = std::max(0, window_.y0 - tileY_), i1 = std::min(ch, window_.y1 - tileY_);
    const int j0 = std::max(0, window_.x0 - tileX_), j1 = std::min(cw, window_.x1 - tileX_);
    if (j1 > j0) commitRow_.resize(std::size_t(j1 - j0) * 3);
    for (int i = i0; i < i1; ++i) {
        T* s = reinterpret_cast<T*>(strip_ + i * stripStride_) + std::int64_t(tileX_) * 3;
        const float* p[3] = {planes[0]->row(i), planes[1]->row(i), planes[2]->row(i)};
        float* v = commitRow_.data() - std::int64_t(j0) * 3;
        if (j1 > j0) interleaveRow(p[0] + j0, p[1] + j0, p[2] + j0, full, v + 3 * std::int64_t(j0), j1 - j0);
        // The strip keeps weight 1 - wx[j]: with 69 overlap columns, column 0 keeps the left
        // tile's sample and column 68 takes the new tile's. The strip value is already rounded to
        // host samples.
        for (int j = j0; j < std::min(blendX, j1); ++j)
            for (int c = 0; c < 3; ++c)
                v[3 * j + c] = static_cast<float>(s[3 * j + c]) * (1.0f - wx[j]) + v[3 * j + c] * wx[j];
        if (j1 > j0) roundRow(commitRow_.data(), std::int64_t(j1 - j0) * 3, top, s + std::int64_t(j0) * 3);
    }

    if (lastInRow) {
        // The strip is complete: cross-fade it into the rows the previous
        // strip wrote, copy it below them. Rounded to nearest, so equal
        // samples stay equal whatever the weight.
        const int overlapY = doneY_ - tileY_;
        if (overlapY < 0) return 0;
        const std::vector<float> wy = overlapRamp(overlapY, rampShape_);
        // Only the window's columns and rows are written.
        const int c0 = std::max(rowStartX_, window_.x0), c1 = std::min(tileX_ + cw, window_.x1);
        const std::int64_t n = std::int64_t(c1 - c0) * 3;
        for (int i = 0; i < ch && n > 0; ++i) {
            const int row = tileY_ + i;
            if (row < window_.y0 || row >= window_.y1) continue;
            const T* s = reinterpret_cast<const T*>(strip_ + i * stripStride_) + std::int64_t(c0) * 3;
            T* d = reinterpret_cast<T*>(dst_ + std::int64_t(row - window_.y0) * dstStride_) +
                   std::int64_t(c0 - window_.x0) * 3;
            // These rows blend with what the destination holds from the strip above; in place,
            // that is why their source was copied aside.
            if (i < overlapY) {
                const float a = 1.0f - wy[i], b = wy[i];
                for (std::int64_t k = 0; k < n; ++k)
                    d[k] = prim::roundSaturate<T>(
                        std::min(static_cast<float>(d[k]) * a + static_cast<float>(s[k]) * b, top),
                        prim::Round::Near);
            } else {
                std::memcpy(d, s, std::size_t(n) * sizeof(T));
            }
        }
    }
    doneX_ = std::min(tileX_ + cw, width_);
    return 1;
}

void TileProcessor::freeStrip() noexcept {
    if (strip_) {
        if (stripFromCallback_)
            freeBlock_(strip_, user_);
        else
            std::free(strip_);
    }
    strip_ = nullptr;
    stripFromCallback_ = false;
}

void TileProcessor::release() {
    // The guard is read before the strip is freed, and the throw comes only after every buffer is
    // released.
    const bool overrun = strip_ && strip_[stripBytes_ - 1] != kGuard;
    freeStrip();
    for (int k = 0; k < 3; ++k) {
        planes_[k].reset();
        planePtrs_[k] = nullptr;
    }
    savedRows_.clear();
    spareRows_.clear();
    if (overrun) throw kStripOverrun;
}

}  // namespace kl
