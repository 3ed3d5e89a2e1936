/*
 * Turns host RGB images, 8-bit or 16-bit with samples up to 32768 and three or four samples a
 * pixel, into B, G, R, 255 display pixels. A scale within 1% of one copies the overlapping
 * top-left area straight across. Any other valid scale converts the whole image into a Scratch4
 * buffer, and the primitives' linear resize then fills the destination. The colour-managed path
 * copies the source into a packed private buffer, converts that copy in place through lcms with
 * iccConvertRows, and passes it to psImageToDisplay as an RGB8 or RGB16 image.
 */
#include "display/hostconv.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "prim/image.h"
#include "prim/pixel.h"
#include "prim/prim_arith.h"
#include "prim/prim_geometry.h"

namespace kl {

namespace {

// 16-bit host samples (0..32768) to bytes: v >> 7, limited to 255.
inline std::uint8_t host16ToByte(std::uint16_t v) {
    // Example: 32768 >> 7 is 256, which is limited to 255; 32767 >> 7 is 255, and 128 >> 7 is 1.
    const unsigned b = unsigned(v) >> 7;
    return static_cast<std::uint8_t>(b > 255 ? 255 : b);
}

// Converts the top-left width x height pixels; each row independent.
template <int PixelBytes, bool Sixteen>
void toDisplay(const std::uint8_t* src, std::int64_t srcStride, int width, int height,
               std::uint8_t* dst, std::int64_t dstStride) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x, s += PixelBytes, d += 4) {
            if constexpr (Sixteen) {
                std::uint16_t rgb[3];
                std::memcpy(rgb, s, sizeof rgb);
                // Source samples come as R, G, B, and the display bytes take them in reverse, blue
                // first.
                d[0] = host16ToByte(rgb[2]);
                d[1] = host16ToByte(rgb[1]);
                d[2] = host16ToByte(rgb[0]);
            } else {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            d[3] = 255;
        }
    }
}

void toDisplay(int pixelType, const std::uint8_t* src, std::int64_t srcStride, int width,
               int height, std::uint8_t* dst, std::int64_t dstStride) {
    switch (pixelType) {
        case PixRGB8: toDisplay<3, false>(src, srcStride, width, height, dst, dstStride); break;
        case PixRGBX8: toDisplay<4, false>(src, srcStride, width, height, dst, dstStride); break;
        case PixRGB16: toDisplay<6, true>(src, srcStride, width, height, dst, dstStride); break;
        case PixRGBX16: toDisplay<8, true>(src, srcStride, width, height, dst, dstStride); break;
        default: break;
    }
}

// A display-pixel scratch image of the source's size: aligned rows from the
// primitives' allocator, else heap rows one wider, with one spare row.
struct Scratch4 {
    std::uint8_t* data = nullptr;
    int step = 0;
    bool aligned = false;

    // The primitives' 4-channel allocator is tried first and supplies the step; plain heap rows
    // are used only when it fails, and aligned records which free to call.
    Scratch4(int width, int height) {
        data = prim::malloc8uC4(width, height, &step);
        if (data) {
            aligned = true;
            return;
        }
        // The row bytes are rounded down to 16 and two more 16-byte units are added, so the step
        // always exceeds the row: width 100 gives (400 / 16 + 2) * 16 = 432 bytes for 400 bytes of
        // pixels.
        const std::int64_t s = (4 * std::int64_t(width) / 16 + 2) * 16;
        if (s > std::numeric_limits<int>::max()) throw kNoImageMemory;
        step = static_cast<int>(s);
        data = static_cast<std::uint8_t*>(std::malloc(std::size_t(s) * (std::size_t(height) + 1)));
        if (!data) throw kNoImageMemory;
    }
    Scratch4(const Scratch4&) = delete;
    Scratch4& operator=(const Scratch4&) = delete;
    ~Scratch4() {
        if (aligned)
            prim::free(data);
        else
            std::free(data);
    }
};

// The stride must cover a full row; the product is computed in 64 bits so that wide images cannot
// overflow it.
bool validImage(const PSImage& src) {
    const std::int64_t rowBytes = std::int64_t(src.width) * bytesPerPixel(src.pixelType);
    return src.pixels && src.width > 0 && src.height > 0 && src.stride >= rowBytes;
}

