// The ten filter parameters as the host's command line names them: the
// editor's keys and labels and the names of the recorded-action table.
#pragma once

#include <string>

#include "klhostcore.h"
#include "klparamtable.h"

namespace klhost {

using ParamInfo = kl::KlParamSpec;
constexpr int kParamCount = kl::KL_PARAM_COUNT;
inline constexpr const auto& kParams = kl::kParamTable;  // in the order of the parameter block

// By key, action name or label, without regard to case; "-" and "_" stand
// for spaces. Null when none matches.
const ParamInfo* findParam(const std::string& name);
const ParamInfo* findParam(DescriptorKeyID code);

// Reads "NAME=VALUE" into a descriptor item; false with a message for the
// user when the name is unknown or the value is not a number in range.
bool parseParamArg(const std::string& arg, DescriptorItem* item, std::string* error);

// The shortest text that reads back as the same double.
std::string formatValue(double v);

}  // namespace klhost
