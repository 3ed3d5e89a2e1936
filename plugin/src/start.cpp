// The start selector: one whole filter run. Fills the exchange, starts the
// editor, waits for its outcome and either hands the result to the host or
// says why not. Every failure ends at one place, which removes the
// segments and tells the user.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "editor_process.h"
#include "klipc.h"
#include "klregistry.h"
#include "klrunnames.h"
#include "kltrace.h"
#include "plugin.h"

namespace klp {

namespace {

using ParamSegment = kl::CKLIPCSharedMem<kl::KlIpcParams>;
using ByteSegment = kl::CKLIPCSharedMem<std::uint8_t>;

constexpr int kInternalError = 1;
constexpr long kTickMilliseconds = 150;

const char kNotice[] =
    "Korvane Labs Plug-in: You are using a Korvane PS plug-in.\n"
    "To return back to your image editor, go to the plug-in and click \"O.K.\" or "
    "\"Cancel\"\n";
const char kReportText[] = "Error: please report this error to Korvane Labs.";

// A failure whose cause the user is told in a line after the message.
struct Failure {
    std::string cause;
};

// The segments of one run; destroying them removes the objects by name.
struct Exchange {
    std::unique_ptr<ParamSegment> params;
    std::unique_ptr<ByteSegment> rgb;
    std::unique_ptr<ByteSegment> icc;

