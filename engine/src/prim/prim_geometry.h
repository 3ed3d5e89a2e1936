// Primitives that move pixels: copy and set, channel interleaving, border
// replication, transposition and resampling.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "prim/prim.h"

namespace kl::prim {

// ---------------------------------------------------------------------------
// Copy and set

template <class T, int C>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, roi, px), checkImage(dst, dstStep, roi, px)))
        return s;
    for (int y = 0; y < roi.height; ++y)
        std::copy_n(rowPtr(src, srcStep, y), std::size_t(roi.width) * C, rowPtr(dst, dstStep, y));
    return kOk;
}

template <class T, int C>
Status set(const T (&value)[C], T* dst, int dstStep, Size roi) {
    if (Status s = checkImage(dst, dstStep, roi, std::int64_t(C) * sizeof(T))) return s;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) d[x * C + c] = value[c];
    }
    return kOk;
}

template <class T>
Status set(T value, T* dst, int dstStep, Size roi) {
    const T v[1] = {value};
    return set<T, 1>(v, dst, dstStep, roi);
}

// One plane into one channel of an interleaved three-channel image; `dst`
// points at that channel of the first pixel.
template <class T>
Status copyC1C3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(T)),
                            checkChannel(dst, dstStep, roi)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowPtr(src, srcStep, y);
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[3 * x] = s[x];
    }
    return kOk;
}

// Places src at (left, top) inside dst and fills the rest of dst by
// repeating the nearest edge pixel.
template <class T, int C>
Status copyReplicateBorder(const T* src, int srcStep, Size srcRoi, T* dst, int dstStep,
                           Size dstRoi, int top, int left) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, srcRoi, px),
                            checkImage(dst, dstStep, dstRoi, px)))
        return s;
    if (top < 0 || left < 0 || top + srcRoi.height > dstRoi.height ||
        left + srcRoi.width > dstRoi.width)
        return kSizeErr;
    const int right = dstRoi.width - left - srcRoi.width;
    const std::size_t rowLen = std::size_t(srcRoi.width) * C;
    for (int y = 0; y < dstRoi.height; ++y) {
        const int sy = std::clamp(y - top, 0, srcRoi.height - 1);
        const T* s = rowPtr(src, srcStep, sy);
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < left; ++x)
            for (int c = 0; c < C; ++c) d[x * C + c] = s[c];
        std::copy_n(s, rowLen, d + std::size_t(left) * C);
        const T* last = s + rowLen - C;
        T* r = d + std::size_t(left) * C + rowLen;
        for (int x = 0; x < right; ++x)
            for (int c = 0; c < C; ++c) r[x * C + c] = last[c];
    }
    return kOk;
}

// dst (roi.height wide, roi.width high) = transpose of src. The float form
// has a build for AVX2 chosen at load time.
Status transpose32f(const float* src, int srcStep, float* dst, int dstStep, Size roi);
template <class T>
Status transpose(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(T)),
                            checkImage(dst, dstStep, Size{roi.height, roi.width}, sizeof(T))))
        return s;
    constexpr int B = 32;  // blocks keep both sides in cache
    for (int y0 = 0; y0 < roi.height; y0 += B)
        for (int x0 = 0; x0 < roi.width; x0 += B) {
            const int y1 = std::min(y0 + B, roi.height), x1 = std::min(x0 + B, roi.width);
            for (int y = y0; y < y1; ++y) {
                const T* s = rowPtr(src, srcStep, y);
                for (int x = x0; x < x1; ++x) rowPtr(dst, dstStep, x)[y] = s[x];
            }
        }
    return kOk;
}

// ---------------------------------------------------------------------------
// Resampling

// Linear interpolation of a four-byte-per-pixel image by `factor` in both
// directions; pixel centres are mapped onto pixel centres.
Status resizeLinear8uC4(const std::uint8_t* src, int srcStep, Size srcRoi, std::uint8_t* dst,
                        int dstStep, Size dstRoi, double xFactor, double yFactor);

}  // namespace kl::prim
