/*
 * Reproduces a JPEG encode and decode of an interleaved RGB canvas, skipping entropy coding. run
 * splits the rows into three full-resolution planes (YCbCr or plain RGB) in full_ and pads them by
 * edge replication. It then downsamples the chroma into block-padded planes_ and sends every 8x8
 * block through codeBlockScalar with the luma or chroma table. Next it upsamples the chroma back
 * into full_ with the codec's plain kernel and re-interleaves the result over the canvas. Both
 * buffer sets are members that each run call resizes and overwrites.
 */
#include "jpeg_reference.h"

#include <algorithm>
#include <cstring>

namespace kl::ref {

using jpegdirect::QuantTable;

namespace {

// Number of 8x8 blocks covering n samples, rounded up: 20 samples need 3 blocks.
int blocksFor(int n) { return (n + 7) / 8; }

// Replicates the last column and row of a w x h plane out to pw x ph.
void padPlane(std::uint8_t* p, int stride, int w, int h, int pw, int ph) {
    // Needs w >= 1, h >= 1, pw >= w and ph >= h. Rows are widened first, so the rows copied below
    // h already carry their padding and the bottom-right corner gets the last real sample.
    for (int y = 0; y < h; ++y) std::memset(p + std::size_t(y) * stride + w, p[std::size_t(y) * stride + w - 1], std::size_t(pw - w));
    for (int y = h; y < ph; ++y) std::memcpy(p + std::size_t(y) * stride, p + std::size_t(h - 1) * stride, std::size_t(pw));
}

// With ycc the conversion is left to the codec's rgbToYcc; otherwise R, G and B are coded as they
// are.
void splitRow(const std::uint8_t* rgb, int n, bool ycc, std::uint8_t* c0, std::uint8_t* c1,
              std::uint8_t* c2) {
    if (ycc) {
        jpegdirect::rgbToYcc(rgb, n, c0, c1, c2);
        return;
    }
    for (int x = 0; x < n; ++x) {
        c0[x] = rgb[3 * x];
        c1[x] = rgb[3 * x + 1];
        c2[x] = rgb[3 * x + 2];
    }
}

// The decoder's colour conversion (16 fraction bits).
void yccToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n,
              std::uint8_t* rgb) {
    // Adding kHalf before the shift rounds to nearest. For cr = 228 (v = 100): crr = 91881, and
    // (9188100 + 32768) >> 16 = 140, which is 1.402 * 100 rounded.
    constexpr int kScaleBits = 16, kHalf = 1 << (kScaleBits - 1);
    constexpr auto fix16 = [](double x) { return static_cast<int>(x * (1 << kScaleBits) + 0.5); };
    constexpr int crr = fix16(1.40200), cbb = fix16(1.77200);
    constexpr int crg = -fix16(0.71414), cbg = -fix16(0.34414);
    const auto clamp255 = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (int i = 0; i < n; ++i) {
        const int l = y[i], u = cb[i] - 128, v = cr[i] - 128;
        rgb[3 * i] = clamp255(l + ((crr * v + kHalf) >> kScaleBits));
        // Both green terms are summed before a single shift, so the result is rounded only once;
        // clamp255 keeps every channel in 0..255.
        rgb[3 * i + 1] = clamp255(l + ((cbg * u + kHalf + crg * v) >> kScaleBits));
        rgb[3 * i + 2] = clamp255(l + ((cbb * u + kHalf) >> kScaleBits));
    }
}

}  // namespace

// tables_[0] serves the first component and tables_[1] the chroma, both built once from quality.
DirectRoundTrip::DirectRoundTrip(int quality, bool storeYCbCr, Subsampling sampling)
    : ycc_(storeYCbCr), sampling_(sampling) {
    jpegdirect::buildQuantTables(quality, tables_);
}

