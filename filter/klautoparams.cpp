#include "klautoparams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kl {

namespace {

// At and above this quality no standard setting improves a photograph.
constexpr int kHighQuality = 70;
// Reduce Artifacts = kReduceA - kReduceB * ln(quality), fitted with
// `quality_report --fit` on the best values for the shared photographs at
// qualities 10 to 50 (1.5746 - 0.2492 ln q).
constexpr double kReduceA = 1.575;
constexpr double kReduceB = 0.249;
// Subsampled chroma is smoothed below this quality.
constexpr int kChromaQuality = 50;
// Luma Noise: a small gain at every quality; more costs detail.
constexpr double kLumaNoise = 0.25;

}  // namespace

double klAutoReduce(int quality) {
    const double v = kReduceA - kReduceB * std::log(double(std::max(quality, 1)));
    return std::clamp(std::round(v * 100.0) / 100.0, 0.0, 1.0);
}

KlAutoChoice klAutoParams(const KlAutoInput& in) {
    KlAutoChoice c;
    const piParam defaults = klDefaultParams();
    std::copy(defaults.p, defaults.p + KL_PARAM_COUNT, c.params);
    if (in.quality <= 0 || (!in.fidelity && in.quality >= kHighQuality)) return c;
    c.nothingToDo = false;
    c.params[KL_MRA] = klAutoReduce(in.quality);
    c.params[KL_MNS] = in.fidelity ? 0.0 : kLumaNoise;
    c.params[KL_MSP] = 1.0;
    // Smooth Color (1 none, 2 chroma halved across, 3 both ways), as measured
    // in PSNR-RGB on the shared photographs: a file without subsampled
    // chroma loses by any; subsampled chroma (also the unknown case, taken
    // as the common 4:2:0) gains most from 2 below quality 50, from 1 above.
    const bool fullChroma = in.samplingX == 1 && in.samplingY == 1;
    c.params[KL_MCM] = !fullChroma && in.quality < kChromaQuality ? 2.0 : 1.0;
    return c;
}

std::string klAutoDescription(const KlAutoInput& in, const KlAutoChoice& choice) {
    char text[160];
    const char* source = in.fromTables ? "from the file's tables" : "from the pixels";
    if (in.quality <= 0)
        std::snprintf(text, sizeof text, "no JPEG artifacts found (no JPEG block grid)");
    else if (choice.nothingToDo)
        std::snprintf(text, sizeof text, "no JPEG artifacts found (estimated quality %d)", in.quality);
    else if (in.twice)
        std::snprintf(text, sizeof text, "saved twice, first like JPEG quality %d (%s): Reduce Artifacts %.2f",
                      in.quality, in.fromTables ? "from the pixels under the file's tables" : "from the pixels",
                      choice.params[KL_MRA]);
    else if (!in.standardTable)
        std::snprintf(text, sizeof text, "estimated quantisation like JPEG quality %d (%s): Reduce Artifacts %.2f",
                      in.quality, source, choice.params[KL_MRA]);
    else
        std::snprintf(text, sizeof text, "estimated JPEG quality %d (%s): Reduce Artifacts %.2f", in.quality,
                      source, choice.params[KL_MRA]);
    return text;
}

}  // namespace kl
