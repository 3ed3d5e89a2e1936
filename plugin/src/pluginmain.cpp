// The entry point and the small selectors: the host-kept parameter block,
// memory negotiation, continue, finish and the about text.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "kltrace.h"
#include "plugin.h"

#ifndef KL_VERSION
#define KL_VERSION "0"
#endif

namespace klp {

namespace {

// The selectors call all five procs without checking them again: newProc, disposeProc,
// getSizeProc, lockProc and unlockProc. A record that lacks any one of them is refused in dispatch
// before a selector runs.
bool handleProcsUsable(const FilterRecord& rec) {
    const HandleProcs* p = rec.handleProcs;
    return p && p->newProc && p->disposeProc && p->getSizeProc && p->lockProc && p->unlockProc;
}

// A kept block from another build or a damaged store cannot be read as ours.
bool parametersUsable(const FilterRecord& rec) {
    // A larger block is accepted; only its first kParamBlockBytes (ten doubles) are read and
    // written.
    return rec.parameters && rec.handleProcs->getSizeProc(rec.parameters) >= kParamBlockBytes;
}

// Disposing the handle and clearing the field together means a later parametersUsable or
// lockHandles in the same call never sees a handle that is already gone.
void dropParameters(FilterRecord& rec) {
    if (rec.parameters) rec.handleProcs->disposeProc(rec.parameters);
    rec.parameters = nullptr;
}

// Makes sure a usable block and a global handle exist, then resets both, so the run after it
// starts from kInitialParams with the global word at kGlobalsInitial. Each step runs only while
// the result is still noErr, because the allocators set memFullErr when they fail.
void doParameters(Call& c) {
    FilterRecord& rec = *c.rec;
    kl::klTraceNumber("KA-DoParameters() - begin, imageMode", rec.imageMode);
    if (!parametersUsable(rec)) {
        dropParameters(rec);
        allocParameters(c);
    }
    if (*c.result == noErr && !c.globalHandle()) allocGlobals(c);
    if (*c.result == noErr && lockHandles(c)) resetParameters(c);
    kl::klTraceNumber("KA-DoParameters() - end, gResult", *c.result);
}

// Unlike doParameters, a usable kept block with an existing global handle is only locked, so the
// values of an earlier run survive. A reset happens only when a handle had to be made: without the
// global word, nothing tells whether the block is kept.
void doPrepare(Call& c) {
    FilterRecord& rec = *c.rec;
    kl::klTraceText("KA-DoPrepare()", "begin");
    if (!parametersUsable(rec)) {
        dropParameters(rec);
        if (allocParameters(c) && (c.globalHandle() || allocGlobals(c)) && lockHandles(c))
            resetParameters(c);
    } else if (c.globalHandle()) {
        lockHandles(c);
    } else if (allocGlobals(c) && lockHandles(c)) {
        resetParameters(c);
    }

    // In 64 bits: a large document's area times five does not fit 32.
    const VRect r = filterRect(rec);
    // Worked in 64 bits. An empty or inverted rectangle gives area 0, so no memory is asked for.
    const std::int64_t width = std::int64_t{r.right} - r.left;
    const std::int64_t height = std::int64_t{r.bottom} - r.top;
    const std::int64_t area = width > 0 && height > 0 ? width * height : 0;
    // The cap only ever lowers maxSpace. For example, 4000 x 3000 gives an area of 12,000,000, so
    // maxSpace is at most 24,000,000 and bufferSpace is 60,000,000.
    if (2 * area < rec.maxSpace) rec.maxSpace = 2 * area;
    rec.bufferSpace = 5 * area;
    kl::klTraceNumber("KA-DoPrepare() - end, image size", area);
}

// Empty request rectangles tell the host that no further image data is wanted.
void doContinue(Call& c) {
    const VRect empty{0, 0, 0, 0};
    setRequestRects(*c.rec, empty, empty, empty);
}

// If the handles cannot be locked, lockHandles has already set the result and nothing is recorded.
void doFinish(Call& c) {
    kl::klTraceText("KA-DoFinish()", "begin");
    if (lockHandles(c)) writeScriptParameters(c);
    kl::klTraceText("KA-DoFinish()", "end");
}

const char kAboutText[] =
    "Korvane Mosvel 4\n"
    "Version " KL_VERSION "\n"
    "Copyright (C) Korvane Labs. All rights reserved.\n"
    "Korvane Mosvel 4 - removes JPEG compression artifacts from photographs.\n";
const char kWebAddress[] = "www.korvanelabs.example";

// The about box has no toolkit here: its text and the web address go to
// standard output.
void doAbout() {
    std::fputs(kAboutText, stdout);
    std::printf("http://%s\n", kWebAddress);
    std::fflush(stdout);
}

// About receives no record, so c.rec stays null there. That case returns straight from the switch,
// before the unlock step that dereferences c.rec.
void dispatch(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result) {
    Call c;
    c.data = data;
    c.result = result;
    if (selector != filterSelectorAbout) {
        c.rec = static_cast<FilterRecord*>(record);
        if (!c.rec || !data || !handleProcsUsable(*c.rec)) {
            c.setResult(filterBadParameters);
            return;
        }
        // filterRect reads the 32-bit rectangle, so the host is told that the plug-in uses that
        // form.
        if (c.rec->bigDocumentData) c.rec->bigDocumentData->PluginUsing32BitCoordinates = 1;
    }
    kl::klTraceNumber("KA-Selector", selector);

    switch (selector) {
    case filterSelectorAbout:
        doAbout();
        return;
    case filterSelectorParameters:
        doParameters(c);
        break;
    case filterSelectorPrepare:
        doPrepare(c);
        break;
    case filterSelectorStart:
        doStart(c);
        break;
    case filterSelectorContinue:
        doContinue(c);
        break;
    case filterSelectorFinish:
        doFinish(c);
        break;
    // An unknown selector does nothing, but it still reaches the unlock below.
    default:
        break;
    }

    // The host keeps the handles movable between calls.
    const HandleProcs& procs = *c.rec->handleProcs;
    // Unlocks after every selector that has a record, including those that never locked, whenever
    // the handle exists.
    if (Handle g = c.globalHandle()) procs.unlockProc(g);
    if (c.rec->parameters) procs.unlockProc(c.rec->parameters);
}

}  // namespace

bool allocParameters(Call& c) {
    c.rec->parameters = c.rec->handleProcs->newProc(kParamBlockBytes);
    if (!c.rec->parameters) c.setResult(memFullErr);
    return c.rec->parameters != nullptr;
}

// The handle goes into *c.data, which the host hands back on the next call; globalHandle reads it
// from there.
bool allocGlobals(Call& c) {
    Handle h = c.rec->handleProcs->newProc(kGlobalBytes);
    if (!h) {
        c.setResult(memFullErr);
        return false;
    }
    *c.data = reinterpret_cast<std::intptr_t>(h);
    return true;
}

// Both pointers are cleared when either lock fails, so no selector ever works with only one of the
// two.
bool lockHandles(Call& c) {
    FilterRecord& rec = *c.rec;
    Handle globals = c.globalHandle();
    if (!parametersUsable(rec) || !globals) {
        c.setResult(filterBadParameters);
        return false;
    }
    const HandleProcs& procs = *rec.handleProcs;
    c.params = reinterpret_cast<double*>(procs.lockProc(rec.parameters, 1));
    c.globals = reinterpret_cast<std::int32_t*>(procs.lockProc(globals, 1));
    if (!c.params || !c.globals) {
        c.params = nullptr;
        c.globals = nullptr;
        c.setResult(memFullErr);
        return false;
    }
    return true;
}

// Precondition: lockHandles has succeeded, because both pointers are written through.
void resetParameters(Call& c) {
    std::memcpy(c.params, kl::kInitialParams, sizeof kl::kInitialParams);
    *c.globals = kGlobalsInitial;
}

// Without a record or a warning proc, the text goes to standard error. Either way the result
// becomes userCanceledErr.
void showMessage(Call& c, const char* text) {
    const PlatformData* pd = c.rec ? c.rec->platformData : nullptr;
    if (pd && pd->warningProc) {
        pd->warningProc("Cannot Proceed", text);
    } else {
        std::fprintf(stderr, "Cannot Proceed: %s\n", text);
        std::fflush(stderr);
    }
    c.setResult(userCanceledErr);
}

}  // namespace klp

extern "C" KL_PLUGIN_EXPORT void PluginMain(std::int16_t selector, void* record,
                                            std::intptr_t* data, std::int16_t* result) {
    // With no place to report a result, the call does nothing.
    if (!result) return;
    try {
        kl::klTraceHeader("KA-Entry Mosvel 4");
        kl::klTraceText("KA-PluginMain()", "begin");
        *result = noErr;
        klp::dispatch(selector, record, data, result);
        kl::klTraceText("KA-PluginMain()", "end");
    } catch (const std::bad_alloc&) {
        *result = memFullErr;
    } catch (...) {
        // Nothing may reach the host's C frames; the selectors report their
        // own failures, so this is only a last line.
        *result = filterBadParameters;
    }
}
