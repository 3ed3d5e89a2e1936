// Primitive image and signal operations of the engine.
//
// Every operation takes a region of interest and row steps in bytes and
// returns a status: 0 success, a negative error (the operation then writes
// nothing) or a positive warning. Integer forms compute exactly, scale by
// 2^-scaleFactor rounding half to even, then saturate; conversions from
// float round toward zero or to nearest-even and saturate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kl::prim {

enum Status : int {
    kOk = 0,
    kNullPtrErr = -8,
    kSizeErr = -6,
    kStepErr = -14,
    kDivByZero = 6,
};

struct Size {
    int width;
    int height;
};

enum class Round { Zero = 0, Near = 1 };

// ---------------------------------------------------------------------------
// Memory and start-up

// Aligned image blocks: rows of `width` (times 4 for the C4 form) bytes,
// the step rounded up to a multiple of 32 and the block 32-byte aligned.
// Null for a width or height of 0 or less, with *step set to 0.
std::uint8_t* malloc8uC1(int width, int height, int* step);
std::uint8_t* malloc8uC4(int width, int height, int* step);
void free(void* block);

// Chooses the code path of later calls; call once at load time.
void initDispatch();
void setFlushToZero(bool on);
void setDenormalsAreZero(bool on);

// ---------------------------------------------------------------------------
// Helpers shared by the templates

template <class T>
inline T* rowPtr(T* base, std::int64_t step, std::int64_t y) {
    using B = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + y * step);
}

// Saturates an exact integer result into T.
template <class T>
inline T saturate(std::int64_t v) {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// v * 2^-sf, rounded half to even; negative factors shift left.
inline std::int64_t scaleHalfEven(std::int64_t v, int sf) {
    if (sf == 0) return v;
    if (sf < 0) return v * (std::int64_t(1) << std::min(-sf, 31));
    if (sf > 62) return 0;
    const std::int64_t d = std::int64_t(1) << sf;
    std::int64_t q = v / d;
    std::int64_t r = v % d;
    if (r < 0) { --q; r += d; }  // floor division, remainder in [0, d)
    const std::int64_t half = d / 2;
    if (r > half || (r == half && (q & 1))) ++q;
    return q;
}

// Float to integer with the given rounding, saturating; NaN gives 0.
template <class T>
inline T roundSaturate(float v, Round mode) {
    if (std::isnan(v)) return 0;
    const float lo = static_cast<float>(std::numeric_limits<T>::min());
    const float hi = static_cast<float>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    // Rounds half to even in the default rounding mode, which the engine
    // never changes: one conversion instruction, not a library call.
    if (mode == Round::Zero) return static_cast<T>(static_cast<std::int64_t>(v));
#if defined(__SSE2__)
    return static_cast<T>(_mm_cvtss_si32(_mm_set_ss(v)));
#else
    return static_cast<T>(std::lrint(v));
#endif
}

template <class T>
constexpr bool kIsInt = std::is_integral_v<T>;

// A region whose rows hold `rowBytes` bytes each.
inline Status checkRows(const void* p, int step, Size roi, std::int64_t rowBytes) {
    if (!p) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0) return kSizeErr;
    if (step <= 0 || step < rowBytes) return kStepErr;
    return kOk;
}

inline Status checkImage(const void* p, int step, Size roi, std::int64_t pixelBytes) {
    return checkRows(p, step, roi, roi.width * pixelBytes);
}

// One channel of a three-channel image: the last pixel's other two samples
// need not lie in the row.
template <class T>
inline Status checkChannel(const T* p, int step, Size roi) {
    return checkRows(p, step, roi, (3 * std::int64_t(roi.width) - 2) * std::int64_t(sizeof(T)));
}

template <class... Rest>
inline Status checkAll(Status s, Rest... rest) {
    if (s != kOk) return s;
    if constexpr (sizeof...(rest) == 0) {
        return kOk;
    } else {
        return checkAll(rest...);
    }
}

// ---------------------------------------------------------------------------
// Copy and set

template <class T, int C>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, roi, px), checkImage(dst, dstStep, roi, px)))
        return s;
    for (int y = 0; y < roi.height; ++y)
        std::copy_n(rowPtr(src, srcStep, y), std::size_t(roi.width) * C, rowPtr(dst, dstStep, y));
    return kOk;
}

