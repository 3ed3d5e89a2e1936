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
#include "klexchangesides.h"
#include "klipc.h"
#include "klregistry.h"
#include "klrunnames.h"
#include "kltrace.h"
#include "plugin.h"

namespace klp {

namespace {

// Thrown as an int to leave the run for the catch at the end of doStart, which removes the
// segments and shows the report text.
constexpr int kInternalError = 1;
// Polling interval; each tick sleeps 150 * 1,000,000 ns.
constexpr long kTickMilliseconds = 150;

const char kNotice[] =
    "Korvane Labs Plug-in: You are using a Korvane PS plug-in.\n"
    "To return back to your image editor, go to the plug-in and click \"O.K.\" or "
    "\"Cancel\"\n";
const char kReportText[] = "Error: please report this error to Korvane Labs.";

// Shows the given message, then throws, so the catch (int) in doStart adds its report text.
[[noreturn]] void fail(Call& c, const char* message) {
    showMessage(c, message);
    throw int(kInternalError);
}

// Order matters: the geometry is planned first, then create sizes the exchange from it, the pixel
// rows are copied and sealed, and the profile is added last. The profile count is checked even
// when the size is 0.
void fillExchange(Call& c, const VRect& r, int depth, std::uint8_t showUI, bool paramsInitial,
                  kl::PluginSideExchange& x) {
    kl::KlIpcGeometry g;
    std::string message;
    // Width and height are taken in 64 bits, as in doPrepare.
    if (!kl::klIpcPlanGeometry(std::int64_t{r.right} - r.left, std::int64_t{r.bottom} - r.top,
                               depth, &g, &message))
        fail(c, message.c_str());
    x.create(g, c.params, showUI, paramsInitial);
    if (!getInData(*c.rec, r, x.rows(), g.rowBytes)) fail(c, "Error: getInData failure");
    x.finishRows();

    const FilterRecord& rec = *c.rec;
    // A profile is sent only when the host says it can use one and has data of positive size;
    // otherwise a size of 0 is passed on.
    const bool hasProfile = rec.canUseICCProfiles && rec.iCCprofileData && rec.iCCprofileSize > 0;
    const std::int64_t iccSize = hasProfile ? rec.iCCprofileSize : 0;
    std::uint64_t iccCount = 0;
    if (!kl::klIpcIccCount(iccSize, &iccCount, &message)) fail(c, message.c_str());
    x.addProfile(rec.iCCprofileData, iccSize, iccCount);
}

// Holds the host until the editor has written its outcome, has gone, or
// the host's user asks to stop. True when the user asked.
bool waitForEditor(Call& c, EditorProcess& editor, const kl::PluginSideExchange& x, bool showUI) {
    // Without a window there is nothing to return from.
    if (showUI) {
        std::fputs(kNotice, stderr);
        std::fflush(stderr);
    }
    const timespec tick{0, kTickMilliseconds * 1000000L};
    for (;;) {
        ::nanosleep(&tick, nullptr);
        // An outcome, or an editor that has gone, is checked before the abort, so an outcome
        // written in the same tick is not reported as a stop.
        if (x.status() != kl::KL_OUT_PENDING || editor.hasEnded()) return false;
        // abortProc may be absent, and then only the editor ends the wait.
        if (c.rec->abortProc && c.rec->abortProc()) return true;
    }
}

void copyResult(Call& c, const VRect& r, kl::PluginSideExchange& x) {
    // readResult passes the rows on to saveOutData and brings the editor's values back into
    // c.params. Those values are then checked like any other source.
    const bool saved = x.readResult(
        [&](const std::uint8_t* rows, std::int32_t rowBytes) { return saveOutData(*c.rec, r, rows, rowBytes); },
        c.params);
    if (!saved) fail(c, "Error: saveOutData failure.");
    checkParameters(c.params, "the editor");
}

}  // namespace

// Runs only after lockHandles succeeds and only for RGB or 48-bit RGB; a bad mode returns
// filterBadMode without touching the editor.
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
    bool recorded = false;
    // Checked before and after the recorded values are read, so each trace line names where a bad
    // value came from.
    checkParameters(c.params, "the kept parameters");
    readScriptParameters(c, &showUI, &recorded);
    checkParameters(c.params, "the recorded action");
    // Neither kept nor recorded: the editor may start from its automatic values.
    const bool paramsInitial = *c.globals == kGlobalsInitial && !recorded;

    // Objects of earlier runs whose host died (killed, crashed) go first;
    // this run's names are its own, so runs side by side never meet.
    kl::klRemoveDeadRunObjects();
    const std::string suffix = kl::klNewRunSuffix();

    // Declared before the try so that every catch, and the finish at the end, can reach the
    // exchange and the editor.
    kl::PluginSideExchange x(suffix);
    EditorProcess editor;
    bool stopEditor = false;
    std::string cause;
    try {
        const VRect r = filterRect(rec);
        fillExchange(c, r, depth, showUI, paramsInitial, x);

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
        // A nonzero return is an errno value, which strerror turns into text for the message.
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

        // True only when the user asked to stop while no outcome had been written.
        stopEditor = waitForEditor(c, editor, x, showUI != 0);

        *c.globals = 0;
        // The profile is no longer needed once the editor has answered or gone.
        x.dropProfile();
        const std::uint8_t status = x.status();
        kl::klTraceNumber("KA-IPC OutStatus", status);

        // The user's stop ends the run as a cancel, whatever the editor managed.
        if (status == kl::KL_OUT_PENDING && stopEditor) {
            // A stop during a pending run records the values sent, cancels, and has finish stop
            // the editor (true).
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
                // The end state is read once more before endDescription is used.
                editor.hasEnded();
                const std::string how = editor.endDescription();
                // For example, if the description is "killed by signal 9", the cause becomes "The
                // editor ended without an outcome: killed by signal 9."
                cause = "The editor ended without an outcome" + (how.empty() ? "" : ": " + how) + ".";
                break;
            }
            case kl::KL_OUT_ERROR: {
                const std::string text = x.message();
                kl::klTraceText("KA-doStart()", text.c_str());
                cause = "The editor reported: " + text;
                break;
            }
            // An unknown status leaves cause empty, so only the report text is shown.
            default:
                kl::klTraceText("KA-doStart()", "Error: unknown.");
                break;
            }
            throw int(kInternalError);
        }

        // Success: the result goes to the host, and the values the editor returned stay in the
        // block for the host to keep.
        copyResult(c, r, x);
        x.destroy();

        // Empty request rectangles, as in doContinue, then advanceState lets the host take the
        // last output.
        const VRect empty{0, 0, 0, 0};
        setRequestRects(rec, empty, empty, empty);
        if (rec.advanceState) rec.advanceState();
        kl::klTraceText("KA-DoStart()", "end");
    } catch (int code) {
        x.destroy();
        kl::klTraceNumber("KA-DoStart(), exception", code);
        showMessage(c, cause.empty() ? kReportText : (std::string(kReportText) + "\n" + cause).c_str());
    } catch (const kl::KlExchangeFailure& f) {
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
    // Reached on success and after any catch. The two cancel paths call finish themselves and
    // return early.
    editor.finish(rec.abortProc, stopEditor);
}

}  // namespace klp
