// Arithmetic primitives: per-sample operations with images and constants,
// thresholds, conversions between sample types, statistics and noise.
#pragma once

#include <cstdint>
#include <type_traits>

#include "prim/prim.h"

namespace kl::prim {

// ---------------------------------------------------------------------------
// With images and constants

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

// mag[i] = sqrt(re[i]^2 + im[i]^2) over len samples.
Status magnitude(const float* re, const float* im, float* mag, int len);

// ---------------------------------------------------------------------------
// Noise and signals

// Adds Gaussian noise; the caller holds the generator state in *seed.
Status addRandGauss(float* srcDst, int step, Size roi, float mean, float stdDev,
                    std::uint32_t* seed);

// In place on len samples: p[i] -= value.
Status subC(float* srcDst, float value, int len);

}  // namespace kl::prim
