// Filter primitives: separable convolution, 3x3 morphology and windows.
#pragma once

#include "prim/prim.h"

namespace kl::prim {

// The source pointer is at the first output pixel; the 2-D filters read
// outside the region, so the caller provides the border.

// dst(x) = sum_k kernel[k] * src(x + anchor - k): a convolution.
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                 const float* kernel, int kernelSize, int anchor);
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi,
                    const float* kernel, int kernelSize, int anchor);
// 3x3 minimum and maximum.
Status erode3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);
Status dilate3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// Multiplies len samples by the Blackman window of parameter alpha.
Status winBlackman(float* srcDst, int len, float alpha);

}  // namespace kl::prim