bool validDisplay(const std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) {
    return dst && dstWidth > 0 && dstHeight > 0 && dstStride >= std::int64_t(dstWidth) * 4;
}

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// A null block or a non-positive size stands for sRGB. A block lcms cannot parse gives an empty
// pointer, which callers treat as failure.
ProfilePtr openProfile(const void* block, int size) {
    if (block && size > 0) return ProfilePtr(cmsOpenProfileFromMem(block, cmsUInt32Number(size)));
    return ProfilePtr(cmsCreate_sRGBProfile());
}

}  // namespace

int psImageToDisplay(const PSImage& src, std::uint8_t* dst, int dstStride, int dstWidth,
                     int dstHeight, float scale) {
    // This is checked before the buffers, so such images report KL_CONV_NOT_RGB even when they are
    // otherwise invalid.
    if (samplesUsed(src.pixelType) != 3) return KL_CONV_NOT_RGB;
    if (!validImage(src) || !validDisplay(dst, dstStride, dstWidth, dstHeight))
        return KL_CONV_FAILED;
    const auto* pixels = static_cast<const std::uint8_t*>(src.pixels);

    const double s = scale;
    // Scales from 0.99 to 1.01 copy without resampling, and a NaN scale lands here too because
    // both comparisons are false for it. Only the min(width) x min(height) top-left area is
    // written.
    if (!(s > 1.01 || s < 0.99)) {
        toDisplay(src.pixelType, pixels, src.stride, std::min(src.width, dstWidth),
                  std::min(src.height, dstHeight), dst, dstStride);
        return KL_CONV_OK;
    }
    if (!(s > 0.0) || !std::isfinite(s)) return KL_CONV_FAILED;

    // Scratch4 throws kNoImageMemory when it cannot allocate, and nothing here catches it.
    Scratch4 scratch(src.width, src.height);
    toDisplay(src.pixelType, pixels, src.stride, src.width, src.height, scratch.data, scratch.step);
    const prim::Status st = prim::resizeLinear8uC4(scratch.data, scratch.step, {src.width, src.height},
                                                   dst, dstStride, {dstWidth, dstHeight}, s, s);
    return st == prim::kOk ? KL_CONV_OK : KL_CONV_FAILED;
}

