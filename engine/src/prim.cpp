/*
 * Supplies the low-level image and signal kernels the engine builds on: 32-byte aligned row
 * allocation, control of the processor's denormal handling, per-sample and neighbourhood filters
 * on float images, noise, colour transforms, bilinear resizing, window functions, a multirate FIR
 * filter and a float transpose. Nearly every entry point first checks its pointers and geometry
 * through checkImage and checkAll and returns that Status before touching data, then walks rows
 * with rowPtr and the caller's strides. The FIR filter carries state across calls: firMRInit fills
 * a FirMRState once, and each firMR call reads and then refreshes its delay line, so consecutive
 * calls filter one continuous stream. transpose32f chooses an AVX2 block path or a plain loop from
 * the engine switches.
 */
#include "prim.h"
#include "switches.h"
#include "vecops.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
#include <pmmintrin.h>
#include <xmmintrin.h>
#define KL_HAVE_SSE_CSR 1
#endif

namespace kl::prim {

namespace {

// Rounds the row size up to a multiple of 32 bytes and allocates height such rows on a 32-byte
// boundary, reporting the padded pitch through step. A non-positive size, or a pitch too large for
// an int, gives null with step 0.
std::uint8_t* alignedRows(std::int64_t rowBytes, int height, int* step) {
    if (rowBytes <= 0 || height <= 0) {
        if (step) *step = 0;
        return nullptr;
    }
    // For example, 100 bytes per row gives (100 + 31) / 32 * 32 = 128, so every row starts 32-byte
    // aligned.
    const std::int64_t s = (rowBytes + 31) / 32 * 32;
    if (s > std::numeric_limits<int>::max()) {
        if (step) *step = 0;
        return nullptr;
    }
    if (step) *step = static_cast<int>(s);
    void* p = nullptr;
    // The block comes from posix_memalign, so it is released with free() below.
    if (posix_memalign(&p, 32, static_cast<std::size_t>(s) * static_cast<std::size_t>(height)) != 0)
        return nullptr;
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

std::uint8_t* malloc8uC1(int width, int height, int* step) {
    return alignedRows(width, height, step);
}

// Four bytes per pixel, computed in 64 bits so a large width cannot overflow; a non-positive width
// becomes 0 bytes, which alignedRows rejects.
std::uint8_t* malloc8uC4(int width, int height, int* step) {
    return alignedRows(width > 0 ? std::int64_t(width) * 4 : 0, height, step);
}

void free(void* block) { std::free(block); }

void initDispatch() {
    // The kernels are vectorised by the compiler for the baseline target;
    // this resolves the processor features once so later queries are free.
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#endif
}

// Changes the MXCSR register of the calling thread only; other threads keep their own mode.
void setFlushToZero(bool on) {
#ifdef KL_HAVE_SSE_CSR
    _MM_SET_FLUSH_ZERO_MODE(on ? _MM_FLUSH_ZERO_ON : _MM_FLUSH_ZERO_OFF);
#else
    (void)on;
#endif
}

void setDenormalsAreZero(bool on) {
#ifdef KL_HAVE_SSE_CSR
    _MM_SET_DENORMALS_ZERO_MODE(on ? _MM_DENORMALS_ZERO_ON : _MM_DENORMALS_ZERO_OFF);
#else
    (void)on;
#endif
}

// ---------------------------------------------------------------------------

namespace {

// Applies f to each sample of the region in place, row by row; a failing checkImage Status is
// returned unchanged and nothing is written.
template <class F>
Status perSample(float* srcDst, int step, Size roi, F f) {
    if (Status s = checkImage(srcDst, step, roi, sizeof(float))) return s;
    for (int y = 0; y < roi.height; ++y) {
        float* p = rowPtr(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) p[x] = f(p[x]);
    }
    return kOk;
}

}  // namespace

// Caps samples at threshold; a NaN compares false and passes through unchanged.
Status thresholdGT(float* srcDst, int step, Size roi, float threshold) {
    return perSample(srcDst, step, roi, [threshold](float v) { return v > threshold ? threshold : v; });
}

// Raises samples below threshold to it; NaN again passes through.
Status thresholdLT(float* srcDst, int step, Size roi, float threshold) {
    return perSample(srcDst, step, roi, [threshold](float v) { return v < threshold ? threshold : v; });
}

__attribute__((target_clones("avx2", "default")))
Status magnitude(const float* re, const float* im, float* mag, int len) {
    if (!re || !im || !mag) return kNullPtrErr;
    // A zero or negative length is an error rather than a no-op.
    if (len <= 0) return kSizeErr;
    for (int i = 0; i < len; ++i) mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    return kOk;
}

// ---------------------------------------------------------------------------

Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor) {
    // Output x sums kernel[k] * src[x + anchor - k], so the kernel is applied reversed; e.g. size
    // 3, anchor 1 gives k0*s[x+1] + k1*s[x] + k2*s[x-1]. The source must hold kernelSize - 1 -
    // anchor samples left of the region and anchor to its right.
    if (!kernel) return kNullPtrErr;
    if (kernelSize <= 0 || anchor < 0 || anchor >= kernelSize) return kSizeErr;
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    // Tap by tap across the row, so the loop vectorises; each sample still
    // sums its products in tap order, the first added to an explicit zero as
    // a sum from zero would (a product of -0 becomes +0). The column filter
    // below does the same.
    for (int y = 0; y < roi.height; ++y) {
        const float* ps = rowPtr(src, srcStep, y) + anchor;
        float* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) pd[x] = 0.0f + kernel[0] * ps[x];
        for (int k = 1; k < kernelSize; ++k) {
            const float w = kernel[k];
            const float* pk = ps - k;
            for (int x = 0; x < roi.width; ++x) pd[x] += w * pk[x];
        }
    }
    return kOk;
}

Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor) {
    // Same sum as filterRow down columns: output row y reads source rows y + anchor - k, so rows
    // above and below the region must be readable.
    if (!kernel) return kNullPtrErr;
    if (kernelSize <= 0 || anchor < 0 || anchor >= kernelSize) return kSizeErr;
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        float* pd = rowPtr(dst, dstStep, y);
        const float* first = rowPtr(src, srcStep, std::int64_t(y) + anchor);
        for (int x = 0; x < roi.width; ++x) pd[x] = 0.0f + kernel[0] * first[x];
        for (int k = 1; k < kernelSize; ++k) {
            const float* ps = rowPtr(src, srcStep, std::int64_t(y) + anchor - k);
            const float w = kernel[k];
            for (int x = 0; x < roi.width; ++x) pd[x] += w * ps[x];
        }
    }
    return kOk;
}

