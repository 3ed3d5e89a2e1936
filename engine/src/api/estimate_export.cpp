// The engine's JPEG quality estimate at the C boundary.
#include "jpeg/estimate.h"
#include "klimosvel40.h"

extern "C" KL_ENGINE_API int32_t klEstimateJpeg(const PSImage* image, const uint16_t* lumaTable,
                                                KlJpegEstimate* result) {
    try {
        if (!result) return KL_EST_BAD_ARGUMENT;
        *result = KlJpegEstimate{0, 0, 0, 0.0f};
        if (lumaTable) {
            result->quality = kl::jpegQualityFromTable(lumaTable);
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
        return KL_EST_FAILED;
    }
}
