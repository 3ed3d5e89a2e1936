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

}  // namespace kl::vec::KL_VEC_NS
