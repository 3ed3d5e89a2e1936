// Built with AVX-512 (F, VL, BW, DQ) and -ffp-contract=off.
#include "prim/vecops.h"

#define KL_VEC_NS avx512_set
#include "prim/vecops_impl.h"

namespace kl::vec {

Ops avx512Ops() { return Ops{avx512_set::nearerChroma, avx512_set::axpy1, avx512_set::axpy2, avx512_set::blockRows8,
               avx512_set::dct8ColumnsThreshold, avx512_set::idct8ColumnsAdd}; }

}  // namespace kl::vec
