/*
 * Reads the switches on the first call of engineSwitches and keeps them in a function-local
 * static, which C++ initializes once even with concurrent callers.
 */
#include "pipeline/switches.h"

#include <cstdlib>
#include <cstring>

namespace kl {

namespace {

EngineSwitches readSwitches() {
    EngineSwitches s;
#if defined(KL_HAVE_AVX2_KERNEL)
    __builtin_cpu_init();  // may run before the library's own constructors
    if (!std::getenv("KL_NOVECTOR")) {
        // AVX-512 is chosen only when F, BW, VL and DQ are all present; otherwise AVX2, otherwise
        // the plain default stays.
        if (!std::getenv("KL_NOAVX512") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq"))
            s.widest = KernelSet::Avx512;
        else if (__builtin_cpu_supports("avx2"))
            s.widest = KernelSet::Avx2;
    }
#endif
    const char* codec = std::getenv("KL_JPEG_CODEC");
    s.libjpegCodec = codec && std::strcmp(codec, "libjpeg") == 0;
    return s;
}

}  // namespace

const EngineSwitches& engineSwitches() {
    static const EngineSwitches switches = readSwitches();
    return switches;
}

}  // namespace kl