namespace {

// Reads rows y-1..y+1 and columns x-1..x+1, so the source needs a one-sample border around roi. v
// starts at the centre and is folded with all nine neighbours through pick.
template <class Pick>
Status morph3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi, Pick pick) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* r0 = rowPtr(src, srcStep, std::int64_t(y) - 1);
        const float* r1 = rowPtr(src, srcStep, y);
        const float* r2 = rowPtr(src, srcStep, std::int64_t(y) + 1);
        float* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            float v = r1[x];
            for (int dx = -1; dx <= 1; ++dx) v = pick(pick(pick(v, r0[x + dx]), r1[x + dx]), r2[x + dx]);
            pd[x] = v;
        }
    }
    return kOk;
}

}  // namespace

Status erode3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    // Minimum filter; since b < a is false for a NaN neighbour, NaN neighbours are skipped, but a
    // NaN centre stays NaN.
    return morph3x3(src, srcStep, dst, dstStep, roi, [](float a, float b) { return b < a ? b : a; });
}

Status dilate3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    // Maximum filter with the same NaN behaviour as erode3x3.
    return morph3x3(src, srcStep, dst, dstStep, roi, [](float a, float b) { return b > a ? b : a; });
}

// ---------------------------------------------------------------------------

Status addRandGauss(float* srcDst, int step, Size roi, float mean, float stdDev,
                    std::uint32_t* seed) {
    // Adds Gaussian noise by the Box-Muller method, drawing uniforms from a 32-bit linear
    // congruential generator seeded from *seed; the final state is written back so the next call
    // continues the sequence.
    if (!seed) return kNullPtrErr;
    if (Status s = checkImage(srcDst, step, roi, sizeof(float))) return s;
    std::uint32_t state = *seed;
    auto uniform = [&state]() {  // in (0, 1]
        state = state * 1664525u + 1013904223u;
        // The top 24 bits plus one, over 2^24, give a value in (0, 1]: state >> 8 of 0 gives
        // 1/16777216, so log() never sees zero.
        return (double(state >> 8) + 1.0) / 16777216.0;
    };
    constexpr double kTwoPi = 6.283185307179586;
    for (int y = 0; y < roi.height; ++y) {
        float* p = rowPtr(srcDst, step, y);
        for (int x = 0; x < roi.width; ++x) {
            // Only the cosine branch is used, so each sample consumes two uniforms.
            const double r = std::sqrt(-2.0 * std::log(uniform()));
            const double n = r * std::cos(kTwoPi * uniform());
            p[x] += static_cast<float>(mean + stdDev * n);
        }
    }
    *seed = state;
    return kOk;
}