template <class T, int C>
Status set(const T (&value)[C], T* dst, int dstStep, Size roi) {
    if (Status s = checkImage(dst, dstStep, roi, std::int64_t(C) * sizeof(T))) return s;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) d[x * C + c] = value[c];
    }
    return kOk;
}

template <class T>
Status set(T value, T* dst, int dstStep, Size roi) {
    const T v[1] = {value};
    return set<T, 1>(v, dst, dstStep, roi);
}

// One plane into one channel of an interleaved three-channel image; `dst`
// points at that channel of the first pixel.
template <class T>
Status copyC1C3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(T)),
                            checkChannel(dst, dstStep, roi)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowPtr(src, srcStep, y);
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[3 * x] = s[x];
    }
    return kOk;
}

// Places src at (left, top) inside dst and fills the rest of dst by
// repeating the nearest edge pixel.
template <class T, int C>
Status copyReplicateBorder(const T* src, int srcStep, Size srcRoi, T* dst, int dstStep,
                           Size dstRoi, int top, int left) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, srcRoi, px),
                            checkImage(dst, dstStep, dstRoi, px)))
        return s;
    if (top < 0 || left < 0 || top + srcRoi.height > dstRoi.height ||
        left + srcRoi.width > dstRoi.width)
        return kSizeErr;
    const int right = dstRoi.width - left - srcRoi.width;
    const std::size_t rowLen = std::size_t(srcRoi.width) * C;
    for (int y = 0; y < dstRoi.height; ++y) {
        const int sy = std::clamp(y - top, 0, srcRoi.height - 1);
        const T* s = rowPtr(src, srcStep, sy);
        T* d = rowPtr(dst, dstStep, y);
        for (int x = 0; x < left; ++x)
            for (int c = 0; c < C; ++c) d[x * C + c] = s[c];
        std::copy_n(s, rowLen, d + std::size_t(left) * C);
        const T* last = s + rowLen - C;
        T* r = d + std::size_t(left) * C + rowLen;
        for (int x = 0; x < right; ++x)
            for (int c = 0; c < C; ++c) r[x * C + c] = last[c];
    }
    return kOk;
}

// dst (roi.height wide, roi.width high) = transpose of src. The float form
// has a build for AVX2 chosen at load time.
Status transpose32f(const float* src, int srcStep, float* dst, int dstStep, Size roi);
template <class T>
Status transpose(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, sizeof(T)),
                            checkImage(dst, dstStep, Size{roi.height, roi.width}, sizeof(T))))
        return s;
    constexpr int B = 32;  // blocks keep both sides in cache
    for (int y0 = 0; y0 < roi.height; y0 += B)
        for (int x0 = 0; x0 < roi.width; x0 += B) {
            const int y1 = std::min(y0 + B, roi.height), x1 = std::min(x0 + B, roi.width);
            for (int y = y0; y < y1; ++y) {
                const T* s = rowPtr(src, srcStep, y);
                for (int x = x0; x < x1; ++x) rowPtr(dst, dstStep, x)[y] = s[x];
            }
        }
    return kOk;
}

// ---------------------------------------------------------------------------
// Arithmetic

namespace detail {

// dst = op(a, b) over C-channel pixels; integer results are scaled and
// saturated, float results are stored as computed.
template <class T, int C, class Op>
Status binary(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi,
              int sf, Op op) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(a, aStep, roi, px), checkImage(b, bStep, roi, px),
                            checkImage(dst, dstStep, roi, px)))
        return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const T* pa = rowPtr(a, aStep, y);
        const T* pb = rowPtr(b, bStep, y);
        T* pd = rowPtr(dst, dstStep, y);
        if constexpr (kIsInt<T>) {
            for (int i = 0; i < n; ++i)
                pd[i] = saturate<T>(scaleHalfEven(op(std::int64_t(pa[i]), std::int64_t(pb[i])), sf));
        } else {
            for (int i = 0; i < n; ++i) pd[i] = op(pa[i], pb[i]);
        }
    }
    return kOk;
}

