/*
 * Converts a region's GEGL-layout samples (3 or 4 channels of u8, u16 or float) to and from the
 * filter's packed 3-sample host rows. allocate sizes the io buffer first. toHost then drops alpha
 * and passes 16-bit samples, and float samples first turned into 16-bit, through
 * klio::fileToHost16. fromHost does the reverse and leaves the alpha bytes in io untouched.
 */
#include "gimppixels.h"

#include <cmath>
#include <cstring>
#include <new>

#include "klhostrange.h"

namespace klgimp {

namespace {

std::uint16_t floatTo16(float v) {
    // Negative values and NaN, for which v > 0 is false, go to 0. For example, 0.5 gives 32767.5,
    // which lrint in the default rounding mode rounds to 32768.
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 65535;
    return std::uint16_t(std::lrint(double(v) * 65535.0));
}

}  // namespace

std::int64_t RegionPixels::bytesPerPixel() const {
    // For example, R'G'B'A u16 is 4 channels × 2 bytes = 8; float samples take 4 bytes each.
    const int sample = type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
    return std::int64_t(channels()) * sample;
}

const char* ioFormatName(SampleType type, bool alpha) {
    switch (type) {
    case SampleType::U8:
        return alpha ? "R'G'B'A u8" : "R'G'B' u8";
    case SampleType::U16:
        return alpha ? "R'G'B'A u16" : "R'G'B' u16";
    case SampleType::Float:
    default:
        return alpha ? "R'G'B'A float" : "R'G'B' float";
    }
}

bool allocate(RegionPixels* region) {
    // A zero width or height yields an empty buffer and returns true. The buffer is always
    // zero-filled.
    if (region->width < 0 || region->height < 0) return false;
    const std::int64_t bytes = region->rowBytes() * region->height;
    try {
        region->io.assign(std::size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void toHost(const RegionPixels& r, std::uint8_t* host, std::int64_t hostRowBytes) {
    const int n = r.channels();
    for (std::int64_t y = 0; y < r.height; ++y) {
        const std::uint8_t* in = r.io.data() + y * r.rowBytes();
        std::uint8_t* out = host + y * hostRowBytes;
        for (std::int64_t x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::int64_t i = x * n + c;
                if (r.type == SampleType::U8) {
                    out[x * 3 + c] = in[i];
                    continue;
                }
                std::uint16_t v;
                if (r.type == SampleType::U16) {
                    std::memcpy(&v, in + i * 2, 2);
                } else {
                    float f;
                    std::memcpy(&f, in + i * 4, 4);
                    v = floatTo16(f);
                }
                const std::uint16_t h = klio::fileToHost16(v);
                std::memcpy(out + (x * 3 + c) * 2, &h, 2);
            }
    }
}

void fromHost(const std::uint8_t* host, std::int64_t hostRowBytes, RegionPixels* r) {
    const int n = r->channels();
    for (std::int64_t y = 0; y < r->height; ++y) {
        const std::uint8_t* in = host + y * hostRowBytes;
        std::uint8_t* out = r->io.data() + y * r->rowBytes();
        for (std::int64_t x = 0; x < r->width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::int64_t i = x * n + c;
                if (r->type == SampleType::U8) {
                    out[i] = in[x * 3 + c];
                    continue;
                }
                std::uint16_t h;
                std::memcpy(&h, in + (x * 3 + c) * 2, 2);
                const std::uint16_t v = klio::hostToFile16(h);
                if (r->type == SampleType::U16) {
                    std::memcpy(out + i * 2, &v, 2);
                } else {
                    // Steps of 1/65535, with 65535 mapping to 1.0, so float regions keep only
                    // 16-bit precision after a run.
                    const float f = float(v) / 65535.0f;
                    std::memcpy(out + i * 4, &f, 4);
                }
            }
    }
}

}  // namespace klgimp