bool iccConvertRows(const IccProfiles& icc, std::uint8_t* rows, bool eightBit, std::int64_t stride,
                    int width, int height) {
    // With no profile on either side, or none with a positive size, the rows are left as they are
    // and the call succeeds.
    if (!icc.srcProfile && !icc.dstProfile) return true;
    if (icc.srcProfileSize <= 0 && icc.dstProfileSize <= 0) return true;

    ProfilePtr in = openProfile(icc.srcProfile, icc.srcProfileSize);
    if (!in) return false;
    ProfilePtr out = openProfile(icc.dstProfile, icc.dstProfileSize);
    if (!out) return false;

    const cmsUInt32Number format = eightBit ? TYPE_RGB_8 : TYPE_RGB_16;
    TransformPtr xform(cmsCreateTransform(in.get(), format, out.get(), format,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!xform) return !eightBit;  // 16-bit images are then shown unconverted

    const std::size_t rowBytes = std::size_t(width) * (eightBit ? 3 : 6);
    bool ok = true;
    // All threads share the one uncached transform; each row has its buffer.
#pragma omp parallel
    {
        // Each thread owns a buffer of rowBytes + 16 bytes. If that allocation throws, the thread
        // skips its share of rows, which stay unconverted, and ok becomes false.
        std::vector<std::uint8_t> buffer;
        bool mine = true;
        try {
            buffer.resize(rowBytes + 16);
        } catch (...) {
            mine = false;
        }
#pragma omp for schedule(static)
        for (int y = 0; y < height; ++y) {
            if (!mine) continue;
            std::uint8_t* row = rows + y * stride;
            if (eightBit) {
                // The 8-bit transform writes into the buffer, and the result is copied back over
                // the row.
                cmsDoTransform(xform.get(), row, buffer.data(), cmsUInt32Number(width));
                std::memcpy(row, buffer.data(), rowBytes);
            } else {
                auto* r16 = reinterpret_cast<std::uint16_t*>(row);
                auto* b16 = reinterpret_cast<std::uint16_t*>(buffer.data());
                const std::int64_t n = std::int64_t(width) * 3;
                for (std::int64_t i = 0; i < n; ++i)
                    r16[i] = static_cast<std::uint16_t>(2 * std::min<unsigned>(r16[i], 32767));
                cmsDoTransform(xform.get(), r16, b16, cmsUInt32Number(width));
                for (std::int64_t i = 0; i < n; ++i) r16[i] = static_cast<std::uint16_t>(b16[i] >> 1);
            }
        }
        if (!mine) {
#pragma omp atomic write
            ok = false;
        }
    }
    return ok;
}

int psImageIccToDisplay(const IccProfiles& icc, const PSImage& src, std::uint8_t* dst,
                        int dstStride, int dstWidth, int dstHeight, float scale) {
    if (!icc.srcProfile && !icc.dstProfile)
        return psImageToDisplay(src, dst, dstStride, dstWidth, dstHeight, scale);
    if (samplesUsed(src.pixelType) != 3) return KL_CONV_NOT_RGB;
    if (!validImage(src) || !validDisplay(dst, dstStride, dstWidth, dstHeight))
        return KL_CONV_FAILED;

    // Copy the rows, packed to three samples a pixel, so the host image is
    // never touched.
    const bool eightBit = bytesPerSample(src.pixelType) == 1;
    const int inPixel = bytesPerPixel(src.pixelType);
    const int outPixel = eightBit ? 3 : 6;
    const std::int64_t rowBytes = std::int64_t(src.width) * outPixel;
    // The row bytes are rounded down to 16 and 32 is added: 100 pixels of 8-bit RGB give 300 bytes
    // and a stride of 18 * 16 + 32 = 320. The buffer also has four spare rows.
    const std::int64_t stride = rowBytes / 16 * 16 + 32;
    if (stride > std::numeric_limits<int>::max()) return KL_CONV_ICC_FAILED;
    std::vector<std::uint8_t> scratch(std::size_t(stride) * (std::size_t(src.height) + 4));
    const auto* pixels = static_cast<const std::uint8_t*>(src.pixels);
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* s = pixels + std::int64_t(y) * src.stride;
        std::uint8_t* d = scratch.data() + y * stride;
        // RGB8 and RGB16 rows are copied whole; RGBX rows keep the first three samples of each
        // pixel and drop the fourth.
        if (inPixel == outPixel) {
            std::memcpy(d, s, std::size_t(rowBytes));
        } else {
            for (int x = 0; x < src.width; ++x)
                std::memcpy(d + std::int64_t(x) * outPixel, s + std::int64_t(x) * inPixel, outPixel);
        }
    }

    // Every false from iccConvertRows, including a missing 8-bit transform or a thread out of
    // memory, is reported as KL_CONV_ICC_SETUP_FAILED.
    if (!iccConvertRows(icc, scratch.data(), eightBit, stride, src.width, src.height))
        return KL_CONV_ICC_SETUP_FAILED;

    // The copy keeps the source's size and swaps in the packed type, buffer and stride; the stride
    // fits an int by the check above. scratch outlives the call that reads it.
    PSImage packed = src;
    packed.pixelType = eightBit ? PixRGB8 : PixRGB16;
    packed.pixels = scratch.data();
    packed.stride = static_cast<int>(stride);
    return psImageToDisplay(packed, dst, dstStride, dstWidth, dstHeight, scale);
}

int plane8to15(const std::uint8_t* src, int srcStride, int width, int height, std::uint16_t* dst,
               int dstStride) {
    // Worked values: byte 0 gives 128 and byte 255 gives 32768, the top of the host range. 0 is
    // returned only when the widening copy fails.
    const prim::Size roi{width, height};
    if (prim::convert<std::uint8_t, std::uint16_t>(src, srcStride, dst, dstStride, roi) != prim::kOk)
        return 0;
    // (v + 1) * 2^7
    prim::addC<std::uint16_t>(dst, dstStride, 1, dst, dstStride, roi, -7);
    return 1;
}

int plane15to8(const std::uint16_t* src, int srcStride, int width, int height, std::uint8_t* dst,
               int dstStride) {
    const prim::Size roi{width, height};
    if (prim::checkAll(prim::checkImage(src, srcStride, roi, 2), prim::checkImage(dst, dstStride, roi, 1)))
        return 0;
    GIMG<std::uint16_t> scratch(width, height);
    // (u - 128) / 2^7, negative differences as 0, half to even; then at most 255.
    prim::subC<std::uint16_t>(src, srcStride, 128, scratch.origin, scratch.step, roi, 7);
    // Worked values: 32768 gives (32768 - 128) / 128 = 255, 256 gives 1, and anything up to 128
    // gives 0. Output from plane8to15 therefore comes back as the original byte.
    prim::convert<std::uint16_t, std::uint8_t>(scratch.origin, scratch.step, dst, dstStride, roi);
    return 1;
}

}  // namespace kl
