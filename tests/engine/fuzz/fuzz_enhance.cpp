// libFuzzer entry: each input is a method (klEnhJpegRGB, or klEnhFidelityRGB
// at its default or Best level), a parameter set, a size, a pixel type and
// pixels. The call must never crash; a non-finite argument must fail
// without touching the destination; finite ones must succeed; and a success
// must not turn a bright image black (what NaN-born values did).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "klimosvel40.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

constexpr std::uint8_t kUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    // Small images keep the runs fast; a few are wide enough for two tiles.
    const int width = 1 + in.byte() % 48 + (in.byte() % 16 == 0) * 400;
    const int height = 1 + in.byte() % 40;
    const bool sixteen = in.byte() & 1;
    const std::int32_t sampling = std::int32_t(in.byte()) - 128;
    // The high-fidelity method: a quality (-1 estimates it, 0 finds no
    // grid), a grid phase and a level; the first number is its strength.
    const int method = in.byte() % 3;
    const int quality = int(in.byte() % 102) - 1;
    const int phase = in.byte();
    float v[14];
    bool finite = true;
    for (float& f : v) {
        f = in.number();
        finite = finite && std::isfinite(f);
    }

    const int bpp = sixteen ? 6 : 3;
    const std::int32_t stride = width * bpp + 8;
    std::vector<std::uint8_t> src(std::size_t(stride) * height), dst(src.size(), kUntouched);
    // Bright pixels from the rest of the input (cycled), so black is a fault.
    const std::size_t rest = size > in.at ? size - in.at : 0;
    std::uint64_t sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            const std::uint8_t b = rest ? data[in.at + (std::size_t(y) * width * 3 + x) % rest] : 200;
            const unsigned value = 128 + b / 2;
            sum += value;
            std::uint8_t* p = src.data() + std::size_t(y) * stride + std::size_t(x) * (bpp / 3);
            if (sixteen) {
                const std::uint16_t s = std::uint16_t(value * 128);
                std::memcpy(p, &s, 2);
            } else {
                *p = std::uint8_t(value);
            }
        }

    ImageJob job{};
    job.pixelType = sixteen ? PixRGB16 : PixRGB8;
    job.srcPixels = src.data();
    job.srcStride = stride;
    job.dstPixels = dst.data();
    job.dstStride = stride;
    job.width = width;
    job.height = height;
    const KlFidelitySettings f{quality, phase % 8, phase / 8 % 8, sampling, v[0], nullptr, nullptr,
                               method == 2 ? KL_FIDELITY_BEST : KL_FIDELITY_DEFAULT};
    const int rc = method == 0 ? klEnhJpegRGB(&job, v[0], sampling, v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                              v[8], v[9], v[10], v[11], v[12], v[13])
                               : klEnhFidelityRGB(&job, &f, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                                  v[10], v[11], v[12], v[13]);
    if (!finite) {
        if (rc == KL_ENH_DONE) std::abort();
        for (std::uint8_t b : dst)
            if (b != kUntouched) std::abort();
        return 0;
    }
    if (rc != KL_ENH_DONE) std::abort();
    std::uint64_t out = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            const std::uint8_t* p = dst.data() + std::size_t(y) * stride + std::size_t(x) * (bpp / 3);
            if (sixteen) {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                if (s > 32768) std::abort();
                out += s / 128;
            } else {
                out += *p;
            }
        }
    // Every input sample is at least 128: a result darker than a quarter of
    // that on average is ruined, not enhanced.
    if (out * 4 < std::uint64_t(width) * height * 3 * 32 && sum > 0) std::abort();
    return 0;
}
