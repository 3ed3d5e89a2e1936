// libFuzzer entry: each input is read as klhost's session file (the kept
// parameters). What decodes must encode to the same bytes, and a parameter
// block of ten values must come out of the check finite and in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "klhostsession.h"
#include "klparamtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    klhost::PluginHost::KeptState kept;
    if (!klhost::decodeKeptState(data, size, &kept)) {
        if (!kept.parameters.empty() || !kept.globals.empty()) std::abort();
        return 0;
    }
    const std::vector<std::uint8_t> again = klhost::encodeKeptState(kept);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    double block[kl::KL_PARAM_COUNT];
    if (kept.parameters.size() == sizeof block) {
        std::memcpy(block, kept.parameters.data(), sizeof block);
        kl::klSanitizeParams(block);
        for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
            if (!kl::klParamValid(i, block[i])) std::abort();
    }
    return 0;
}
