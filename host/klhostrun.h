// One run of klhost: one input through the filter plug-in into one output,
// as an image editor runs a filter from its menu.
#pragma once

#include "klhostoptions.h"

namespace klhost {

// Filters o.input into o.output: the output checked first, the image
// refused from its header when the filter cannot take it, the automatic
// strength chosen, the plug-in run, the result written and the parameters
// kept for --repeat. The exit code; an interrupt ends it as a cancel.
int runFilter(const Options& o);

// The plug-in's about text.
int about(const Options& o);

}  // namespace klhost
