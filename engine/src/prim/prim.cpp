/*
 * Allocates image blocks with 32-byte alignment and a row step padded to a multiple of 32, and
 * frees them with std::free. It also sets the flush-to-zero and denormals-are-zero bits where SSE
 * control registers exist, and does nothing for them elsewhere.
 */
#include "prim/prim.h"

#include <cstdlib>

#if defined(__SSE__) || defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define KL_HAVE_SSE_CSR 1
#endif

namespace kl::prim {

namespace {

std::uint8_t* alignedRows(std::int64_t rowBytes, int height, int* step) {
    if (rowBytes <= 0 || height <= 0) {
        if (step) *step = 0;
        return nullptr;
    }
    // Rounds up to the next multiple of 32: 100 row bytes (a C4 row of 25 pixels) give a step of
    // 128.
    const std::int64_t s = (rowBytes + 31) / 32 * 32;
    // The step goes back to the caller as an int, so a padded row too wide for int is refused.
    if (s > std::numeric_limits<int>::max()) {
        if (step) *step = 0;
        return nullptr;
    }
    if (step) *step = static_cast<int>(s);
    void* p = nullptr;
    if (posix_memalign(&p, 32, static_cast<std::size_t>(s) * static_cast<std::size_t>(height)) != 0)
        return nullptr;
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

std::uint8_t* malloc8uC1(int width, int height, int* step) {
    return alignedRows(width, height, step);
}

std::uint8_t* malloc8uC4(int width, int height, int* step) {
    return alignedRows(width > 0 ? std::int64_t(width) * 4 : 0, height, step);
}

// std::free also releases posix_memalign blocks.
void free(void* block) { std::free(block); }

void initDispatch() {
    // The kernels are vectorised by the compiler for the baseline target;
    // this resolves the processor features once so later queries are free.
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#endif
}

void setFlushToZero(bool on) {
#ifdef KL_HAVE_SSE_CSR
    // This changes only the calling thread's control register.
    _MM_SET_FLUSH_ZERO_MODE(on ? _MM_FLUSH_ZERO_ON : _MM_FLUSH_ZERO_OFF);
#else
    (void)on;
#endif
}

void setDenormalsAreZero(bool on) {
#ifdef KL_HAVE_SSE_CSR
    _MM_SET_DENORMALS_ZERO_MODE(on ? _MM_DENORMALS_ZERO_ON : _MM_DENORMALS_ZERO_OFF);
#else
    (void)on;
#endif
}

}  // namespace kl::prim
