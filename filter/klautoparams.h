// The automatic choice of the ten parameters from a JPEG quality estimate,
// shared by the host program, the editor and the quality report.
#pragma once

#include <string>

#include "klparamtable.h"

namespace kl {

// What is known of the image's compression.
struct KlAutoInput {
    // The standard JPEG quality whose steps are most like the image's
    // (1..100); 0 when no JPEG grid was found.
    int quality = 0;
    bool fromTables = false;  // read from the file's quantisation tables
    int samplingX = 0;   // the luma's sampling factors (2, 2 for 4:2:0 chroma); 0 when unknown
    int samplingY = 0;
    bool standardTable = true;  // the steps are libjpeg's standard table of the quality
    bool twice = false;         // the quality is an earlier, harsher save's under the last one
    // The high-fidelity method restores: it improves any JPEG it finds a
    // grid in, and the wavelet stage after it only costs detail.
    bool fidelity = false;
};

struct KlAutoChoice {
    // True when no setting improves the image: no grid, or (for the
    // standard method) a high quality.
    bool nothingToDo = true;
    double params[KL_PARAM_COUNT] = {};
};

// Reduce Artifacts for a JPEG quality, from a curve fitted on photographs.
double klAutoReduce(int quality);

// All ten values; the ones the estimate does not decide are the defaults.
KlAutoChoice klAutoParams(const KlAutoInput& in);

// One line for the user, for example "estimated JPEG quality 28 (from the
// file's tables): Reduce Artifacts 0.76", or for steps of another shape
// "estimated quantisation like JPEG quality 62 (from the pixels): ...".
std::string klAutoDescription(const KlAutoInput& in, const KlAutoChoice& choice);

}  // namespace kl
