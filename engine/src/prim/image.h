// Image buffers of the engine.
//
// IMG<T, C> owns (or wraps) one block of rows. Blocks from the primitives'
// allocator have 32-byte aligned rows and steps that are multiples of 32;
// when that allocator has no memory the block comes from the heap with a
// step 16 bytes larger than the aligned one. Regions of interest are views
// into the one block: shift() never copies. Copying an image is explicit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "prim/prim_geometry.h"

namespace kl {

class BException {
public:
    virtual ~BException() = default;
    virtual void raise() const = 0;
};

class MemoryException : public BException {
public:
    void raise() const override {}
};

// Thrown (as an int) when neither allocator yields an image block.
constexpr int kNoImageMemory = 102;

template <class T, int C>
class IMG {
public:
    using Sample = T;
    static constexpr int kChannels = C;

    std::uint8_t* base = nullptr;
    std::uint8_t allocatedByPrimitives = 0;
    std::uint8_t external = 0;
    T* origin = nullptr;
    int step = 0;
    int width = 0;
    int height = 0;
    int roiWidth = 0;
    int roiHeight = 0;
    int status = 1;

    IMG(int w, int h, void* externalBlock = nullptr, int externalStep = 0) : width(w), height(h) {
        if (externalBlock) {
            base = static_cast<std::uint8_t*>(externalBlock);
            external = 1;
            step = externalStep;
        } else {
            allocate();
        }
        origin = reinterpret_cast<T*>(base);
        roiWidth = width;
        roiHeight = height;
    }

    IMG(const IMG&) = delete;
    IMG& operator=(const IMG&) = delete;

    // Where the region of interest starts, in pixels from the block's corner.
    int roiX() const {
        return int((reinterpret_cast<const std::uint8_t*>(origin) - base) % step /
                   std::int64_t(C * sizeof(T)));
    }
    int roiY() const { return int((reinterpret_cast<const std::uint8_t*>(origin) - base) / step); }

    virtual void shift(int dx, int dy) {
        origin = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(origin) +
                                      std::int64_t(dx) * C * std::int64_t(sizeof(T)) +
                                      std::int64_t(dy) * step);
        roiWidth -= dx;
        roiHeight -= dy;
    }

    virtual void resetRoi() {
        origin = reinterpret_cast<T*>(base);
        roiWidth = width;
        roiHeight = height;
    }

    virtual ~IMG() {
        if (external || !base) return;
        if (allocatedByPrimitives)
            prim::free(base);
        else
            std::free(base);
    }

    prim::Size roi() const { return {roiWidth, roiHeight}; }
    prim::Size size() const { return {width, height}; }

    // Row y of the whole block, and of the region of interest.
    T* row(int y) { return reinterpret_cast<T*>(base + std::int64_t(y) * step); }
    const T* row(int y) const { return reinterpret_cast<const T*>(base + std::int64_t(y) * step); }
    T* roiRow(int y) { return prim::rowPtr(origin, step, y); }

    // Copies the whole block's pixels into `dst` of the same size.
    int copyTo(IMG& dst) const {
        dst.status = prim::copy<T, C>(reinterpret_cast<const T*>(base), step,
                                      reinterpret_cast<T*>(dst.base), dst.step, size());
        return dst.status;
    }

private:
    void allocate() {
        const std::int64_t rowBytes = std::int64_t(width) * C * std::int64_t(sizeof(T));
        int alignedStep = 0;
        if (rowBytes <= std::numeric_limits<int>::max()) {
            base = prim::malloc8uC1(static_cast<int>(rowBytes), height, &alignedStep);
            if (base) {
                allocatedByPrimitives = 1;
                step = alignedStep;
                return;
            }
        }
        if (rowBytes > std::numeric_limits<int>::max() - 64) throw kNoImageMemory;
        step = (alignedStep / 16 + 1) * 16;
        const std::int64_t bytes = std::int64_t(step) * (height > 0 ? height : 0);
        base = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1)));
        if (!base) throw kNoImageMemory;
    }
};

template <class T>
class GIMG : public IMG<T, 1> {
public:
    using IMG<T, 1>::IMG;
};

template <class T>
class IMG3 : public IMG<T, 3> {
public:
    using IMG<T, 3>::IMG;
};

// ---------------------------------------------------------------------------
// Plain plane records: no virtual functions, always from the primitives'
// allocator, MemoryException when it has no memory.

