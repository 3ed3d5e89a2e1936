// The engine's JPEG estimates at the C boundary.
#include "api/estimate_export.h"

#include <algorithm>

#include "jpeg/estimate.h"

namespace kl {

namespace {

// Copies every field of the engine's estimate into the C struct. The four std::copy calls write as
// many entries as the engine's arrays hold into the struct's fixed arrays, so those arrays must be
// no longer than the C struct's.
KlJpegTables tablesOf(const JpegEstimate& e) {
    // Value-initialised, so any field of the C struct that is not assigned below stays zero.
    KlJpegTables t{};
    t.quality = e.quality;
    t.phaseX = e.phaseX;
    t.phaseY = e.phaseY;
    t.chromaX = e.chromaX;
    t.chromaY = e.chromaY;
    t.chromaPhaseX = e.chromaPhaseX;
    t.chromaPhaseY = e.chromaPhaseY;
    t.standard = e.standard;
    t.twice = e.twice;
    std::copy(e.luma.begin(), e.luma.end(), t.luma);
    std::copy(e.chroma.begin(), e.chroma.end(), t.chroma);
    std::copy(e.lumaSure.begin(), e.lumaSure.end(), t.lumaSure);
    std::copy(e.chromaSure.begin(), e.chromaSure.end(), t.chromaSure);
    return t;
}

}  // namespace

// Only c[0] (luma) and c[1] (chroma) are read here. sx and sy are the luma-to-chroma sampling
// ratios; for example, luma 2x2 over chroma 1x1 gives 2 and 2, and luma 2x1 over 1x1 gives 2 and
// 1. A chroma factor of zero or less falls back to a ratio of 1 rather than dividing by it.
void estimateTablesOf(const PSImage& image, const KlJpegComponent* c, KlJpegTables* out) {
    if (c) {
        StepTable luma{}, chroma{};
        std::copy(c[0].table, c[0].table + 64, luma.begin());
        std::copy(c[1].table, c[1].table + 64, chroma.begin());
        const int sx = c[1].samplingX > 0 ? c[0].samplingX / c[1].samplingX : 1;
        const int sy = c[1].samplingY > 0 ? c[0].samplingY / c[1].samplingY : 1;
        *out = tablesOf(estimateJpegFromFile(image.pixelType, image.pixels, image.stride, image.width,
                                             image.height, luma, chroma, sx, sy));
        // Returning here keeps the pixel-only estimate below from overwriting the file-based one.
        return;
    }
    *out = tablesOf(estimateJpegFromPixels(image.pixelType, image.pixels, image.stride, image.width, image.height));
}

}  // namespace kl

// Works in two modes. Given a luma table, it takes the quality from that table alone and never
// reads the image. Otherwise it checks the image and estimates from its pixels, returning quality,
// phases and confidence.
extern "C" KL_ENGINE_API int32_t klEstimateJpeg(const PSImage* image, const uint16_t* lumaTable,
                                                KlJpegEstimate* result) {
    try {
        // Checked before anything is written, since every later path writes through result.
        if (!result) return KL_EST_BAD_ARGUMENT;
        *result = KlJpegEstimate{0, 0, 0, 0.0f};
        if (lumaTable) {
            result->quality = kl::jpegQualityFromTable(lumaTable);
            // Confidence is all-or-nothing in table mode: 1 for a recognised quality, 0 otherwise,
            // and then the call also reports a bad argument.
            result->confidence = result->quality > 0 ? 1.0f : 0.0f;
            return result->quality > 0 ? KL_EST_OK : KL_EST_BAD_ARGUMENT;
        }
        if (!image || !image->pixels || image->width <= 0 || image->height <= 0 ||
            image->stride <= 0)
            return KL_EST_BAD_ARGUMENT;
        const kl::JpegEstimate e = kl::estimateJpegFromPixels(image->pixelType, image->pixels,
                                                              image->stride, image->width,
                                                              image->height);
        *result = KlJpegEstimate{e.quality, e.phaseX, e.phaseY, e.confidence};
        return KL_EST_OK;
    } catch (...) {
        // No exception crosses the C boundary. Because result was zeroed first and is only
        // assigned after each estimate returns, a failure leaves it all zeros.
        return KL_EST_FAILED;
    }
}

extern "C" KL_ENGINE_API int32_t klEstimateJpegTables(const PSImage* image, const KlJpegComponent* components,
                                                      KlJpegTables* result) {
    try {
        if (!result) return KL_EST_BAD_ARGUMENT;
        *result = KlJpegTables{};
        if (!image || !image->pixels || image->width <= 0 || image->height <= 0 || image->stride <= 0)
            return KL_EST_BAD_ARGUMENT;
        // When given, components must point to at least three entries, and every step of all three
        // tables must be nonzero.
        if (components)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 64; ++i)
                    if (components[k].table[i] == 0) return KL_EST_BAD_ARGUMENT;
        kl::estimateTablesOf(*image, components, result);
        return KL_EST_OK;
    } catch (...) {
        return KL_EST_FAILED;
    }
}
