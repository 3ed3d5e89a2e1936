/*
 * Picks at run time which build of the vector kernels to use. The KL_NOVECTOR and KL_NOAVX512
 * environment variables force the plain or AVX2 build.
 */
#include "vecops.h"

#include <cstdlib>

#define KL_VEC_NS plain_set
#include "vecops_impl.h"

namespace kl::vec {

Ops plainOps() { return Ops{plain_set::nearerChroma, plain_set::axpy1, plain_set::axpy2}; }

Ops bestOps() {
#if defined(KL_HAVE_AVX2_KERNEL)
    if (!std::getenv("KL_NOVECTOR")) {
        // AVX-512 needs both the F and VL extensions.
        if (!std::getenv("KL_NOAVX512") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512vl"))
            return avx512Ops();
        if (__builtin_cpu_supports("avx2")) return avx2Ops();
    }
#endif
    return plainOps();
}

}  // namespace kl::vec
