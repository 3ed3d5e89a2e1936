// Pixel requests: the whole filter rectangle at once, the three colour
// planes interleaved, rows copied unchanged in both directions.
#include <cstdio>
#include <cstring>

#include "kltrace.h"
#include "plugin.h"

namespace klp {

namespace {

// bigDocumentData is null on hosts with 16-bit coordinates only, which then never use the 32-bit
// rectangles.
bool using32(const FilterRecord& rec) {
    return rec.bigDocumentData && rec.bigDocumentData->PluginUsing32BitCoordinates;
}

// Keeps the low 16 bits of each edge, e.g. 70000 becomes 4464.
Rect16 low16(const VRect& r) {
    return Rect16{static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.left),
                  static_cast<std::int16_t>(r.bottom), static_cast<std::int16_t>(r.right)};
}

// Planes 0 to 2 are the three colour planes; padding is asked for only where the host supports it,
// and an inputRate of 0x10000 asks for every pixel.
void prepareRequest(FilterRecord& rec) {
    rec.inLoPlane = 0;
    rec.inHiPlane = 2;
    rec.outLoPlane = 0;
    rec.outHiPlane = 2;
    if (rec.supportsPadding) {
        rec.inputPadding = plugInWantsErrorOnBoundsException;
        rec.outputPadding = plugInWantsErrorOnBoundsException;
    }
    if (rec.samplingSupport) rec.inputRate = 0x10000;
}

void traceRect(const char* label, const VRect& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d", r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    kl::klTraceText(label, text);
}

std::size_t rowPixelBytes(const FilterRecord& rec, const VRect& r) {
    // The width is taken in 64 bits so right minus left cannot overflow. E.g. 100 pixels in
    // RGB48Mode give 600 bytes; an unknown mode counts 3 bytes per pixel.
    const std::size_t width = r.right > r.left ? std::size_t(std::int64_t{r.right} - r.left) : 0;
    return width * (depthOfMode(rec.imageMode) == 2 ? 6 : 3);
}

std::int64_t rows(const VRect& r) { return r.bottom > r.top ? std::int64_t{r.bottom} - r.top : 0; }

}  // namespace

VRect filterRect(const FilterRecord& rec) {
    if (using32(rec)) return rec.bigDocumentData->filterRect32;
    const Rect16& f = rec.filterRect;
    return VRect{f.top, f.left, f.bottom, f.right};
}

int depthOfMode(std::int16_t imageMode) {
    return imageMode == RGBMode ? 1 : imageMode == RGB48Mode ? 2 : 0;
}

// The 16-bit rectangles are always written, so a host without 32-bit coordinates still receives
// the request.
void setRequestRects(FilterRecord& rec, const VRect& in, const VRect& out, const VRect& mask) {
    if (using32(rec)) {
        rec.bigDocumentData->inRect32 = in;
        rec.bigDocumentData->outRect32 = out;
        rec.bigDocumentData->maskRect32 = mask;
    }
    rec.inRect = low16(in);
    rec.outRect = low16(out);
    rec.maskRect = low16(mask);
}

// Asks only for input, with empty output and mask rectangles. A null dst only advances the host's
// state; otherwise each row is copied from the host's stride to the caller's.
bool getInData(FilterRecord& rec, const VRect& r, std::uint8_t* dst, std::int64_t stride) {
    kl::klTraceText("KA-getInData()", "begin");
    const VRect empty{0, 0, 0, 0};
    setRequestRects(rec, r, empty, empty);
    prepareRequest(rec);
    if (!rec.advanceState || rec.advanceState() != noErr) return false;
    traceRect("KA-getInData(), inRect", r);
    if (dst) {
        const std::size_t bytes = rowPixelBytes(rec, r);
        const auto* src = static_cast<const std::uint8_t*>(rec.inData);
        // A host that reports success but gives no data for a non-empty rectangle fails the
        // request.
        if (!src && bytes > 0 && rows(r) > 0) return false;
        for (std::int64_t y = 0; y < rows(r); ++y)
            std::memcpy(dst + y * stride, src + y * rec.inRowBytes, bytes);
    }
    kl::klTracePointer("KA-getInData() - end", dst);
    return true;
}

// Mirrors getInData for output: the caller's rows are copied into the buffer the host points
// outData at.
bool saveOutData(FilterRecord& rec, const VRect& r, const std::uint8_t* src, std::int64_t stride) {
    kl::klTraceText("KA-saveOutData()", "begin");
    const VRect empty{0, 0, 0, 0};
    setRequestRects(rec, empty, r, empty);
    prepareRequest(rec);
    if (!rec.advanceState || rec.advanceState() != noErr) return false;
    traceRect("KA-saveOutData(), outRect", r);
    if (src) {
        const std::size_t bytes = rowPixelBytes(rec, r);
        auto* dst = static_cast<std::uint8_t*>(rec.outData);
        if (!dst && bytes > 0 && rows(r) > 0) return false;
        for (std::int64_t y = 0; y < rows(r); ++y)
            std::memcpy(dst + y * rec.outRowBytes, src + y * stride, bytes);
    }
    kl::klTraceText("KA-saveOutData()", "end");
    return true;
}

}  // namespace klp
