// klhost's automatic strength: the JPEG quality of the input, from the
// file's quantisation tables when it is a JPEG, else from its pixels, and
// the parameter values chosen for it.
#pragma once

#include "klImageIO.h"
#include "klautoparams.h"
#include "klhostcore.h"

namespace klhost {

struct AutoStrength {
    bool failed = false;  // the engine could not estimate (no memory)
    kl::KlAutoInput input;
    kl::KlAutoChoice choice;
};

// The estimate for a loaded image and the values for the method; an image
// the engine cannot read counts as one without a JPEG grid.
AutoStrength estimateStrength(const ImageFileRecord& record, bool fidelity);

// The automatic values as recorded-action items, less the ones `given` names.
Descriptor automaticItems(const AutoStrength& a, const Descriptor& given);

}  // namespace klhost