// Applies a 3x4 affine colour matrix to each pixel of three planes that share one step; the three
// inputs are read before any is written, so each output uses the original values.
Status colorTwist(float* const planes[3], int step, Size roi, const float (&t)[3][4]) {
    if (!planes) return kNullPtrErr;
    if (Status s = checkAll(checkImage(planes[0], step, roi, sizeof(float)),
                            checkImage(planes[1], step, roi, sizeof(float)),
                            checkImage(planes[2], step, roi, sizeof(float))))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        float* a = rowPtr(planes[0], step, y);
        float* b = rowPtr(planes[1], step, y);
        float* c = rowPtr(planes[2], step, y);
        for (int x = 0; x < roi.width; ++x) {
            const float p0 = a[x], p1 = b[x], p2 = c[x];
            a[x] = t[0][0] * p0 + t[0][1] * p1 + t[0][2] * p2 + t[0][3];
            b[x] = t[1][0] * p0 + t[1][1] * p1 + t[1][2] * p2 + t[1][3];
            c[x] = t[2][0] * p0 + t[2][1] * p1 + t[2][2] * p2 + t[2][3];
        }
    }
    return kOk;
}

Status resizeLinear8uC4(const std::uint8_t* src, int srcStep, Size srcRoi, std::uint8_t* dst,
                        int dstStep, Size dstRoi, double xFactor, double yFactor) {
    if (Status s = checkAll(checkImage(src, srcStep, srcRoi, 4), checkImage(dst, dstStep, dstRoi, 4)))
        return s;
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return kSizeErr;

    // Source position of each destination column, computed once.
    struct Tap {
        int x0, x1;
        float w;
    };
    auto tap = [](int d, double factor, int n) {
        // Maps pixel centres: with factor 2, d = 0 gives -0.25 (clamped to 0) and d = 1 gives
        // 0.25, i.e. x0 = 0, x1 = 1, w = 0.25.
        double s = (d + 0.5) / factor - 0.5;
        // Clamping plus limiting x1 to n - 1 repeats the edge pixel instead of reading outside the
        // source.
        s = std::clamp(s, 0.0, double(n - 1));
        Tap t;
        t.x0 = static_cast<int>(s);
        t.x1 = std::min(t.x0 + 1, n - 1);
        t.w = static_cast<float>(s - t.x0);
        return t;
    };
    // Column taps are shared by every row, so they are built once before the parallel loop and
    // freed after it.
    Tap* cols = new (std::nothrow) Tap[std::size_t(dstRoi.width)];
    if (!cols) return kNullPtrErr;
    for (int x = 0; x < dstRoi.width; ++x) cols[x] = tap(x, xFactor, srcRoi.width);

#pragma omp parallel for schedule(static)
    for (int y = 0; y < dstRoi.height; ++y) {
        const Tap ry = tap(y, yFactor, srcRoi.height);
        const std::uint8_t* r0 = rowPtr(src, srcStep, ry.x0);
        const std::uint8_t* r1 = rowPtr(src, srcStep, ry.x1);
        std::uint8_t* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < dstRoi.width; ++x) {
            const Tap& c = cols[x];
            for (int k = 0; k < 4; ++k) {
                // Each of the four channels is interpolated across in both source rows, then
                // between the two rows by ry.w.
                const float top = r0[4 * c.x0 + k] + c.w * (r0[4 * c.x1 + k] - r0[4 * c.x0 + k]);
                const float bot = r1[4 * c.x0 + k] + c.w * (r1[4 * c.x1 + k] - r1[4 * c.x0 + k]);
                const float v = top + ry.w * (bot - top);
                pd[4 * x + k] = roundSaturate<std::uint8_t>(v, Round::Near);
            }
        }
    }
    delete[] cols;
    return kOk;
}

