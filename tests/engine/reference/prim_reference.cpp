/*
 * Plain per-pixel versions of the out-of-line reference primitives. Each function passes every
 * image it uses to prim's checkImage, combines the results with checkAll, and returns any nonzero
 * status before touching a pixel. It then walks the roi row by row through rowPtr, so steps are
 * counted in bytes.
 */
#include "prim_reference.h"

#include <cstring>

namespace kl::ref {

using namespace prim;

// memmove allows overlapping ranges. A null pointer or a zero length makes the call do nothing.
void copyBytes(const void* src, void* dst, std::size_t len) {
    if (src && dst && len) std::memmove(dst, src, len);
}

Status addProduct(const std::uint8_t* a, int aStep, const std::uint8_t* b, int bStep, float* dst,
                  int dstStep, Size roi) {
    // Elements are one byte for the sources and a float for dst.
    if (Status s = checkAll(checkImage(a, aStep, roi, 1), checkImage(b, bStep, roi, 1),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* pa = rowPtr(a, aStep, y);
        const std::uint8_t* pb = rowPtr(b, bStep, y);
        float* pd = rowPtr(dst, dstStep, y);
        // The product is formed in int; at most 255 * 255 = 65025, which a float holds exactly. It
        // is added to dst, not stored over it.
        for (int x = 0; x < roi.width; ++x) pd[x] += float(int(pa[x]) * int(pb[x]));
    }
    return kOk;
}

Status addProduct(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep,
                  Size roi) {
    if (Status s = checkAll(checkImage(a, aStep, roi, sizeof(float)),
                            checkImage(b, bStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* pa = rowPtr(a, aStep, y);
        const float* pb = rowPtr(b, bStep, y);
        float* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) pd[x] += pa[x] * pb[x];
    }
    return kOk;
}

namespace {

// An op outside the five enumerators gives false. A NaN operand also makes every case false, so
// its mask byte is 0.
inline bool test(float a, float b, Cmp op) {
    switch (op) {
        case Cmp::Less: return a < b;
        case Cmp::LessEq: return a <= b;
        case Cmp::Eq: return a == b;
        case Cmp::GreaterEq: return a >= b;
        case Cmp::Greater: return a > b;
    }
    return false;
}

}  // namespace

Status compare(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask,
               int maskStep, Size roi, Cmp op) {
    if (Status s = checkAll(checkImage(a, aStep, roi, sizeof(float)),
                            checkImage(b, bStep, roi, sizeof(float)),
                            checkImage(mask, maskStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* pa = rowPtr(a, aStep, y);
        const float* pb = rowPtr(b, bStep, y);
        std::uint8_t* pm = rowPtr(mask, maskStep, y);
        // The mask is all-or-nothing: 255 or 0.
        for (int x = 0; x < roi.width; ++x) pm[x] = test(pa[x], pb[x], op) ? 255 : 0;
    }
    return kOk;
}

Status compareC(const float* src, int srcStep, float value, std::uint8_t* mask, int maskStep,
                Size roi, Cmp op) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(mask, maskStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* ps = rowPtr(src, srcStep, y);
        std::uint8_t* pm = rowPtr(mask, maskStep, y);
        for (int x = 0; x < roi.width; ++x) pm[x] = test(ps[x], value, op) ? 255 : 0;
    }
    return kOk;
}

Status bitNot(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, 1), checkImage(dst, dstStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* ps = rowPtr(src, srcStep, y);
        std::uint8_t* pd = rowPtr(dst, dstStep, y);
        // ~ promotes to int, so the cast keeps only the low byte: ~0x0F becomes 0xF0.
        for (int x = 0; x < roi.width; ++x) pd[x] = static_cast<std::uint8_t>(~ps[x]);
    }
    return kOk;
}

}  // namespace kl::ref
