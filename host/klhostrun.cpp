#include "klhostrun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "klImageIO.h"
#include "klhostauto.h"
#include "klhostcore.h"
#include "klhostinputs.h"
#include "klhostoutput.h"
#include "klhostsession.h"
#include "klhostsignals.h"
#include "klenvironment.h"
#include "klipcparams.h"
#include "params.h"

namespace klhost {

namespace {

std::string defaultPlugin() { return findPlugin({"../lib/korvanemosvel4"}); }

// What the host keeps of the plug-in between runs.
constexpr char kKeptName[] = "klhost-session";

// A kept block of ten parameters whose values are not numbers in range
// (a damaged or hand-edited file) gets the defaults, and the user is told.
void checkKeptParameters(PluginHost::KeptState* kept) {
    double block[kl::KL_PARAM_COUNT], before[kl::KL_PARAM_COUNT];
    if (kept->parameters.size() != sizeof block) return;
    std::memcpy(block, kept->parameters.data(), sizeof block);
    std::memcpy(before, block, sizeof block);
    const unsigned replaced = kl::klSanitizeParams(block);
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (replaced & (1u << i))
            std::fprintf(stderr, "klhost: warning: the kept value of %s (%s) is not usable; using the default %s\n",
                         kParams[i].label, formatValue(before[i]).c_str(),
                         formatValue(kParams[i].defaultValue).c_str());
    std::memcpy(kept->parameters.data(), block, sizeof block);
}

std::string describe(const Descriptor& items) {
    std::string text;
    for (const DescriptorItem& item : items) {
        if (!text.empty()) text += ' ';
        if (const ParamInfo* p = findParam(item.key)) {
            text += p->key;
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) text += char((item.key >> shift) & 0xff);
        }
        text += "=" + formatValue(item.value);
    }
    return text;
}

struct SizeCheck {
    const PluginHost* host;
    bool refused;
};

// What the plug-in accepts (its modes and maximum size) and what the
// exchange can carry, asked with the size from the file's header.
int checkSize(std::int32_t width, std::int32_t height, std::int32_t bits, void* user, char* why) {
    auto* check = static_cast<SizeCheck*>(user);
    Image probe;
    probe.width = width;
    probe.height = height;
    probe.depth = bits == 8 ? 1 : 2;
    std::string text;
    kl::KlIpcGeometry geometry;
    if (!check->host->accepts(probe, &text)) {
        text = "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is refused: " + text;
    } else if (kl::klIpcPlanGeometry(width, height, probe.depth, &geometry, &text)) {
        return 0;
    } else if (text.rfind("Error: ", 0) == 0) {
        text.erase(0, 7);
    }
    std::snprintf(why, KL_IMAGEIO_ERROR_TEXT_SIZE, "%s", text.c_str());
    check->refused = true;
    return 1;
}

}  // namespace