// Packed 3-byte RGB in, three one-byte planes out sharing dstStep; Y is offset by 16 and both
// chroma planes are centred on 128, with roundSaturate clamping to the byte range.
Status rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                  Size roi) {
    if (!dst) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src, srcStep, roi, 3), checkImage(dst[0], dstStep, roi, 1),
                            checkImage(dst[1], dstStep, roi, 1), checkImage(dst[2], dstStep, roi, 1)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* p = rowPtr(src, srcStep, y);
        std::uint8_t* py = rowPtr(dst[0], dstStep, y);
        std::uint8_t* pb = rowPtr(dst[1], dstStep, y);
        std::uint8_t* pr = rowPtr(dst[2], dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const float r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
            py[x] = roundSaturate<std::uint8_t>(0.257f * r + 0.504f * g + 0.098f * b + 16.0f, Round::Near);
            pb[x] = roundSaturate<std::uint8_t>(-0.148f * r - 0.291f * g + 0.439f * b + 128.0f, Round::Near);
            pr[x] = roundSaturate<std::uint8_t>(0.439f * r - 0.368f * g - 0.071f * b + 128.0f, Round::Near);
        }
    }
    return kOk;
}

// Inverse of rgbToYCbCr: removes the 16 and 128 offsets, then rounds and saturates each channel
// into packed 3-byte RGB.
Status yCbCrToRGB(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                  Size roi) {
    if (!src) return kNullPtrErr;
    if (Status s = checkAll(checkImage(src[0], srcStep, roi, 1), checkImage(src[1], srcStep, roi, 1),
                            checkImage(src[2], srcStep, roi, 1), checkImage(dst, dstStep, roi, 3)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const std::uint8_t* py = rowPtr(src[0], srcStep, y);
        const std::uint8_t* pb = rowPtr(src[1], srcStep, y);
        const std::uint8_t* pr = rowPtr(src[2], srcStep, y);
        std::uint8_t* p = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            const float l = 1.164f * (py[x] - 16.0f);
            const float cb = pb[x] - 128.0f, cr = pr[x] - 128.0f;
            p[3 * x] = roundSaturate<std::uint8_t>(l + 1.596f * cr, Round::Near);
            p[3 * x + 1] = roundSaturate<std::uint8_t>(l - 0.392f * cb - 0.813f * cr, Round::Near);
            p[3 * x + 2] = roundSaturate<std::uint8_t>(l + 2.017f * cb, Round::Near);
        }
    }
    return kOk;
}

// ---------------------------------------------------------------------------

Status subC(float* srcDst, float value, int len) {
    if (!srcDst) return kNullPtrErr;
    if (len <= 0) return kSizeErr;
    for (int i = 0; i < len; ++i) srcDst[i] -= value;
    return kOk;
}

// Generalised Blackman window with parameter alpha, computed in double and multiplied into the
// data. At n = 0 the weight is (a + 1) / 2 - 0.5 - a / 2 = 0, so both ends go to zero; fewer than
// 3 samples are refused since len - 1 divides.
Status winBlackman(float* srcDst, int len, float alpha) {
    if (!srcDst) return kNullPtrErr;
    if (len < 3) return kSizeErr;
    const double a = alpha;
    const double k = 2.0 * 3.14159265358979323846 / double(len - 1);
    for (int n = 0; n < len; ++n) {
        const double w = (a + 1.0) / 2.0 - 0.5 * std::cos(k * n) - (a / 2.0) * std::cos(2.0 * k * n);
        srcDst[n] = static_cast<float>(srcDst[n] * w);
    }
    return kOk;
}

