// A whole JPEG round trip and a one-block coder written plainly from the
// codec's building blocks, as references for the engine's tile coder and
// its kernel sets.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "jpeg/jpegdirect.h"

namespace kl::ref {

// The interleaved RGB canvas is replaced by what encoding and decoding it
// would give, computed without entropy coding (same contract as
// jpegRoundTrip, and the same bytes).
class DirectRoundTrip {
public:
    DirectRoundTrip(int quality, bool storeYCbCr, Subsampling sampling);
    void run(std::uint8_t* canvas, int rowBytes, int width, int height);

private:
    jpegdirect::QuantTable tables_[2];
    bool ycc_;
    Subsampling sampling_;
    std::vector<std::uint8_t> planes_[3];
    std::vector<std::uint8_t> full_[3];
};

// One block through the codec: forward DCT of the samples (minus 128),
// quantisation, dequantisation, inverse DCT, clamping. `src` and `dst` may
// be the same block.
void codeBlockScalar(const std::uint8_t* src, int srcStride, const jpegdirect::QuantTable& table,
                     std::uint8_t* dst, int dstStride);

}  // namespace kl::ref