// The canvas holds height rows of width * 3 bytes, rowBytes apart, and is rewritten in place.
void DirectRoundTrip::run(std::uint8_t* canvas, int rowBytes, int width, int height) {
    const int W = width, H = height;
    // Any sampling other than None or H2V2 halves the chroma across only.
    const int hs = sampling_ == Subsampling::None ? 1 : 2;   // chroma decimation across
    const int vs = sampling_ == Subsampling::H2V2 ? 2 : 1;   // and down

    // Full-resolution components, with room for the right edge expansion
    // that downsampling reads.
    const int cbw = blocksFor((W + hs - 1) / hs);  // chroma blocks across
    // The full planes must hold 2 * pw samples for each downsampled chroma row. For W = 20 and hs
    // = 2: chroma is 10 wide, so cbw = 2 blocks = 16 samples, which needs 32 full samples. Luma
    // needs only 24, so fw = 32.
    const int cbh = blocksFor((H + vs - 1) / vs);
    const int fw = std::max(blocksFor(W) * 8, cbw * 8 * hs);
    const int fh = std::max(blocksFor(H) * 8, cbh * 8 * vs);
    // Re-sized on every call because the image size may differ between calls.
    for (auto& f : full_) f.assign(std::size_t(fw) * fh, 0);
    for (int y = 0; y < H; ++y)
        splitRow(canvas + std::size_t(y) * rowBytes, W, ycc_, &full_[0][std::size_t(y) * fw],
                 &full_[1][std::size_t(y) * fw], &full_[2][std::size_t(y) * fw]);
    // The padded area is filled before downsampling reads it.
    for (auto& f : full_) padPlane(f.data(), fw, W, H, fw, fh);

    // Component planes at their coded resolution, padded to whole blocks.
    const int bw[3] = {blocksFor(W), cbw, cbw};
    const int bh[3] = {blocksFor(H), cbh, cbh};
    for (int c = 0; c < 3; ++c) {
        const int pw = bw[c] * 8, ph = bh[c] * 8;
        planes_[c].assign(std::size_t(pw) * ph, 0);
        std::uint8_t* dst = planes_[c].data();
        // Luma, or chroma that is not subsampled, is copied row by row. This fits because fw >= pw
        // and fh >= ph.
        if (c == 0 || sampling_ == Subsampling::None) {
            for (int y = 0; y < ph; ++y) std::memcpy(dst + std::size_t(y) * pw, &full_[c][std::size_t(y) * fw], std::size_t(pw));
            continue;
        }
        // For H = 21 and vs = 2: dh = 11 and ph = 16, so rows 11..15 repeat row 10.
        const int dh = (H + vs - 1) / vs;  // rows computed; the rest repeat the last
        for (int y = 0; y < dh; ++y) {
            const std::uint8_t* a = &full_[c][std::size_t(y * vs) * fw];
            // With vs == 1, b equals a and is not read. With vs == 2, row y*2+1 stays inside fh,
            // because fh >= cbh * 16.
            const std::uint8_t* b = &full_[c][std::size_t(y * vs + vs - 1) * fw];
            std::uint8_t* o = dst + std::size_t(y) * pw;
            if (vs == 1) {
                // The bias alternates 0, 1, 0, 1 so that halves do not all round the same way: 3 +
                // 4 gives 3 at even x and 4 at odd x.
                int bias = 0;
                for (int x = 0; x < pw; ++x, bias ^= 1) o[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + bias) >> 1);
            } else {
                // 1 ^ 3 = 2 and 2 ^ 3 = 1, so the four-sample average alternates between biases 1
                // and 2.
                int bias = 1;
                for (int x = 0; x < pw; ++x, bias ^= 3)
                    o[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + bias) >> 2);
            }
        }
        for (int y = dh; y < ph; ++y) std::memcpy(dst + std::size_t(y) * pw, dst + std::size_t(dh - 1) * pw, std::size_t(pw));
    }

    // Code every block and put the reconstruction back in place.
    for (int c = 0; c < 3; ++c) {
        const int pw = bw[c] * 8;
        // In RGB mode every component, including components 1 and 2, uses tables_[0].
        const QuantTable& t = tables_[(c > 0 && ycc_) ? 1 : 0];
        for (int by = 0; by < bh[c]; ++by)
            for (int bx = 0; bx < bw[c]; ++bx) {
                std::uint8_t* blk = planes_[c].data() + std::size_t(by) * 8 * pw + bx * 8;
                // Coding in place is allowed because codeBlockScalar reads the whole block before
                // it writes.
                codeBlockScalar(blk, pw, t, blk, pw);
            }
    }

    // Upsample the chroma back to full resolution over the real samples only,
    // repeating the edge sample where a neighbour is missing.
    const auto upsampleRow = jpegdirect::plainKernels().upsampleRow;
    // dw and dh count only the real chroma samples, not the block padding.
    const int dw = (W + hs - 1) / hs, dh = (H + vs - 1) / vs;
    // Scratch buffer for the kernel, with three 16-bit entries per real chroma sample.
    std::vector<std::uint16_t> tmp(std::size_t(3 * dw));
    for (int c = 1; c < 3; ++c) {
        std::uint8_t* out = full_[c].data();
        const int pw = bw[c] * 8;
        const std::uint8_t* in = planes_[c].data();
        // Unsubsampled chroma is already full resolution; only its W real columns go back into
        // full_.
        if (sampling_ == Subsampling::None) {
            for (int y = 0; y < H; ++y) std::memcpy(out + std::size_t(y) * fw, in + std::size_t(y) * pw, std::size_t(W));
            continue;
        }
        // Each coded row gives vs output rows, stopping at H. With H = 21 and dh = 11, row 10
        // gives only row 20.
        for (int y = 0; y < dh; ++y)
            for (int v = 0; v < vs && y * vs + v < H; ++v) {
                const std::uint8_t* r1 = nullptr;
                // The upper output row takes the coded row above as its neighbour and the lower
                // one takes the row below, clamped at the edges. r1 stays null when vs == 1 or dw
                // <= 2.
                if (vs == 2 && dw > 2)
                    r1 = in + std::size_t(v == 0 ? std::max(y - 1, 0) : std::min(y + 1, dh - 1)) * pw;
                upsampleRow(in + std::size_t(y) * pw, r1, dw, out + std::size_t(y * vs + v) * fw,
                            tmp.data());
            }
    }

    // Back to interleaved RGB.
    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = canvas + std::size_t(y) * rowBytes;
        // Luma comes straight from the coded plane, whose stride is bw[0] * 8; the chroma comes
        // from full_, whose stride is fw.
        const std::uint8_t* l = planes_[0].data() + std::size_t(y) * bw[0] * 8;
        const std::uint8_t* a = full_[1].data() + std::size_t(y) * fw;
        const std::uint8_t* b = full_[2].data() + std::size_t(y) * fw;
        if (ycc_) {
            yccToRgb(l, a, b, W, row);
        } else {
            for (int x = 0; x < W; ++x) {
                row[3 * x] = l[x];
                row[3 * x + 1] = a[x];
                row[3 * x + 2] = b[x];
            }
        }
    }
}

// Samples are shifted down by 128 before the DCT. All of in[] is filled before dst is written,
// which is why src and dst may alias.
void codeBlockScalar(const std::uint8_t* src, int srcStride, const QuantTable& table,
                     std::uint8_t* dst, int dstStride) {
    int in[64], coef[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) in[8 * r + k] = src[std::size_t(r) * srcStride + k] - 128;
    jpegdirect::forwardDct(in, coef);
    jpegdirect::reconstructBlock(coef, table, dst, dstStride);
}

}  // namespace kl::ref