// ---------------------------------------------------------------------------

Status firMRInit(FirMRState* state, const float* taps, int tapsLen, int up, int upPhase, int down,
                 int downPhase, const float* delayLine) {
    // Validates the factors and phases, copies the taps and stores the vector kernels for down
    // factors 1 and 2, then loads or zeroes the delay line.
    if (!state || !taps) return kNullPtrErr;
    if (tapsLen < 1 || tapsLen > FirMRState::kMaxTaps || up < 1 || down < 1 || upPhase < 0 ||
        upPhase >= up || downPhase < 0 || downPhase >= down)
        return kSizeErr;
    std::copy_n(taps, tapsLen, state->taps);
    state->tapsLen = tapsLen;
    state->up = up;
    state->upPhase = upPhase;
    state->down = down;
    state->downPhase = downPhase;
    const vec::Ops ops = vec::bestOps();
    state->axpy1 = ops.axpy1;
    state->axpy2 = ops.axpy2;
    return firMRSetDelayLine(state, delayLine);
}

Status firMRSetDelayLine(FirMRState* state, const float* delayLine) {
    if (!state) return kNullPtrErr;
    if (state->tapsLen < 1) return kSizeErr;
    // The delay line holds the last tapsLen - 1 inputs, oldest first; a null delayLine starts from
    // silence.
    const int n = state->tapsLen - 1;
    if (delayLine)
        std::copy_n(delayLine, n, state->delay);
    else
        std::fill_n(state->delay, n, 0.0f);
    return kOk;
}

namespace {

// acc[j] += c * src[first + j * down] for j in [0, n), for factors other
// than the 1 and 2 the vector kernels serve.
inline void axpyFrom(float c, const float* src, std::int64_t first, int down, float* acc, int n) {
    // General strided case: reads every down-th input starting at first.
    const float* s = src + first;
    for (int j = 0; j < n; ++j) acc[j] += c * s[std::int64_t(j) * down];
}

}  // namespace

// Keeps the newest inputs in the delay line for the next piece.
void keepNewestInputs(const float* src, int n, int hist, FirMRState* state) {
    // After n inputs are consumed the delay line must end with the newest hist of them. When n <
    // hist the older entries shift left by n and the new ones are appended: hist 4, n 1 turns [a b
    // c d] into [b c d s0].
    if (hist <= 0) return;
    if (n >= hist) {
        std::copy_n(src + n - hist, hist, state->delay);
    } else {
        std::copy(state->delay + n, state->delay + hist, state->delay);
        std::copy_n(src, n, state->delay + hist - n);
    }
}

