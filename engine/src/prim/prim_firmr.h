// Multi-rate FIR filtering (one-dimensional), the wavelet's filter bank.
#pragma once

#include "prim/prim.h"

namespace kl::prim {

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
