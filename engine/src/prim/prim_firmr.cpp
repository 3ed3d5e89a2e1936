#include "prim/prim_firmr.h"

#include <algorithm>
#include <limits>

#include "prim/vecops.h"

namespace kl::prim {

Status firMRInit(FirMRState* state, const float* taps, int tapsLen, int up, int upPhase, int down,
                 int downPhase, const float* delayLine) {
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
    const float* s = src + first;
    for (int j = 0; j < n; ++j) acc[j] += c * s[std::int64_t(j) * down];
}

// Keeps the newest inputs in the delay line for the next piece.
void keepNewestInputs(const float* src, int n, int hist, FirMRState* state) {
    if (hist <= 0) return;
    if (n >= hist) {
        std::copy_n(src + n - hist, hist, state->delay);
    } else {
        std::copy(state->delay + n, state->delay + hist, state->delay);
        std::copy_n(src, n, state->delay + hist - n);
    }
}

}  // namespace

// Built for the baseline processor and for AVX2, chosen when the library loads.
__attribute__((target_clones("avx2", "default")))
Status firMR(const float* src, float* dst, int numIters, FirMRState* state) {
    if (!src || !dst || !state) return kNullPtrErr;
    if (numIters <= 0 || state->tapsLen < 1) return kSizeErr;
    const int taps = state->tapsLen, hist = taps - 1;
    const int up = state->up, down = state->down;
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
        const int lo = -(hist / 2) - 2;  // first even/odd index a block needs, relative to it
        float even[kBlock + 40], odd[kBlock + 40];
        auto input = [&](std::int64_t idx) -> float {
            if (idx < 0) return idx >= -hist ? delay[hist + idx] : 0.0f;
            return idx < 2 * std::int64_t(numIters) ? src[idx] : 0.0f;
        };
        for (int i0 = 0; i0 < numIters; i0 += kBlock) {
            const int n = std::min(kBlock, numIters - i0);
            // Pairs wholly inside the input in one tight loop, the edges apart.
            const int inLo = std::max(lo, -i0), inHi = std::min(n + 2, numIters - i0);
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
                const int k = dp - t;
                const int half = (k - (k & 1)) / 2;  // floor(k / 2)
                const float* x = ((k & 1) ? odd : even) + (half - lo);
                state->axpy1(c, x, acc, n);
            }
        }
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
            const int base = p * down + state->downPhase - state->upPhase;
            float* acc = up == 1 ? dst + i0 : block[p & 1];
            std::fill_n(acc, n, 0.0f);
            for (int t = 0; t < taps; ++t) {
                const int num = base - t;
                if (num % up != 0) continue;
                const float c = state->taps[t];
                if (c == 0.0f) continue;
                const int o = num / up;
                // Leading iterations whose input still lies in the delay line.
                int j0 = 0;
                if (o < 0) {
                    j0 = std::clamp((-o + down - 1) / down - i0, 0, n);
                    for (int j = 0; j < j0; ++j) acc[j] += c * delay[hist + (i0 + j) * down + o];
                }
                if (j0 < n) axpy(c, src, std::int64_t(i0 + j0) * down + o, down, acc + j0, n - j0);
            }
            if (up > 2) {
                float* d = dst + std::int64_t(i0) * up + p;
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

}  // namespace kl::prim