// Built for the baseline processor and for AVX2, chosen when the library loads.
__attribute__((target_clones("avx2", "default")))
Status firMR(const float* src, float* dst, int numIters, FirMRState* state) {
    if (!src || !dst || !state) return kNullPtrErr;
    if (numIters <= 0 || state->tapsLen < 1) return kSizeErr;
    const int taps = state->tapsLen, hist = taps - 1;
    const int up = state->up, down = state->down;
    // Index arithmetic below uses int, including numIters * down and the output count numIters *
    // up, so streams whose product exceeds int are refused.
    if (std::int64_t(numIters) * std::max(up, down) > std::numeric_limits<int>::max()) return kSizeErr;
    const float* delay = state->delay;
    // firMRInit chose the kernels for the factors the wavelet uses.
    const auto axpy = [down, state](float c, const float* x, std::int64_t first, int, float* acc, int n) {
        if (down == 1)
            state->axpy1(c, x + first, acc, n);
        else if (down == 2)
            state->axpy2(c, x + first, acc, n);
        else
            axpyFrom(c, x, first, down, acc, n);
    };

    if (up == 1 && down == 2) {
        // Decimation by 2: split the input into even and odd samples so that
        // every tap reads a contiguous run. Output i reads input 2 i + k with
        // k = downPhase - t; input before 0 comes from the delay line.
        const int dp = state->downPhase;
        constexpr int kBlock = 256;
        // Even/odd pair indices are kept relative to the block; lo reaches far enough back for the
        // most negative k = downPhase - t over all taps.
        const int lo = -(hist / 2) - 2;  // first even/odd index a block needs, relative to it
        float even[kBlock + 40], odd[kBlock + 40];
        auto input = [&](std::int64_t idx) -> float {
            // Index -1 maps to delay[hist - 1], the newest kept input; anything before the delay
            // line or past the 2 * numIters inputs reads as zero.
            if (idx < 0) return idx >= -hist ? delay[hist + idx] : 0.0f;
            return idx < 2 * std::int64_t(numIters) ? src[idx] : 0.0f;
        };
        for (int i0 = 0; i0 < numIters; i0 += kBlock) {
            const int n = std::min(kBlock, numIters - i0);
            // Pairs wholly inside the input in one tight loop, the edges apart.
            const int inLo = std::max(lo, -i0), inHi = std::min(n + 2, numIters - i0);
            // Pairs from lo to n + 1 are filled; the run wholly inside src is copied in one loop
            // and the remaining edge pairs go through input().
            for (int j = lo; j < n + 2; ++j) {
                if (j == inLo && inLo < inHi) {
                    const float* x = src + 2 * (std::int64_t(i0) + j);
                    float* e = even + (j - lo);
                    float* o = odd + (j - lo);
                    const int len = inHi - inLo;
                    for (int k = 0; k < len; ++k) {
                        e[k] = x[2 * k];
                        o[k] = x[2 * k + 1];
                    }
                    // Set to inHi - 1 so the loop's increment resumes at the first pair after the
                    // copied run.
                    j = inHi - 1;
                    continue;
                }
                const std::int64_t m = std::int64_t(i0) + j;
                even[j - lo] = input(2 * m);
                odd[j - lo] = input(2 * m + 1);
            }
            float* acc = dst + i0;
            std::fill_n(acc, n, 0.0f);
            for (int t = 0; t < taps; ++t) {
                const float c = state->taps[t];
                if (c == 0.0f) continue;
                // Output i0 + j reads input 2 (i0 + j) + k. Example: dp 0, t 3 gives k = -3, k & 1
                // = 1 and half = -2, so odd[j - 2] supplies input 2 (i0 + j) - 3.
                const int k = dp - t;
                const int half = (k - (k & 1)) / 2;  // floor(k / 2)
                const float* x = ((k & 1) ? odd : even) + (half - lo);
                // Even and odd buffers are contiguous, so the unit-stride kernel serves every tap.
                state->axpy1(c, x, acc, n);
            }
        }
        // Here down is 2, so the newest hist of the 2 * numIters inputs are kept.
        keepNewestInputs(src, numIters * down, hist, state);
        return kOk;
    }

    // Output r = i * up + p of iteration i reads, through tap t, the input
    // i * down + o with o = (p * down + downPhase - upPhase - t) / up when
    // that division is exact; other taps meet inserted zeros. Each phase is
    // summed in a contiguous block (dst itself when up is 1), then spread.
    constexpr int kBlock = 256;
    float block[2][kBlock];
    for (int i0 = 0; i0 < numIters; i0 += kBlock) {
        const int n = std::min(kBlock, numIters - i0);
        for (int p = 0; p < up; ++p) {
            // Tap t contributes to phase p only when base - t is a multiple of up. Example: up 2,
            // down 1, both phases 0, p 1: t 1 gives num 0 and o 0, while t 0 gives num 1 and is
            // skipped.
            const int base = p * down + state->downPhase - state->upPhase;
            // With up above 2 each phase is scattered right after it is summed, so two alternating
            // buffers suffice; with up 2 both are kept and interleaved after the phase loop.
            float* acc = up == 1 ? dst + i0 : block[p & 1];
            std::fill_n(acc, n, 0.0f);
            for (int t = 0; t < taps; ++t) {
                const int num = base - t;
                // C++ remainder keeps the dividend's sign, but a zero remainder still marks an
                // exact division for negative num.
                if (num % up != 0) continue;
                const float c = state->taps[t];
                if (c == 0.0f) continue;
                const int o = num / up;
                // Leading iterations whose input still lies in the delay line.
                int j0 = 0;
                if (o < 0) {
                    // Iteration j reads input (i0 + j) * down + o, which is negative while j <
                    // ceil(-o / down) - i0. Example: o -3, down 2, i0 0 gives j0 = 2, reading
                    // delay[hist - 3] and delay[hist - 1].
                    j0 = std::clamp((-o + down - 1) / down - i0, 0, n);
                    for (int j = 0; j < j0; ++j) acc[j] += c * delay[hist + (i0 + j) * down + o];
                }
                if (j0 < n) axpy(c, src, std::int64_t(i0 + j0) * down + o, down, acc + j0, n - j0);
            }
            if (up > 2) {
                float* d = dst + std::int64_t(i0) * up + p;
                // Phase p lands on every up-th output starting at p.
                for (int j = 0; j < n; ++j) d[std::int64_t(j) * up] = acc[j];
            }
        }
        if (up == 2) {
            float* d = dst + std::int64_t(i0) * 2;
            for (int j = 0; j < n; ++j) {
                d[2 * j] = block[0][j];
                d[2 * j + 1] = block[1][j];
            }
        }
    }

    keepNewestInputs(src, numIters * down, hist, state);
    return kOk;
}

