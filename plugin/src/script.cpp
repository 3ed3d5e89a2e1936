// Recorded parameters: read from the host's descriptor when an action is
// played back, written for the host to record when a run ends.
#include <string>

#include "klparamtable.h"
#include "kltrace.h"
#include "plugin.h"
#include "terminology.h"

namespace klp {

namespace {

// Linear search over the ten keys. A key that is not among them gives null.
const ScriptKey* findKey(DescriptorKeyID key) {
    for (const ScriptKey& k : kScriptKeys)
        if (k.key == key) return &k;
    return nullptr;
}

}  // namespace

// A missing descriptor block or missing read procs is not an error: the block keeps its values,
// showUI is left as the caller set it and recorded stays false.
OSErr readScriptParameters(Call& c, std::uint8_t* showUI, bool* recorded) {
    *recorded = false;
    kl::klTraceText("KA-ReadScriptParameters()", "begin");
    PIDescriptorParameters* dp = c.rec->descriptorParameters;
    if (!dp) {
        kl::klTraceText("KA-ReadScriptParameters()", "return descParams == NULL");
        return noErr;
    }
    const ReadDescriptorProcs* procs = dp->readDescriptorProcs;
    if (!procs || !procs->openReadDescriptorProc || !procs->closeReadDescriptorProc ||
        !procs->getKeyProc || !procs->getFloatProc) {
        kl::klTraceText("KA-ReadScriptParameters()", "return readProcs == NULL");
        return noErr;
    }
    OSErr err = noErr;
    if (dp->descriptor) {
        kl::klTraceText("KA:ReadScriptParameters()", "Reading param...");
        *recorded = true;
        // The list ends with 0, and only the first action key is marked as required.
        static const DescriptorKeyID required[] = {kScriptKeys[0].key, 0};
        if (PIReadDescriptor token = procs->openReadDescriptorProc(dp->descriptor, required)) {
            DescriptorKeyID key = 0;
            DescType type = 0;
            std::int32_t flags = 0;
            // The loop ends at the first error. A key outside kScriptKeys sets readErr; values
            // read before it stay in the block.
            while (err == noErr && procs->getKeyProc(token, &key, &type, &flags)) {
                if (const ScriptKey* k = findKey(key)) {
                    double value = 0;
                    err = procs->getFloatProc(token, &value);
                    if (err == noErr) c.params[k->index] = value;
                } else {
                    err = readErr;
                }
            }
            err = procs->closeReadDescriptorProc(token);
            // Once read, the descriptor is disposed and cleared, so a later call does not read it
            // again.
            c.rec->handleProcs->disposeProc(dp->descriptor);
            dp->descriptor = nullptr;
        }
        *showUI = dp->playInfo == plugInDialogDisplay ? 1 : 0;
    }
    kl::klTraceNumber("KA-ReadScriptParameters() - return", err);
    return err;
}

// Bit i of the mask that klSanitizeParams returns marks parameter i as replaced. A mask of 0b101
// gives trace lines for parameters 0 and 2.
void checkParameters(double* block, const char* source) {
    const unsigned replaced = kl::klSanitizeParams(block);
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (replaced & (1u << i)) {
            const std::string text = std::string(kl::kParamTable[i].key) + " from " + source +
                                     " is not a number in range; the default is used";
            kl::klTraceText("KA-CheckParameters()", text.c_str());
        }
}

// Missing write procs are not an error and nothing is recorded. Otherwise all ten values are
// written in kScriptKeys order, and the old descriptor is disposed before closeWriteDescriptorProc
// stores the new one in dp->descriptor.
OSErr writeScriptParameters(Call& c) {
    kl::klTraceText("KA:WriteScriptParameters()", "begin");
    PIDescriptorParameters* dp = c.rec->descriptorParameters;
    const WriteDescriptorProcs* procs = dp ? dp->writeDescriptorProcs : nullptr;
    if (!procs || !procs->openWriteDescriptorProc || !procs->closeWriteDescriptorProc ||
        !procs->putFloatProc)
        return noErr;
    PIWriteDescriptor token = procs->openWriteDescriptorProc();
    if (!token) return errMissingParameter;
    for (const ScriptKey& k : kScriptKeys)
        procs->putFloatProc(token, k.key, &c.params[k.index]);
    if (dp->descriptor) c.rec->handleProcs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
    procs->closeWriteDescriptorProc(token, &dp->descriptor);
    // The recorded action is marked so that its dialog is optional on playback.
    dp->recordInfo = plugInDialogOptional;
    kl::klTraceText("KA:WriteScriptParameters()", "written");
    return noErr;
}

}  // namespace klp
