/*
 * Runs the transform and the denoiser in single calls. forwardTransform loads the plane, analyses
 * both row trees and combines them. inverseTransform repeats those steps in reverse, combining
 * first. waveletDenoise sizes a denoiser from plane 0's roi and then runs it.
 */
#include "wavelet_reference.h"

namespace kl::ref {

int forwardTransform(DualTreeTransform& t, const float* plane, int step) {
    // Any nonzero result from load is reported as kPlaneTooSmall, and no analysis runs.
    if (t.load(plane, step) != 0) return DualTreeTransform::kPlaneTooSmall;
    t.analyseRowTree(0);
    t.analyseRowTree(1);
    t.combineTrees();
    return 0;
}

void inverseTransform(DualTreeTransform& t, float* plane, int step) {
    t.combineTrees();
    t.synthesiseRowTree(0);
    t.synthesiseRowTree(1);
    t.store(plane, step);
}

int waveletDenoise(const WaveletSettings& s, GIMG<float>* const planes[3], int levels) {
    WaveletDenoiser denoiser;
    const int prepared = denoiser.prepare(planes[0]->roiWidth, planes[0]->roiHeight, levels);
    if (prepared != WaveletDenoiser::kOk) return prepared;
    return denoiser.run(*planes[0], *planes[1], *planes[2], s);
}

}  // namespace kl::ref
