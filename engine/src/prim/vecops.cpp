/*
 * Builds the plain kernel table from the shared kernel source and picks the widest table the
 * engine's switches select.
 */
#include "prim/vecops.h"

#include "pipeline/switches.h"

#define KL_VEC_NS plain_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops plainOps() { return plain_set::table(); }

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
