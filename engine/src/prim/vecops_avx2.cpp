// Built with -mavx2 -ffp-contract=off.
#include "prim/vecops.h"

#define KL_VEC_NS avx2_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops avx2Ops() { return Ops{avx2_set::nearerChroma, avx2_set::axpy1, avx2_set::axpy2, avx2_set::blockRows8,
               avx2_set::dct8ColumnsThreshold, avx2_set::idct8ColumnsAdd}; }

}  // namespace kl::vec