int runFilter(const Options& o) {
    auto verbose = [&](const std::string& text) {
        if (o.verbose) std::fprintf(stderr, "klhost: %s\n", text.c_str());
    };
    // Seconds since the last call, for the verbose report of each step.
    auto lap = [last = std::chrono::steady_clock::now()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last).count();
        last = now;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", s);
        return std::string(text);
    };

    OutputFile output;
    if (const int rc = output.check(o); rc != kExitOk) return rc;

    // Held until the output is in place: an interrupt at any step ends the
    // run as a cancel, with no output and no temporary file.
    InterruptGuard guard;

    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    PluginHost host;
    std::string why;
    if (!host.load(pluginPath, &why)) return fail("cannot load the plug-in '" + pluginPath + "': " + why);
    verbose("plug-in " + pluginPath + " (" + host.description()->name + ")");

    // An image the filter cannot take is refused from the file's header,
    // before anything is decoded.
    SizeCheck sizeCheck{&host, false};
    ImageFileRecord record{};
    char errorText[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
    if (klImageLoadChecked(o.input.c_str(), &record, checkSize, &sizeCheck, errorText) != KL_IMAGEIO_OK) {
        if (interrupted()) return cancelled(o);
        return fail((sizeCheck.refused ? "cannot filter '" : "cannot read '") + o.input + "': " + errorText);
    }
    struct Freer {
        ImageFileRecord* r;
        ~Freer() { klImageFree(r); }
    } freer{&record};

    if (klImageHasAlpha(&record) && !o.quiet) {
        const std::string ext = lowerCase(extensionOf(o.output));
        if (ext == "jpg" || ext == "jpeg")
            std::fprintf(stderr,
                         "klhost: warning: %s has an alpha channel (transparency), which a JPEG cannot hold; it is "
                         "left out\n",
                         (o.label.empty() ? o.input : o.label).c_str());
    }

    KlImageSaveOptions saveOptions{};
    saveOptions.jpegQuality = o.jpegQuality;
    saveOptions.jpegSampling = o.jpegSampling;
    saveOptions.strip = o.strip;
    saveOptions.pngLevel = o.pngLevel;
    saveOptions.pngLevelSet = o.pngLevel >= 0;
    saveOptions.tiffCompression = o.tiffCompression;
    // The file is compressed on as many threads as the filter used.
    saveOptions.threads = o.threads;
    // A grey input stays grey when the result is grey too.
    saveOptions.greyWhenGrey = isGrey(record);

    Image image;
    image.depth = record.bitsPerChannel == 8 ? 1 : 2;
    image.pixels = image.depth == 1 ? record.pixels8 : reinterpret_cast<std::uint8_t*>(record.pixels16);
    image.rowBytes = record.rowBytes;
    image.width = record.width;
    image.height = record.height;
    image.profile = record.profile;
    image.profileSize = record.profile ? record.profileSize : 0;
    verbose("read " + o.input + " in " + lap());
    verbose(o.input + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels, " +
            (image.depth == 1 ? "8" : "16") + " bits per channel, " +
            (image.profileSize > 0 ? "a colour profile of " + std::to_string(image.profileSize) + " bytes"
                                   : "no colour profile"));

    // The automatic strength, unless Reduce Artifacts is given or the run
    // starts from other values.
    Descriptor replay = o.params;
    bool automatic = !o.noAuto && !o.repeat && !o.dialog;
    for (const DescriptorItem& item : o.params) automatic = automatic && item.key != kParams[kl::KL_MRA].actionKey;
    const AutoStrength a = automatic ? estimateStrength(record, o.method != "standard") : AutoStrength{};
    // Within a batch the line names its file.
    const std::string who = o.inBatch ? o.label + ": " : "";
    if (automatic && a.failed && !o.quiet)
        std::fprintf(stderr, "klhost: %sthe JPEG quality could not be estimated; the defaults apply\n", who.c_str());
    if (automatic && !a.failed) {
        const bool unchanged = a.choice.nothingToDo && o.params.empty();
        if (!o.quiet)
            std::fprintf(stderr, "klhost: %s%s%s\n", who.c_str(), kl::klAutoDescription(a.input, a.choice).c_str(),
                         unchanged ? ": written unchanged" : "");
        if (unchanged) {
            const int written = output.write(o, record, saveOptions);
            if (written == kExitOk) verbose("wrote " + o.output);
            return written;
        }
        if (!a.choice.nothingToDo) replay = automaticItems(a, o.params);
    }

    if (!host.accepts(image, &why)) return fail("cannot filter '" + o.input + "': " + why);

    RunOptions run;
    run.sendParameters = !o.repeat;
    if (o.repeat) {
        PluginHost::KeptState kept = readKeptState(kKeptName);
        checkKeptParameters(&kept);
        host.setKeptState(kept);
        verbose(kept.parameters.empty() ? "no kept parameters; starting from the defaults"
                                        : "starting from the parameters of the last run");
    }
    // With the dialog and nothing given, a run from the menu (the editor may
    // start from its automatic values); otherwise the given values (possibly
    // none, as with --no-auto) are played back as a recorded action.
    if (!(o.dialog && o.params.empty() && !o.noAuto)) run.replay = replay;
    run.playInfo = o.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
    if (run.replay) verbose("playing back: " + (replay.empty() ? std::string("(no values)") : describe(replay)));

    // The editor restores from the file's coefficients when it can read the
    // JPEG the pixels were decoded from, unchanged.
    if (record.jpegLumaTable[0] != 0)
        ::setenv(kl::kJpegFileVariable, absolutePath(o.input).c_str(), 1);
    else
        ::unsetenv(kl::kJpegFileVariable);

    if (interrupted()) return cancelled(o);
    host.shouldAbort = [] { return interrupted(); };
    lap();
    const RunOutcome outcome = host.run(image, run);
    verbose("the filter ran in " + lap());
    std::string sent;
    for (std::int16_t s : outcome.selectors) sent += (sent.empty() ? "" : " ") + std::to_string(s);
    verbose("selectors sent: " + sent);
    if (outcome.recorded) verbose("recorded action: " + describe(*outcome.recorded));

    if (outcome.result == userCanceledErr && outcome.warnings == 0) return cancelled(o);
    if (outcome.result == userCanceledErr) return fail("the filter failed; '" + o.output + "' was not written");
    if (outcome.result != noErr) return fail(resultText(outcome.result) + "; '" + o.output + "' was not written");

    const int written = output.write(o, record, saveOptions);
    if (written != kExitOk) return written;
    verbose("wrote " + o.output + " in " + lap());
    if (!writeKeptState(kKeptName, host.keptState(), &why))
        std::fprintf(stderr, "klhost: warning: the parameters were not kept: %s\n", why.c_str());
    return kExitOk;
}

int about(const Options& o) {
    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    PluginHost host;
    std::string why;
    if (!host.load(pluginPath, &why)) return fail("cannot load the plug-in '" + pluginPath + "': " + why);
    return host.about() == noErr ? kExitOk : kExitError;
}

}  // namespace klhost
