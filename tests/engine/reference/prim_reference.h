// Primitives that only tests use, beside the engine's own in prim.h and
// built on its helpers, so that a test of them checks the engine's scaling,
// saturation and argument checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prim/prim_arith.h"

namespace kl::ref {

using prim::Size;
using prim::Status;

// test() in the .cpp maps each enumerator to the matching float comparison.
enum class Cmp { Less = 0, LessEq = 1, Eq = 2, GreaterEq = 3, Greater = 4 };

// Copies len bytes, allowing overlap; nothing happens on a null pointer or zero length.
void copyBytes(const void* src, void* dst, std::size_t len);

// Copies the pixels whose mask byte is nonzero.
template <class T, int C>
Status copyMasked(const T* src, int srcStep, T* dst, int dstStep, Size roi,
                  const std::uint8_t* mask, int maskStep) {
    using namespace prim;
    // Bytes per pixel, widened to 64 bits for checkImage; T = float and C = 3 give 12.
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, roi, px), checkImage(dst, dstStep, roi, px),
                            checkImage(mask, maskStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowPtr(src, srcStep, y);
        T* d = rowPtr(dst, dstStep, y);
        const std::uint8_t* m = rowPtr(mask, maskStep, y);
        // Pixels whose mask byte is 0 keep their old dst value, and any nonzero byte counts, not
        // only 255.
        for (int x = 0; x < roi.width; ++x)
            if (m[x])
                for (int c = 0; c < C; ++c) d[x * C + c] = s[x * C + c];
    }
    return kOk;
}

// One channel of an interleaved three-channel image into a plane; `src`
// points at that channel of the first pixel.
template <class T>
Status copyC3C1(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    using namespace prim;
    // src is checked with checkChannel, since it may point into a pixel, and dst is checked as a
    // one-element-per-pixel image.
    if (Status s = checkAll(checkChannel(src, srcStep, roi),
                            checkImage(dst, dstStep, roi, sizeof(T))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowPtr(src, srcStep, y);
        T* d = rowPtr(dst, dstStep, y);
        // Stepping three elements picks the same channel from every pixel: if src points at green,
        // only greens are copied.
        for (int x = 0; x < roi.width; ++x) d[x] = s[3 * x];
    }
    return kOk;
}

// Interleaves three planes that share srcStep into one three-channel image.
template <class T>
Status copyP3C3(const T* const src[3], int srcStep, T* dst, int dstStep, Size roi) {
    using namespace prim;
    // The array pointer is tested before src[0..2] are read; checkImage then validates each plane.
    if (!src) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src[0], srcStep, roi, sizeof(T)),
                            checkImage(src[1], srcStep, roi, sizeof(T)),
                            checkImage(src[2], srcStep, roi, sizeof(T)),
                            checkImage(dst, dstStep, roi, 3 * sizeof(T))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* a = rowPtr(src[0], srcStep, y);
        const T* b = rowPtr(src[1], srcStep, y);
        const T* c = rowPtr(src[2], srcStep, y);
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            d[3 * x] = a[x];
            d[3 * x + 1] = b[x];
            d[3 * x + 2] = c[x];
        }
    }
    return kOk;
}

// Splits a three-channel image into three planes sharing dstStep.
template <class T>
Status copyC3P3(const T* src, int srcStep, T* const dst[3], int dstStep, Size roi) {
    using namespace prim;
    // The array pointer is tested before dst[0..2] are read.
    if (!dst) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src, srcStep, roi, 3 * sizeof(T)),
                            checkImage(dst[0], dstStep, roi, sizeof(T)),
                            checkImage(dst[1], dstStep, roi, sizeof(T)),
                            checkImage(dst[2], dstStep, roi, sizeof(T))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowPtr(src, srcStep, y);
        T* a = rowPtr(dst[0], dstStep, y);
        T* b = rowPtr(dst[1], dstStep, y);
        T* c = rowPtr(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            a[x] = s[3 * x];
            b[x] = s[3 * x + 1];
            c[x] = s[3 * x + 2];
        }
    }
    return kOk;
}

// dst = a + b (scaled for integer types).
template <class T, int C>
Status add(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0) {
    // The lambda gives only the raw sum; sf and any integer scaling are handled by
    // prim::detail::binary.
    return prim::detail::binary<T, C>(a, aStep, b, bStep, dst, dstStep, roi, sf,
                                      [](auto x, auto y) { return x + y; });
}

// dst = a * b, with sf passed to binary in the same way as add.
template <class T, int C>
Status mul(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0) {
    return prim::detail::binary<T, C>(a, aStep, b, bStep, dst, dstStep, roi, sf,
                                      [](auto x, auto y) { return x * y; });
}

// dst = |a - b|
template <class T, int C>
Status absDiff(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi) {
    // Subtracting the smaller from the larger keeps the difference non-negative, so unsigned
    // operands do not wrap.
    return prim::detail::binary<T, C>(a, aStep, b, bStep, dst, dstStep, roi, 0, [](auto x, auto y) {
        return x > y ? x - y : y - x;
    });
}

// dst = b / a for floats: the second operand comes first. Division by zero
// gives +-infinity (NaN for 0/0) and the warning kDivByZero.
template <int C>
Status div(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi) {
    // Captured by reference, so a zero divisor anywhere in the roi sets it.
    bool byZero = false;
    Status s = prim::detail::binary<float, C>(a, aStep, b, bStep, dst, dstStep, roi, 0,
                                              [&byZero](float x, float y) {
                                                  // The divisor is x, the first operand, because the
                                                  // quotient is y / x; -0.0f also compares equal to
                                                  // 0.0f.
                                                  if (x == 0.0f) byZero = true;
                                                  return y / x;
                                              });
    // kDivByZero replaces only kOk; any error status from binary is returned unchanged.
    return s == prim::kOk && byZero ? prim::kDivByZero : s;
}

// dst += a * b, bytes multiplied into floats.
Status addProduct(const std::uint8_t* a, int aStep, const std::uint8_t* b, int bStep, float* dst,
                  int dstStep, Size roi);
// Float overload: the products of a and b are added into dst.
Status addProduct(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep,
                  Size roi);

// mask = 255 where (a op b), else 0.
Status compare(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask,
               int maskStep, Size roi, Cmp op);
// Compares each pixel of src with one constant instead of a second image.
Status compareC(const float* src, int srcStep, float value, std::uint8_t* mask, int maskStep,
                Size roi, Cmp op);
// dst = ~src for each byte of the roi.
Status bitNot(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);

}  // namespace kl::ref
