// A stand-in for the engine library, copied beside a copy of the editor as
// libklimosvel40.so. KL_FAKE_ENGINE chooses how its processing misbehaves:
// "overrun" writes the rows and one byte past the pixel segment's tail,
// "fail" returns the engine's part failure. Built without KL_FAKE_FULL it
// lacks klRGB2YCbCrAutoLevel.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "klimosvel40.h"

extern "C" {

KL_ENGINE_API int32_t klEnhJpegRGB(const ImageJob* job, float, int32_t, float, float, float,
                                   float, float, float, float, float, float, float, float,
                                   float, float) {
    const char* mode = std::getenv("KL_FAKE_ENGINE");
    if (mode && std::strcmp(mode, "fail") == 0) return KL_ENH_PART_FAILED;
    const int bpp = job->pixelType == PixRGB16 ? 6 : 3;
    auto* dst = static_cast<unsigned char*>(job->dstPixels);
    for (int y = 0; y < job->height; ++y)
        std::memset(dst + std::int64_t(y) * job->dstStride, 0, std::size_t(job->width) * bpp);
    // The pixel segment ends with 64 spare bytes, then its guard band.
    if (mode && std::strcmp(mode, "overrun") == 0)
        dst[std::int64_t(job->height) * job->dstStride + 64] = 0;
    return KL_ENH_DONE;
}

#ifdef KL_FAKE_FULL
KL_ENGINE_API int32_t klRGB2YCbCrAutoLevel(unsigned char*, int32_t, int32_t, int32_t, int32_t,
                                           int32_t) {
    return 1;
}
#endif

KL_ENGINE_API int32_t PSImageICC2QImage(const IccProfiles*, const PSImage*, unsigned char*,
                                        int32_t, int32_t, int32_t, float) {
    return KL_CONV_OK;
}

}  // extern "C"
