// Built with AVX-512 (F, VL, BW, DQ) and -ffp-contract=off.
#include "prim/vecops.h"

#define KL_VEC_NS avx512_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops avx512Ops() { return avx512_set::table(); }

}  // namespace kl::vec