namespace {

#if defined(KL_HAVE_SSE_CSR)
// 8 x 8 blocks through registers; the ragged edges go through the plain loop.
__attribute__((target("avx2"))) void transposeBlocksAvx2(const float* src, int srcStep, float* dst,
                                                          int dstStep, Size roi) {
    // Transposes full 8 x 8 blocks only: eight row vectors are interleaved by unpack, shuffle and
    // 128-bit permutes so each source column becomes a destination row; loads and stores are
    // unaligned.
    for (int y0 = 0; y0 + 8 <= roi.height; y0 += 8)
        for (int x0 = 0; x0 + 8 <= roi.width; x0 += 8) {
            __m256 r[8];
            for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(rowPtr(src, srcStep, y0 + i) + x0);
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
            const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
            const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
            const __m256 o[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                                 _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                                 _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                                 _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
            for (int i = 0; i < 8; ++i) _mm256_storeu_ps(rowPtr(dst, dstStep, x0 + i) + y0, o[i]);
        }
}
#endif

// x0 skips the columns the block pass already wrote in the rows it covered. Example: width 10,
// height 19 gives fromY 16 and fromX 8, so rows 0-15 finish columns 8 and 9 and rows 16-18 are
// copied whole.
void transposeBlocksPlain(const float* src, int srcStep, float* dst, int dstStep, Size roi, int fromY,
                          int fromX) {
    // Everything below row fromY or right of column fromX (what the 8 x 8
    // pass left), or all of it when both are 0.
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowPtr(src, srcStep, y);
        const int x0 = y < fromY ? fromX : 0;
        for (int x = x0; x < roi.width; ++x) rowPtr(dst, dstStep, x)[y] = s[x];
    }
}

}  // namespace

Status transpose32f(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
    // The destination is checked with width and height swapped, since it holds roi.height columns
    // and roi.width rows.
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(float)),
                            checkImage(dst, dstStep, Size{roi.height, roi.width}, sizeof(float))))
        return s;
#if defined(KL_HAVE_SSE_CSR)
    // The AVX2 block path runs unless the engine switches restrict kernels to Plain; the plain
    // pass then fills the ragged right and bottom edges.
    if (engineSwitches().widest != KernelSet::Plain) {
        transposeBlocksAvx2(src, srcStep, dst, dstStep, roi);
        transposeBlocksPlain(src, srcStep, dst, dstStep, roi, roi.height / 8 * 8, roi.width / 8 * 8);
        return kOk;
    }
#endif
    // With the plain kernel set, or no SSE control available, the generic transpose template does
    // the whole region.
    return transpose<float>(src, srcStep, dst, dstStep, roi);
}

}  // namespace kl::prim
