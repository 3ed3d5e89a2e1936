// korvane-mosvel4: a GIMP 2.10 plug-in that is a host of the filter
// plug-in, as klhost is. It hands the selected part of the active drawable
// to the filter, which edits it in its own editor window (or applies the
// given parameters without one), and puts the result back as one undo step.
#include <libgimp/gimp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "gimppixels.h"
#include "klhostcore.h"
#include "klhostsession.h"
#include "klenvironment.h"
#include "klparamtable.h"
#include "params.h"

namespace {

using namespace klhost;
using klgimp::RegionPixels;
using klgimp::SampleType;

constexpr char kProcedure[] = "plug-in-korvane-mosvel4";
constexpr char kKeptName[] = "gimp-session";
constexpr char kDefaultMethod[] = "fidelity";
constexpr int kFixedArgs = 3;  // run mode, image, drawable

// What the plug-in keeps in GIMP's session data between runs.
struct SessionData {
    char magic[4];
    double params[kl::KL_PARAM_COUNT];
    std::uint8_t globals[4];
    char method[16];
};
constexpr char kSessionMagic[4] = {'K', 'L', 'G', '1'};

struct LastValues {
    PluginHost::KeptState kept;
    std::string method;
};

std::optional<LastValues> fromSession() {
    if (gimp_get_data_size(kProcedure) != sizeof(SessionData)) return std::nullopt;
    SessionData s{};
    gimp_get_data(kProcedure, &s);
    if (std::memcmp(s.magic, kSessionMagic, 4) != 0) return std::nullopt;
    LastValues last;
    last.kept.parameters.resize(sizeof s.params);
    std::memcpy(last.kept.parameters.data(), s.params, sizeof s.params);
    last.kept.globals.assign(s.globals, s.globals + sizeof s.globals);
    s.method[sizeof s.method - 1] = '\0';
    last.method = s.method;
    return last;
}

// The last successful run's parameters: this GIMP session's, else the ones
// kept on disk by an earlier session. Values out of range get defaults.
std::optional<LastValues> lastValues() {
    std::optional<LastValues> last = fromSession();
    if (!last) {
        LastValues disk;
        disk.kept = readKeptState(kKeptName);
        if (disk.kept.parameters.size() != sizeof(double) * kl::KL_PARAM_COUNT) return std::nullopt;
        last = disk;
    }
    double params[kl::KL_PARAM_COUNT];
    std::memcpy(params, last->kept.parameters.data(), sizeof params);
    kl::klSanitizeParams(params);
    std::memcpy(last->kept.parameters.data(), params, sizeof params);
    return last;
}

void keepLastValues(const PluginHost::KeptState& kept, const std::string& method) {
    SessionData s{};
    std::memcpy(s.magic, kSessionMagic, 4);
    if (kept.parameters.size() != sizeof s.params || kept.globals.size() != sizeof s.globals) return;
    std::memcpy(s.params, kept.parameters.data(), sizeof s.params);
    std::memcpy(s.globals, kept.globals.data(), sizeof s.globals);
    std::snprintf(s.method, sizeof s.method, "%s", method.c_str());
    gimp_set_data(kProcedure, &s, sizeof s);
    std::string why;
    if (!writeKeptState(kKeptName, kept, &why))
        g_warning("the parameters were not kept for the next GIMP session: %s", why.c_str());
}

// ---- registration ----

std::string formatRange(const kl::KlParamSpec& p) {
    return formatValue(p.min) + " to " + formatValue(p.max) + ", default " +
           formatValue(p.defaultValue);
}

struct ArgTexts {
    std::vector<std::string> names, descriptions;
    std::string help;
};

void query() {
    static ArgTexts texts;
    static std::vector<GimpParamDef> args = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    texts.names.reserve(kl::KL_PARAM_COUNT);
    texts.descriptions.reserve(kl::KL_PARAM_COUNT);
    std::string order;
    for (const kl::KlParamSpec& p : kl::kParamTable) {
        order += std::string(order.empty() ? "" : ", ") + p.label + " (" + p.key + ")";
        std::string name = p.key;
        for (char& ch : name) ch = char(g_ascii_tolower(ch));
        texts.names.push_back(name);
        texts.descriptions.push_back(std::string(p.label) + " (" + formatRange(p) + ")");
        args.push_back(GimpParamDef{GIMP_PDB_FLOAT, const_cast<gchar*>(texts.names.back().c_str()),
                                    const_cast<gchar*>(texts.descriptions.back().c_str())});
    }
    texts.help =
        "Removes the blocks, the ringing around edges and the smeared colour that JPEG compression leaves in a "
        "photograph. Interactively the Korvane Mosvel 4 editor opens with a live preview and the ten parameters; "
        "OK puts its result into the layer as one undo step. Non-interactively the ten parameters are given in "
        "the order " +
        order +
        "; with the last values the previous successful run's parameters apply again. Only the selection "
        "changes, with its soft edges blended; alpha is kept. 8- and 16-bit integer images are filtered at their "
        "precision, others through 16-bit integers.";
    gimp_install_procedure(
        kProcedure, "Remove JPEG compression artifacts with Korvane Mosvel 4", texts.help.c_str(),
        "Korvane Labs", "Korvane Labs", "2026", "_Korvane Mosvel 4 (JPEG Artifacts)...", "RGB*",
        GIMP_PLUGIN, gint(args.size()), 0, args.data(), nullptr);
    gimp_plugin_menu_register(kProcedure, "<Image>/Filters/Enhance");
}

// ---- one run ----

struct Failure {
    GimpPDBStatusType status;
    std::string text;
};

SampleType sampleTypeOf(GimpPrecision precision) {
    switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA:
        return SampleType::U8;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA:
        return SampleType::U16;
    default:
        return SampleType::Float;
    }
}

