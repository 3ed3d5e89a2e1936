// The plug-in's self-description, read by hosts instead of a resource
// property list.
#include "klfilterapi.h"
#include "terminology.h"

namespace {

// The event's class and id, one code of our own.
constexpr std::uint32_t kEventCode = KL_FOURCC('k', 'M', 'v', '4');

constexpr KlTermParameter term(int i) {
    return KlTermParameter{klp::kScriptKeys[i].name, klp::kScriptKeys[i].key, typeFloat, " "};
}

constexpr KlTermParameter kTermParameters[] = {term(0), term(1), term(2), term(3), term(4),
                                               term(5), term(6), term(7), term(8), term(9)};
static_assert(sizeof kTermParameters / sizeof kTermParameters[0] == kl::KL_PARAM_COUNT);

constexpr KlTerminology kTerminology = {
    16000,
    "Korvane Labs",
    "Korvane Mosvel 4",
    1,
    0,
    "Korvane Mosvel 4",
    "Korvane Mosvel 4",
    kEventCode,
    kEventCode,
    0,
    typeImageReference,
    kl::KL_PARAM_COUNT,
    kTermParameters,
};

}  // namespace

extern "C" KL_PLUGIN_EXPORT const KlPluginDescription PluginDescription = {
    KL_PLUGIN_DESCRIPTION_VERSION,
    "filter",
    "Korvane Mosvel 4...",
    "Korvane Labs",
    "PluginMain",
    4,
    0,
    "in (PSHOP_ImageMode, RGBMode, RGB48Mode)",
    (1u << RGBMode) | (1u << RGB48Mode),
#if UINTPTR_MAX > 0xffffffffu
    1000000,
    1000000,
#else
    0,  // the 32-bit build declares no maximum
    0,
#endif
    1,
    "3f6c2a9e-58d1-4b7e-a0c4-9d2e71b5c8f3",
    &kTerminology,
};
