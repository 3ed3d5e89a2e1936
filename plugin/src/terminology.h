// The recorded-action keys of the ten parameters, in the order the plug-in
// writes them and the terminology lists them.
#pragma once

#include <cstdint>

#include "klfilterapi.h"
#include "klipcparams.h"

namespace klp {

struct ScriptKey {
    DescriptorKeyID key;
    int index;         // position in the parameter block
    const char* name;  // terminology name
};

constexpr ScriptKey kScriptKeys[kl::KL_PARAM_COUNT] = {
    {KL_FOURCC('m', 'r', 'a', '_'), kl::KL_MRA, "Reduce Artifacts"},
    {KL_FOURCC('M', 'C', 'M', '_'), kl::KL_MCM, "Smooth Color"},
    {KL_FOURCC('m', 's', 'p', '_'), kl::KL_MSP, "Sharpen"},
    {KL_FOURCC('m', 'r', 'd', '_'), kl::KL_MRD, "Sharp Radius"},
    {KL_FOURCC('a', 'e', 'r', '_'), kl::KL_AER, "Clr Edge Radius"},
    {KL_FOURCC('a', 'e', 'c', '_'), kl::KL_AEC, "Edge Treshold"},
    {KL_FOURCC('m', 'n', 's', '_'), kl::KL_MNS, "Luma Noise"},
    {KL_FOURCC('a', 'c', 'b', '_'), kl::KL_ACB, "Color Noise"},
    {KL_FOURCC('a', 'n', 's', '_'), kl::KL_AST, "Saturation"},
    {KL_FOURCC('m', 'a', 'g', '_'), kl::KL_MAG, "Add Grain"},
};

}  // namespace klp