template <class T, int C, class Op>
Status withConst(const T* src, int srcStep, const T (&v)[C], T* dst, int dstStep, Size roi,
                 int sf, Op op) {
    const std::int64_t px = std::int64_t(C) * sizeof(T);
    if (Status s = checkAll(checkImage(src, srcStep, roi, px), checkImage(dst, dstStep, roi, px)))
        return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* ps = rowPtr(src, srcStep, y);
        T* pd = rowPtr(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) {
                const int i = x * C + c;
                if constexpr (kIsInt<T>)
                    pd[i] = saturate<T>(scaleHalfEven(op(std::int64_t(ps[i]), std::int64_t(v[c])), sf));
                else
                    pd[i] = op(ps[i], v[c]);
            }
    }
    return kOk;
}

}  // namespace detail

// dst = b - a: the second operand comes first.
template <class T, int C>
Status sub(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::binary<T, C>(a, aStep, b, bStep, dst, dstStep, roi, sf,
                                [](auto x, auto y) { return y - x; });
}

template <class T, int C>
Status addC(const T* src, int srcStep, const T (&v)[C], T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::withConst<T, C>(src, srcStep, v, dst, dstStep, roi, sf,
                                   [](auto x, auto c) { return x + c; });
}

// dst = src - v
template <class T, int C>
Status subC(const T* src, int srcStep, const T (&v)[C], T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::withConst<T, C>(src, srcStep, v, dst, dstStep, roi, sf,
                                   [](auto x, auto c) { return x - c; });
}

template <class T, int C>
Status mulC(const T* src, int srcStep, const T (&v)[C], T* dst, int dstStep, Size roi, int sf = 0) {
    return detail::withConst<T, C>(src, srcStep, v, dst, dstStep, roi, sf,
                                   [](auto x, auto c) { return x * c; });
}

// One-channel shorthands with a scalar constant; in place when src == dst.
template <class T>
Status addC(const T* src, int srcStep, T v, T* dst, int dstStep, Size roi, int sf = 0) {
    const T c[1] = {v};
    return addC<T, 1>(src, srcStep, c, dst, dstStep, roi, sf);
}
template <class T>
Status subC(const T* src, int srcStep, T v, T* dst, int dstStep, Size roi, int sf = 0) {
    const T c[1] = {v};
    return subC<T, 1>(src, srcStep, c, dst, dstStep, roi, sf);
}
template <class T>
Status mulC(const T* src, int srcStep, T v, T* dst, int dstStep, Size roi, int sf = 0) {
    const T c[1] = {v};
    return mulC<T, 1>(src, srcStep, c, dst, dstStep, roi, sf);
}

// ---------------------------------------------------------------------------
// Thresholds

// In place: values above (below) the threshold become the threshold.
Status thresholdGT(float* srcDst, int step, Size roi, float threshold);
Status thresholdLT(float* srcDst, int step, Size roi, float threshold);

// ---------------------------------------------------------------------------
// Conversions between sample types: widening is exact, narrowing saturates,
// float sources are rounded with `mode`.