Descriptor givenValues(gint nparams, const GimpParam* param) {
    if (nparams != kFixedArgs + kl::KL_PARAM_COUNT)
        throw Failure{GIMP_PDB_CALLING_ERROR,
                      "Korvane Mosvel 4 takes the run mode, the image, the drawable and ten "
                      "parameters, not " + std::to_string(nparams) + " arguments"};
    Descriptor items;
    for (int i : kl::kActionOrder) {
        const kl::KlParamSpec& p = kl::kParamTable[i];
        const double v = param[kFixedArgs + i].data.d_float;
        if (!kl::klParamValid(i, v))
            throw Failure{GIMP_PDB_CALLING_ERROR,
                          std::string(p.label) + " (" + p.key + ") must be " + formatRange(p) +
                              ", not " + formatValue(v)};
        items.push_back(DescriptorItem{p.actionKey, typeFloat, v});
    }
    return items;
}

// ---- the result into the layer ----

struct ResultWrite {
    gint32 image, drawable;
    GeglRectangle rect;
    const Babl* format;
    const RegionPixels* region;
};

// Through the shadow buffer, which GIMP blends into the layer by the
// selection's mask, as one undo step named after the procedure running.
void mergeResult(const ResultWrite& w) {
    gimp_image_undo_group_start(w.image);
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(w.drawable);
    gegl_buffer_set(shadow, &w.rect, 0, w.format, w.region->io.data(), gint(w.region->rowBytes()));
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(w.drawable, TRUE);
    gimp_drawable_update(w.drawable, w.rect.x, w.rect.y, w.rect.width, w.rect.height);
    gimp_image_undo_group_end(w.image);
}

// GIMP names a plug-in's undo steps after the label of the procedure that
// makes them. The menu label is longer than the step's name, so the result
// is merged by a temporary procedure of this plug-in whose label is the
// name, called while the main procedure runs. GIMP calls it back without a
// context, so the pending write waits in these two variables for the
// length of that call.
constexpr char kMergeProcedure[] = "plug-in-korvane-mosvel4-merge";
const ResultWrite* g_pendingWrite = nullptr;
bool g_pendingDone = false;

void runMerge(const gchar*, gint, const GimpParam*, gint* nreturn_vals, GimpParam** return_vals) {
    static GimpParam values[1];
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    *nreturn_vals = 1;
    *return_vals = values;
    if (!g_pendingWrite || g_pendingDone) return;
    mergeResult(*g_pendingWrite);
    g_pendingDone = true;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
}

void writeBack(const ResultWrite& w) {
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    g_pendingWrite = &w;
    g_pendingDone = false;
    gimp_install_temp_proc(kMergeProcedure, "Korvane Mosvel 4", "Merges the filter's result.",
                           "Korvane Labs", "Korvane Labs", "2026", "Korvane Mosvel 4", "RGB*",
                           GIMP_TEMPORARY, 3, 0, args, nullptr, runMerge);
    gint n = 0;
    GimpParam* answer = gimp_run_procedure(kMergeProcedure, &n, GIMP_PDB_INT32,
                                           GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, w.image,
                                           GIMP_PDB_DRAWABLE, w.drawable, GIMP_PDB_END);
    gimp_destroy_params(answer, n);
    gimp_uninstall_temp_proc(kMergeProcedure);
    // Should GIMP refuse the call, the step carries the menu's label.
    if (!g_pendingDone) mergeResult(w);
    g_pendingWrite = nullptr;
}