    void destroy() {
        icc.reset();
        rgb.reset();
        params.reset();
    }
};

[[noreturn]] void fail(Call& c, const char* message) {
    showMessage(c, message);
    throw int(kInternalError);
}

// Creates one segment; a failure names its cause.
template <class Segment>
std::unique_ptr<Segment> createSegment(const std::string& name, std::uint64_t count) {
    try {
        return std::make_unique<Segment>(name.c_str(), count);
    } catch (int code) {
        throw Failure{"the exchange could not be created: " + kl::klCreateFailureCause(name, code)};
    }
}

std::uint8_t outStatus(const kl::KlIpcParams& p) {
    // The editor writes the status last; what it wrote before is visible
    // once the new status is.
    return __atomic_load_n(&p.OutStatus, __ATOMIC_ACQUIRE);
}

void fillExchange(Call& c, const VRect& r, int depth, std::uint8_t showUI,
                  const std::string& suffix, Exchange& x) {
    kl::KlIpcGeometry g;
    std::string message;
    if (!kl::klIpcPlanGeometry(std::int64_t{r.right} - r.left, std::int64_t{r.bottom} - r.top,
                               depth, &g, &message))
        fail(c, message.c_str());

    x.params = createSegment<ParamSegment>(kl::klSegmentName(kl::kParamSegmentName, suffix), 1);
    kl::KlIpcParams* p = x.params->data();
    if (!p) fail(c, "Error: cannot create paramsShMem.");
    std::memcpy(p->params, c.params, sizeof p->params);
    p->showUI = showUI;
    p->OutStatus = kl::KL_OUT_PENDING;
    kl::klIpcSetMessage(*p, "");
    p->width = g.width;
    p->height = g.height;
    p->rowBytes = g.rowBytes;
    p->depth = g.depth;
    p->iccSize = 0;

    x.rgb = createSegment<ByteSegment>(kl::klSegmentName(kl::kRgbSegmentName, suffix), g.rgbCount);
    std::uint8_t* rows = x.rgb->data();
    if (!rows) fail(c, "Error: cannot create rgbShMem.");
    if (!getInData(*c.rec, r, rows, g.rowBytes)) fail(c, "Error: getInData failure");
    // Only the bytes the rows leave free are set (to 255), so the segment is
    // written in one pass.
    const std::size_t pixelBytes = std::size_t(g.width) * std::size_t(3 * g.depth);
    if (std::size_t(g.rowBytes) > pixelBytes)
        for (std::int64_t y = 0; y < g.height; ++y)
            std::memset(rows + y * g.rowBytes + pixelBytes, 255, std::size_t(g.rowBytes) - pixelBytes);

    const FilterRecord& rec = *c.rec;
    const bool hasProfile = rec.canUseICCProfiles && rec.iCCprofileData && rec.iCCprofileSize > 0;
    const std::int64_t iccSize = hasProfile ? rec.iCCprofileSize : 0;
    std::uint64_t iccCount = 0;
    if (!kl::klIpcIccCount(iccSize, &iccCount, &message)) fail(c, message.c_str());
    x.icc = createSegment<ByteSegment>(kl::klSegmentName(kl::kIccSegmentName, suffix), iccCount);
    if (iccSize > 0) {
        std::memcpy(x.icc->data(), rec.iCCprofileData, std::size_t(iccSize));
        p->iccSize = static_cast<std::int32_t>(iccSize);
    }
}

// Holds the host until the editor has written its outcome, has gone, or
// the host's user asks to stop. True when the user asked.
bool waitForEditor(Call& c, EditorProcess& editor, const kl::KlIpcParams& p, bool showUI) {
    // Without a window there is nothing to return from.
    if (showUI) {
        std::fputs(kNotice, stderr);
        std::fflush(stderr);
    }
    const timespec tick{0, kTickMilliseconds * 1000000L};
    for (;;) {
        ::nanosleep(&tick, nullptr);
        if (outStatus(p) != kl::KL_OUT_PENDING || editor.hasEnded()) return false;
        if (c.rec->abortProc && c.rec->abortProc()) return true;
    }
}

void copyResult(Call& c, const VRect& r, std::int32_t rowBytes, Exchange& x) {
    const bool rgbTaken = x.rgb->lock() == 0;
    const bool saved = saveOutData(*c.rec, r, x.rgb->data(), rowBytes);
    if (rgbTaken) x.rgb->unlock();
    if (!saved) fail(c, "Error: saveOutData failure.");

    const bool paramsTaken = x.params->lock() == 0;
    std::memcpy(c.params, x.params->data()->params, sizeof x.params->data()->params);
    if (paramsTaken) x.params->unlock();
    checkParameters(c.params, "the editor");
}

}  // namespace

void doStart(Call& c) {
    kl::klTraceText("KA-DoStart()", "begin");
    if (!lockHandles(c)) return;
    FilterRecord& rec = *c.rec;
    const int depth = depthOfMode(rec.imageMode);
    if (!depth) {
        c.setResult(filterBadMode);
        return;
    }

    std::uint8_t showUI = 1;
    checkParameters(c.params, "the kept parameters");
    readScriptParameters(c, &showUI);
    checkParameters(c.params, "the recorded action");

    // Objects of earlier runs whose host died (killed, crashed) go first;
    // this run's names are its own, so runs side by side never meet.
    kl::klRemoveDeadRunObjects();
    const std::string suffix = kl::klNewRunSuffix();

    Exchange x;
    EditorProcess editor;
    bool stopEditor = false;
    std::string cause;
    try {
        const VRect r = filterRect(rec);
        fillExchange(c, r, depth, showUI, suffix, x);
        // The rows sent keep their own stride, whatever the editor writes.
        const std::int32_t rowBytes = x.params->data()->rowBytes;

        std::string folder;
        if (!editorFolder(&folder)) {
            kl::klTraceText("KA-doStart()", "Error: cannot read common runtime path registry");
            x.destroy();
            showMessage(c, ("Error: cannot read common runtime path registry.\nThe editor is not "
                            "registered in " + kl::klRegistryRoot() +
                            "; set KL_REGISTRY_ROOT to the etc/klregistry folder of the "
                            "installation.").c_str());
            throw int(kInternalError);
        }
        const std::string program = editorProgram(folder);

        kl::klTraceText("KA-Create IPC", "begin");
        kl::klTracePointer("KA-Create IPC - end, gIPCProc", &editor);
        kl::klTraceText("KA-Launch GUI", "begin");
        const std::string suffixSetting = std::string(kl::kRunSuffixVariable) + "=" + suffix;
        if (const int rc = editor.start(program, folder, {suffixSetting})) {
            kl::klTraceText("KA-doStart()", "Error: launch plug-in failure");
            x.destroy();
            showMessage(c, ("Error: launch plug-in failure.\nCannot start the editor " + program +
                            ": " + std::strerror(rc) + " (registry " + kl::klRegistryRoot() +
                            "; KL_REGISTRY_ROOT chooses another)")
                               .c_str());
            throw int(kInternalError);
        }
        kl::klTraceText("KA-Launch GUI", "end");

        const kl::KlIpcParams& p = *x.params->data();
        stopEditor = waitForEditor(c, editor, p, showUI != 0);

        *c.globals = 0;
        x.icc.reset();
        const std::uint8_t status = outStatus(p);
        kl::klTraceNumber("KA-IPC OutStatus", status);

        // The user's stop ends the run as a cancel, whatever the editor managed.
        if (status == kl::KL_OUT_PENDING && stopEditor) {
            if (lockHandles(c)) writeScriptParameters(c);
            c.setResult(userCanceledErr);
            kl::klTraceText("KA-DoStart()", "User Cancelled");
            x.destroy();
            editor.finish(rec.abortProc, true);
            return;
        }
        if (status != kl::KL_OUT_OK) {
            // The host records what was sent, unchanged.
            if (lockHandles(c)) writeScriptParameters(c);
            switch (status) {
            case kl::KL_OUT_CANCELLED:
                c.setResult(userCanceledErr);
                kl::klTraceText("KA-DoStart()", "User Cancelled");
                x.destroy();
                editor.finish(rec.abortProc, stopEditor);
                return;
            case kl::KL_OUT_PENDING: {
                kl::klTraceText("KA-doStart()", "Error: plug-in has crashed.");
                editor.hasEnded();
                const std::string how = editor.endDescription();
                cause = "The editor ended without an outcome" + (how.empty() ? "" : ": " + how) + ".";
                break;
            }
            case kl::KL_OUT_ERROR: {
                // Text from another process: bounded, whatever it holds.
                const std::string text(p.message, strnlen(p.message, sizeof p.message));
                kl::klTraceText("KA-doStart()", text.c_str());
                cause = "The editor reported: " + text;
                break;
            }
            default:
                kl::klTraceText("KA-doStart()", "Error: unknown.");
                break;
            }
            throw int(kInternalError);
        }

        copyResult(c, r, rowBytes, x);
        x.destroy();

        const VRect empty{0, 0, 0, 0};
        setRequestRects(rec, empty, empty, empty);
        if (rec.advanceState) rec.advanceState();
        kl::klTraceText("KA-DoStart()", "end");
    } catch (int code) {
        x.destroy();
        kl::klTraceNumber("KA-DoStart(), exception", code);
        showMessage(c, cause.empty() ? kReportText : (std::string(kReportText) + "\n" + cause).c_str());
    } catch (const Failure& f) {
        x.destroy();
        kl::klTraceText("KA-DoStart(), exception", f.cause.c_str());
        showMessage(c, (std::string(kReportText) + "\n" + f.cause).c_str());
    } catch (const std::exception& e) {
        x.destroy();
        kl::klTraceText("KA-DoStart(), standard C/C++ exception", e.what());
        showMessage(c, "Error: C++ exception");
    } catch (...) {
        x.destroy();
        kl::klTraceText("KA-DoStart(), standard C/C++ exception", "unknown");
        showMessage(c, "Error: C++ exception");
    }
    editor.finish(rec.abortProc, stopEditor);
}

}  // namespace klp