template <class S, class D, int C = 1>
Status convert(const S* src, int srcStep, D* dst, int dstStep, Size roi, Round mode = Round::Near) {
    if (Status s = checkAll(checkImage(src, srcStep, roi, std::int64_t(C) * sizeof(S)),
                            checkImage(dst, dstStep, roi, std::int64_t(C) * sizeof(D))))
        return s;
    const int n = roi.width * C;
    for (int y = 0; y < roi.height; ++y) {
        const S* ps = rowPtr(src, srcStep, y);
        D* pd = rowPtr(dst, dstStep, y);
        if constexpr (std::is_floating_point_v<D>) {
            for (int i = 0; i < n; ++i) pd[i] = static_cast<D>(ps[i]);
        } else if constexpr (std::is_floating_point_v<S>) {
            for (int i = 0; i < n; ++i) pd[i] = roundSaturate<D>(static_cast<float>(ps[i]), mode);
        } else {
            for (int i = 0; i < n; ++i) pd[i] = saturate<D>(std::int64_t(ps[i]));
        }
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// Statistics

// Mean of every channel, in double precision.
template <class T, int C>
Status mean(const T* src, int srcStep, Size roi, double (&out)[C]) {
    if (Status s = checkImage(src, srcStep, roi, std::int64_t(C) * sizeof(T))) return s;
    double sum[C] = {};
    for (int y = 0; y < roi.height; ++y) {
        const T* p = rowPtr(src, srcStep, y);
        double rowSum[C] = {};
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < C; ++c) rowSum[c] += p[x * C + c];
        for (int c = 0; c < C; ++c) sum[c] += rowSum[c];
    }
    const double n = double(roi.width) * double(roi.height);
    for (int c = 0; c < C; ++c) out[c] = sum[c] / n;
    return kOk;
}

// mag[i] = sqrt(re[i]^2 + im[i]^2)
Status magnitude(const float* re, const float* im, float* mag, int len);

// ---------------------------------------------------------------------------
// Filters. The source pointer is at the first output pixel; the filter
// reads outside the region, so the caller provides the border.

// dst(x) = sum_k kernel[k] * src(x + anchor - k): a convolution.
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor);
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor);
// 3x3 minimum and maximum.
Status erode3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);
Status dilate3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// ---------------------------------------------------------------------------
// Noise, colour, geometry

// Adds Gaussian noise; the caller holds the generator state in *seed.
Status addRandGauss(float* srcDst, int step, Size roi, float mean, float stdDev,
                    std::uint32_t* seed);

// In place on three planes: p_i = t[i][0] p0 + t[i][1] p1 + t[i][2] p2 + t[i][3].
Status colorTwist(float* const planes[3], int step, Size roi, const float (&twist)[3][4]);

// Linear interpolation of a four-byte-per-pixel image by `factor` in both
// directions; pixel centres are mapped onto pixel centres.
Status resizeLinear8uC4(const std::uint8_t* src, int srcStep, Size srcRoi, std::uint8_t* dst,
                        int dstStep, Size dstRoi, double xFactor, double yFactor);

// BT.601 with video ranges (luma 16..235, chroma 16..240 about 128),
// rounded to nearest and limited to 0..255.
Status rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                  Size roi);
Status yCbCrToRGB(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                  Size roi);

// ---------------------------------------------------------------------------
// Signal (one-dimensional) operations

Status subC(float* srcDst, float value, int len);
// Multiplies by the Blackman window of parameter alpha.
Status winBlackman(float* srcDst, int len, float alpha);

// ---------------------------------------------------------------------------
// Multi-rate FIR filtering (one-dimensional)

// A multi-rate FIR filter. The input is up-sampled by `up` (input sample q
// lands at position q * up + upPhase, zeros between), convolved with the
// taps, and down-sampled by keeping positions r * down + downPhase. The
// delay line keeps the last tapsLen - 1 inputs, so a long signal may be
// filtered in pieces. Plain data: a thread that filters owns its state.
struct FirMRState {
    static constexpr int kMaxTaps = 64;
    float taps[kMaxTaps];
    float delay[kMaxTaps];  // oldest first; delay[tapsLen - 2] is the newest input
    int tapsLen = 0;
    int up = 1, upPhase = 0;
    int down = 1, downPhase = 0;
    // The widest multiply-add kernels, chosen by firMRInit (same bits in every set).
    void (*axpy1)(float c, const float* x, float* acc, int n) = nullptr;
    void (*axpy2)(float c, const float* x, float* acc, int n) = nullptr;
};

// Needs 1 <= tapsLen <= kMaxTaps, factors of 1 or more and phases in
// 0 .. factor - 1. `delayLine` holds the tapsLen - 1 inputs before the first
// one filtered, oldest first; null gives zeros.
Status firMRInit(FirMRState* state, const float* taps, int tapsLen, int up, int upPhase, int down,
                 int downPhase, const float* delayLine);
Status firMRSetDelayLine(FirMRState* state, const float* delayLine);
// Reads numIters * down samples of src and writes numIters * up samples to
// dst, which must not overlap src. Taps of exactly 0 are skipped, which
// only shows with infinite inputs (no 0 * inf = NaN through them).
Status firMR(const float* src, float* dst, int numIters, FirMRState* state);

}  // namespace kl::prim