enum class Outcome { Changed, NothingSelected, Cancelled };

// The JPEG file the image was opened from when the region x, y, w x h of the
// drawable is the whole image, one layer, unchanged since; empty otherwise.
std::string untouchedJpeg(gint32 image, gint32 drawable, gint x, gint y, gint w, gint h) {
    gint layers = 0, ox = 0, oy = 0;
    g_free(gimp_image_get_layers(image, &layers));
    gimp_drawable_offsets(drawable, &ox, &oy);
    if (layers != 1 || ox != 0 || oy != 0 || x != 0 || y != 0 || w != gimp_image_width(image) ||
        h != gimp_image_height(image) || gimp_image_is_dirty(image) ||
        gimp_image_get_precision(image) != GIMP_PRECISION_U8_GAMMA)
        return {};
    gchar* name = gimp_image_get_filename(image);
    std::string path = name ? name : "";
    g_free(name);
    const std::string::size_type dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg" ? path : std::string();
}

// Throws a Failure when the run fails; the layer is then untouched, as it
// is after a cancel.
Outcome filterDrawable(GimpRunMode mode, gint32 image, gint32 drawable, gint nparams,
                    const GimpParam* param) {
    if (!gimp_item_is_valid(drawable) || !gimp_drawable_is_rgb(drawable))
        throw Failure{GIMP_PDB_CALLING_ERROR, "Korvane Mosvel 4 works on RGB layers only"};
    if (gimp_item_is_group(drawable))
        throw Failure{GIMP_PDB_EXECUTION_ERROR,
                      "Korvane Mosvel 4 cannot filter a layer group; choose one of its layers"};
    if (gimp_item_get_lock_content(drawable))
        throw Failure{GIMP_PDB_EXECUTION_ERROR,
                      "Korvane Mosvel 4: the layer's pixels are locked"};

    // The method the editor uses when it runs without its window.
    const char* given = std::getenv(kl::kMethodVariable);
    std::optional<LastValues> last = lastValues();
    const std::string method = given && *given                   ? given
                               : last && !last->method.empty() ? last->method
                                                               : kDefaultMethod;

    RunOptions run;
    std::optional<PluginHost::KeptState> kept;
    switch (mode) {
    case GIMP_RUN_INTERACTIVE:
        // The editor opens with the last values, or the defaults.
        if (last) {
            kept = last->kept;
            run.sendParameters = false;
        }
        break;
    case GIMP_RUN_NONINTERACTIVE:
        run.replay = givenValues(nparams, param);
        run.playInfo = plugInDialogDontDisplay;
        break;
    case GIMP_RUN_WITH_LAST_VALS:
    default:
        if (last) {
            kept = last->kept;
            run.sendParameters = false;
        }
        run.replay = Descriptor{};
        run.playInfo = plugInDialogDontDisplay;
        break;
    }
    if (mode != GIMP_RUN_INTERACTIVE) ::setenv(kl::kMethodVariable, method.c_str(), 1);

    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h) || w <= 0 || h <= 0)
        return Outcome::NothingSelected;
    // The whole of the untouched image GIMP opened from a JPEG file: the
    // editor restores from the file (it checks that the pixels are the
    // file's first).
    if (const std::string jpeg = untouchedJpeg(image, drawable, x, y, w, h); !jpeg.empty())
        ::setenv(kl::kJpegFileVariable, jpeg.c_str(), 1);
    else
        ::unsetenv(kl::kJpegFileVariable);

    PluginHost host;
    std::string why;
    const std::string pluginPath = findPlugin({"../..", "../../../../korvanemosvel4"});
    if (!host.load(pluginPath, &why))
        throw Failure{GIMP_PDB_EXECUTION_ERROR,
                      "Korvane Mosvel 4: cannot load the filter plug-in " + pluginPath + ": " + why};
    if (kept) host.setKeptState(*kept);

    RegionPixels region;
    region.type = sampleTypeOf(gimp_image_get_precision(image));
    region.alpha = gimp_drawable_has_alpha(drawable);
    region.width = w;
    region.height = h;
    if (!klgimp::allocate(&region))
        throw Failure{GIMP_PDB_EXECUTION_ERROR, "Korvane Mosvel 4: not enough memory for the layer"};
    const Babl* format = babl_format(klgimp::ioFormatName(region.type, region.alpha));
    const GeglRectangle rect{x, y, w, h};
    {
        GeglBuffer* source = gimp_drawable_get_buffer(drawable);
        gegl_buffer_get(source, &rect, 1.0, format, region.io.data(), gint(region.rowBytes()),
                        GEGL_ABYSS_NONE);
        g_object_unref(source);
    }

    Image target;
    target.depth = region.hostDepth();
    target.width = w;
    target.height = h;
    target.rowBytes = std::int64_t(w) * 3 * target.depth;
    std::vector<std::uint8_t> hostRows;
    try {
        hostRows.resize(std::size_t(target.rowBytes * h));
    } catch (const std::bad_alloc&) {
        throw Failure{GIMP_PDB_EXECUTION_ERROR, "Korvane Mosvel 4: not enough memory for the layer"};
    }
    target.pixels = hostRows.data();
    klgimp::toHost(region, target.pixels, target.rowBytes);

    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    if (profile) {
        gsize size = 0;
        target.profile = gimp_color_profile_get_icc_profile(profile, &size);
        target.profileSize = std::int64_t(size);
    }
    struct ProfileRef {
        GimpColorProfile* p;
        ~ProfileRef() {
            if (p) g_object_unref(p);
        }
    } profileRef{profile};

    if (!host.accepts(target, &why))
        throw Failure{GIMP_PDB_EXECUTION_ERROR, "Korvane Mosvel 4: " + why};

    std::string messages;
    host.onWarning = [&](const char* caption, const char* text) {
        if (!messages.empty()) messages += "\n";
        messages += text;
    };
    // The filter asks every 150 ms while its editor works; GIMP's cancel
    // ends this process, and the editor with it.
    host.shouldAbort = [] {
        gimp_progress_pulse();
        return false;
    };
    gimp_progress_init("Korvane Mosvel 4");
    const RunOutcome outcome = host.run(target, run);
    if (outcome.result == userCanceledErr && outcome.warnings == 0) return Outcome::Cancelled;
    if (outcome.result != noErr)
        throw Failure{GIMP_PDB_EXECUTION_ERROR,
                      "Korvane Mosvel 4: " + (messages.empty() ? resultText(outcome.result) : messages)};
    gimp_progress_update(1.0);

    klgimp::fromHost(target.pixels, target.rowBytes, &region);
    writeBack(ResultWrite{image, drawable, rect, format, &region});
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();

    keepLastValues(host.keptState(), method);
    return Outcome::Changed;
}