namespace detail {

inline std::uint8_t* allocRows(std::int64_t rowBytes, int height, int& step) {
    if (rowBytes <= 0 || height <= 0 || rowBytes > std::numeric_limits<int>::max()) {
        step = 0;
        return nullptr;
    }
    std::uint8_t* p = prim::malloc8uC1(static_cast<int>(rowBytes), height, &step);
    if (!p) throw MemoryException();
    return p;
}

}  // namespace detail

template <class T, int Samples = 1>
struct PlaneOf {
    T* data = nullptr;
    int step = 0;
    int width = 0;
    int height = 0;

    PlaneOf() = default;
    PlaneOf(int w, int h) { allocate(w, h); }
    PlaneOf(const PlaneOf&) = delete;
    PlaneOf& operator=(const PlaneOf&) = delete;
    ~PlaneOf() {
        if (owned_) prim::free(data);
    }

    // A plane over rows it does not own, which must outlive it.
    static PlaneOf borrow(T* rows, int rowStep, int w, int h) { return PlaneOf(rows, rowStep, w, h); }
    bool owns() const { return owned_; }

    void allocate(int w, int h) {
        width = w;
        height = h;
        if (std::int64_t(w) * h == 0) {
            data = nullptr;
            step = 0;
            return;
        }
        data = reinterpret_cast<T*>(
            detail::allocRows(std::int64_t(w) * Samples * std::int64_t(sizeof(T)), h, step));
    }

    void reallocate(int w, int h) {
        if (owned_) prim::free(data);
        owned_ = true;
        data = nullptr;
        step = 0;
        width = height = 0;
        allocate(w, h);
    }

    T* row(int y) { return prim::rowPtr(data, step, y); }
    const T* row(int y) const { return prim::rowPtr(static_cast<const T*>(data), step, y); }
    prim::Size size() const { return {width, height}; }

    void fill(T value) {
        if (data) prim::set<T>(value, data, step, size());
    }

    // Copies the top and bottom dy rows and the left and right dx columns
    // into dst, which has the same size.
    void copyFrameTo(PlaneOf& dst, int dx, int dy) const {
        if (!data || !dst.data) return;
        const int ty = std::min(dy, height), tx = std::min(dx, width);
        for (int y = 0; y < height; ++y) {
            const T* s = row(y);
            T* d = dst.row(y);
            if (y < ty || y >= height - ty) {
                std::copy_n(s, std::size_t(width) * Samples, d);
            } else {
                std::copy_n(s, std::size_t(tx) * Samples, d);
                std::copy_n(s + std::size_t(width - tx) * Samples, std::size_t(tx) * Samples,
                            d + std::size_t(width - tx) * Samples);
            }
        }
    }

private:
    PlaneOf(T* rows, int rowStep, int w, int h) : data(rows), step(rowStep), width(w), height(h), owned_(false) {}
    bool owned_ = true;
};

template <class T>
using Plane = PlaneOf<T, 1>;
using PackedRGB8 = PlaneOf<std::uint8_t, 3>;

// Three planes as consecutive bands of one block of 3 * height rows.
template <class T>
struct Plane3 {
    T* plane[3] = {nullptr, nullptr, nullptr};
    int step = 0;
    int width = 0;
    int height = 0;

    Plane3() = default;
    Plane3(int w, int h) { allocate(w, h); }
    Plane3(const Plane3&) = delete;
    Plane3& operator=(const Plane3&) = delete;
    ~Plane3() { prim::free(plane[0]); }

    void allocate(int w, int h) {
        width = w;
        height = h;
        if (std::int64_t(w) * h == 0) {
            step = 0;
            return;
        }
        if (std::int64_t(h) * 3 > std::numeric_limits<int>::max()) throw MemoryException();
        auto* p = detail::allocRows(std::int64_t(w) * std::int64_t(sizeof(T)), 3 * h, step);
        for (int k = 0; k < 3; ++k)
            plane[k] = reinterpret_cast<T*>(p + std::int64_t(k) * h * step);
    }

    void reallocate(int w, int h) {
        prim::free(plane[0]);
        plane[0] = plane[1] = plane[2] = nullptr;
        step = width = height = 0;
        allocate(w, h);
    }

    T* row(int k, int y) { return prim::rowPtr(plane[k], step, y); }
    prim::Size size() const { return {width, height}; }
};

}  // namespace kl
