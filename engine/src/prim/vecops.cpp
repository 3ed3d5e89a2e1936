#include "prim/vecops.h"

#include "pipeline/switches.h"

#define KL_VEC_NS plain_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops plainOps() { return Ops{plain_set::nearerChroma, plain_set::axpy1, plain_set::axpy2, plain_set::blockRows8,
               plain_set::dct8ColumnsThreshold, plain_set::idct8ColumnsAdd}; }

Ops bestOps() {
#if defined(KL_HAVE_AVX2_KERNEL)
    switch (engineSwitches().widest) {
    case KernelSet::Avx512:
        return avx512Ops();
    case KernelSet::Avx2:
        return avx2Ops();
    case KernelSet::Plain:
        break;
    }
#endif
    return plainOps();
}

}  // namespace kl::vec
