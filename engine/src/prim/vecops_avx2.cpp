// Built with -mavx2 -ffp-contract=off.
#include "prim/vecops.h"

#define KL_VEC_NS avx2_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops avx2Ops() { return avx2_set::table(); }

}  // namespace kl::vec
