// The editor's side of the restoration method (the choice and the runs are
// the filter core's, kl::KlFilter): where the method of a run comes from.
// The choice is kept in the editor's settings; a host names it for one run
// through KLMOSVEL4_METHOD.
#pragma once

#include "klfilter.h"

using kl::KlMethod;

// The settings key.
inline constexpr char kKlMethodKey[] = "Method";

// The method to start with: the environment's when it names one, else the
// settings', else High fidelity.
KlMethod klInitialMethod();
void klSaveMethod(KlMethod method);