void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
    static GimpParam values[2];
    static std::string errorText;
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    errorText.clear();

    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    GimpRunMode mode = GIMP_RUN_NONINTERACTIVE;
    try {
        if (std::strcmp(name, kProcedure) != 0 || nparams < kFixedArgs)
            throw Failure{GIMP_PDB_CALLING_ERROR, "Korvane Mosvel 4: unknown procedure or arguments"};
        gegl_init(nullptr, nullptr);
        mode = GimpRunMode(param[0].data.d_int32);
        if (filterDrawable(mode, param[1].data.d_image, param[2].data.d_drawable, nparams, param) ==
            Outcome::Cancelled)
            status = GIMP_PDB_CANCEL;
    } catch (const Failure& f) {
        status = f.status;
        errorText = f.text;
    } catch (const std::exception& e) {
        status = GIMP_PDB_EXECUTION_ERROR;
        errorText = std::string("Korvane Mosvel 4: ") + e.what();
    } catch (...) {
        status = GIMP_PDB_EXECUTION_ERROR;
        errorText = "Korvane Mosvel 4: unexpected failure";
    }
    if (!errorText.empty()) {
        // GIMP shows the returned message of a run from its menus itself;
        // a script's call gets it back, and the error console shows it.
        if (mode == GIMP_RUN_NONINTERACTIVE) gimp_message(errorText.c_str());
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(errorText.c_str());
    }
    values[0].data.d_status = status;
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, query, run};

}  // namespace

int main(int argc, char** argv) { return gimp_main(&kPlugInInfo, argc, argv); }
