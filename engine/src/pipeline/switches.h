// The engine's environment switches, read once, when the library loads:
// KL_NOVECTOR forces the plain kernels, KL_NOAVX512 stops at the AVX2 ones,
// KL_JPEG_CODEC=libjpeg re-compresses through libjpeg-turbo itself.
#pragma once

namespace kl {

enum class KernelSet { Plain, Avx2, Avx512 };

struct EngineSwitches {
    KernelSet widest = KernelSet::Plain;  // the widest set the processor has and the switches allow
    bool libjpegCodec = false;
};

const EngineSwitches& engineSwitches();

// The narrower of two sets.
inline KernelSet narrower(KernelSet a, KernelSet b) { return a < b ? a : b; }

}  // namespace kl
