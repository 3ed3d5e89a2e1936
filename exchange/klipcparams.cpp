/*
 * Sizes and checks the exchange's pixel and profile segments so that every value fits the record's
 * 32-bit fields. The plug-in plans the geometry and the profile count before it creates the
 * segments. The editor checks a received record against the pixel segment's count before it
 * touches pixels. Message text is written bounded and NUL-terminated.
 */
#include "klipcparams.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace kl {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

int bytesPerPixel(int depth) { return depth == 2 ? 6 : 3; }

}  // namespace

std::int64_t klIpcRowBytes(std::int64_t width, int depth) {
    // The division truncates before the 16 is added. At depth 1, width 10 gives 30 / 16 * 16 + 16
    // = 32, and width 16 gives 48 + 16 = 64, so a row always gets spare bytes.
    return width * bytesPerPixel(depth) / 16 * 16 + 16;
}

bool klIpcPlanGeometry(std::int64_t width, std::int64_t height, int depth, KlIpcGeometry* out,
                       std::string* message) {
    auto refuse = [&](const std::string& text) {
        if (message) *message = text;
        return false;
    };
    if (depth != 1 && depth != 2) return refuse("Error: unsupported image depth.");
    if (width < 1 || height < 1 || width > kInt32Max || height > kInt32Max)
        return refuse("Error: the image has no pixels or is too large.");
    // Both factors are below 2^31 and rowBytes below 2^35, so nothing here
    // overflows 64 bits.
    const std::int64_t rowBytes = klIpcRowBytes(width, depth);
    const std::int64_t area = rowBytes * height;
    // Only the rows are limited here; the 64-byte tail added to rgbCount below lies outside the
    // 32-bit fields.
    if (area > kInt32Max) {
        return refuse("Error: the image is too large for the editor: " + std::to_string(width) +
                      " x " + std::to_string(height) + " pixels need " + std::to_string(area) +
                      " bytes; the limit is " + std::to_string(kInt32Max) + " bytes.");
    }
    out->width = static_cast<std::int32_t>(width);
    out->height = static_cast<std::int32_t>(height);
    out->depth = depth;
    out->rowBytes = static_cast<std::int32_t>(rowBytes);
    out->rgbCount = static_cast<std::uint64_t>(area + kRgbTailBytes);
    return true;
}

bool klIpcIccCount(std::int64_t iccSize, std::uint64_t* count, std::string* message) {
    if (iccSize > kInt32Max) {
        if (message) *message = "Error: the colour profile is too large.";
        return false;
    }
    *count = static_cast<std::uint64_t>(iccSize > 0 ? iccSize + kIccSlack : kIccEmptyCount);
    return true;
}

bool klIpcGeometryFits(const KlIpcParams& p, std::uint64_t rgbCount) {
    if (p.depth != 1 && p.depth != 2) return false;
    if (p.width < 1 || p.height < 1 || p.rowBytes < 1) return false;
    // The product is taken in 64 bits because width * 6 can pass the 32-bit range.
    const std::int64_t rowPixels = std::int64_t{p.width} * bytesPerPixel(p.depth);
    if (p.rowBytes < rowPixels) return false;
    // Both factors are below 2^31, so the unsigned product cannot wrap.
    const std::uint64_t area = std::uint64_t(p.rowBytes) * std::uint64_t(p.height);
    return area <= rgbCount;
}

void klIpcSetMessage(KlIpcParams& p, const char* text) {
    // Zeroing the whole field first means strncpy, limited to 257 characters, always leaves a NUL
    // at the end.
    std::memset(p.message, 0, sizeof p.message);
    if (text) std::strncpy(p.message, text, sizeof p.message - 1);
}

}  // namespace kl
