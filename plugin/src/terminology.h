// The recorded-action keys of the ten parameters, in the order the plug-in
// writes them and the terminology lists them.
#pragma once

#include <cstdint>

#include "klfilterapi.h"
#include "klipcparams.h"
#include "klparamtable.h"

namespace klp {

struct ScriptKey {
    DescriptorKeyID key;
    int index;         // position in the parameter block
    const char* name;  // terminology name
};

constexpr ScriptKey scriptKey(kl::KlParamIndex i) {
    return {kl::kParamTable[i].actionKey, i, kl::kParamTable[i].actionName};
}

constexpr ScriptKey kScriptKeys[kl::KL_PARAM_COUNT] = {
    scriptKey(kl::kActionOrder[0]), scriptKey(kl::kActionOrder[1]), scriptKey(kl::kActionOrder[2]),
    scriptKey(kl::kActionOrder[3]), scriptKey(kl::kActionOrder[4]), scriptKey(kl::kActionOrder[5]),
    scriptKey(kl::kActionOrder[6]), scriptKey(kl::kActionOrder[7]), scriptKey(kl::kActionOrder[8]),
    scriptKey(kl::kActionOrder[9]),
};

}  // namespace klp
