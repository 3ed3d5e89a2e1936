// The wavelet transform and noise reduction of one plane or tile in single
// calls, for tests: the engine runs them in steps spread over its threads.
#pragma once

#include "stages/dtcwt.h"
#include "prim/image.h"
#include "stages/wavelet.h"

namespace kl::ref {

// Analyses a plane into t's bands: 0, or DualTreeTransform::kPlaneTooSmall
// when !t.accepts() (nothing is computed then).
int forwardTransform(DualTreeTransform& t, const float* plane, int step);

// Writes the synthesis of t's bands, cropped to the plane. The bands serve
// as scratch: run forwardTransform before each inverseTransform.
void inverseTransform(DualTreeTransform& t, float* plane, int step);

// Prepares a denoiser for the planes' size with `levels` levels and runs it
// once; the preparation's result, or the run's.
int waveletDenoise(const WaveletSettings& s, GIMG<float>* const planes[3], int levels = 5);

}  // namespace kl::ref
