// The kernels of vecops.h, included once per instruction set with
// KL_VEC_NS naming the namespace. Plain loops the compiler vectorises for
// whatever set the including file is built for; stores are unconditional,
// so the selection becomes a blend.
#include <cmath>

namespace kl::vec::KL_VEC_NS {

void nearerChroma(const float* __restrict s, const float* __restrict y, const float* __restrict q1,
                  const float* __restrict q2, float factor, float* __restrict best,
                  float* __restrict o1, float* __restrict o2, int n) {
    for (int i = 0; i < n; ++i) {
        const float cost = std::fabs(s[i] - y[i]) * factor;
        const bool take = cost < best[i];
        best[i] = take ? cost : best[i];
        o1[i] = take ? q1[i] : o1[i];
        o2[i] = take ? q2[i] : o2[i];
    }
}

void axpy1(float c, const float* __restrict x, float* __restrict acc, int n) {
    for (int j = 0; j < n; ++j) acc[j] += c * x[j];
}

void axpy2(float c, const float* __restrict x, float* __restrict acc, int n) {
    for (int j = 0; j < n; ++j) acc[j] += c * x[2 * j];
}

void blockRows8(const float* __restrict m, const float* __restrict in, float* __restrict out, int blocks,
                bool add) {
    for (int k = 0; k < blocks; ++k) {
        const float* x = in + 8 * k;
        float acc[8];
        for (int r = 0; r < 8; ++r) acc[r] = m[r] * x[0];
        for (int j = 1; j < 8; ++j)
            for (int r = 0; r < 8; ++r) acc[r] += m[8 * r + j] * x[j];
        float* o = out + 8 * k;
        if (add)
            for (int r = 0; r < 8; ++r) o[r] += acc[r];
        else
            for (int r = 0; r < 8; ++r) o[r] = acc[r];
    }
}

void hardThreshold(const float* __restrict d, const float* __restrict t, float* __restrict out,
                   float* __restrict count, int n) {
    for (int i = 0; i < n; ++i) {
        const bool keep = std::fabs(d[i]) > t[i];
        out[i] = keep ? d[i] : 0.0f;
        count[i] += keep ? 1.0f : 0.0f;
    }
}

void mul(const float* __restrict a, const float* __restrict b, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

}  // namespace kl::vec::KL_VEC_NS
