// klhost: runs the filter plug-in over an image file, as an image editor
// would from its filter menu, and writes the result to another file.
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "klImageIO.h"
#include "klhostauto.h"
#include "klhostcore.h"
#include "klipcparams.h"
#include "params.h"

#ifndef KL_VERSION
#define KL_VERSION "0"
#endif

namespace {

using namespace klhost;

constexpr int kExitOk = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitError = 2;

constexpr char kPluginName[] = "klmosvel4ps_x64.so";

void printUsage() {
    std::printf(
        "Usage: klhost [options] INPUT -o OUTPUT\n"
        "\n"
        "Runs the Korvane Mosvel 4 filter over the image INPUT and writes the result\n"
        "to OUTPUT, as an image editor does from its filter menu. Images are JPEG, PNG\n"
        "or TIFF with 8 or 16 bits per channel; the format of OUTPUT follows its\n"
        "extension (.jpg, .jpeg, .png, .tif, .tiff). The colour profile of INPUT is\n"
        "handed to the filter and kept in OUTPUT.\n"
        "\n"
        "Without --dialog the filter runs without a window, with the parameters given\n"
        "by --param and the defaults for the others (or, with --repeat, the values of\n"
        "the last successful run).\n"
        "\n"
        "Unless Reduce Artifacts is given (or --no-auto, --repeat or --dialog), the\n"
        "strength is automatic: klhost estimates the JPEG quality of INPUT (from the\n"
        "file's quantisation tables, or from the pixels of an image that was a JPEG\n"
        "once) and chooses Reduce Artifacts, Smooth Color and Luma Noise for it;\n"
        "other given parameters still apply. A high-quality image (about 70 and\n"
        "above) or one without JPEG blocks is written unchanged. The choice is told\n"
        "on standard error.\n"
        "\n"
        "Options:\n"
        "  -o, --output=FILE      write the result to FILE (required; never INPUT)\n"
        "  -p, --param=NAME=VALUE set one parameter; may be given several times\n"
        "  -d, --dialog           show the editor window to adjust the parameters\n"
        "  -r, --repeat           start from the parameters of the last successful run\n"
        "                         instead of the defaults\n"
        "      --plugin=PATH      the filter plug-in to load (default: the one beside\n"
        "                         klhost, else ../lib/korvanemosvel4/%s)\n"
        "  -f, --force            replace OUTPUT if it exists\n"
        "      --no-auto          no automatic strength: the defaults for the\n"
        "                         parameters not given\n"
        "  -q, --quiet            do not tell the automatic choice\n"
        "  -v, --verbose          report each step on standard error\n"
        "      --about            show the plug-in's about text and exit\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "Parameters (NAME is the key or either name, in any case; - or _ may stand\n"
        "for a space):\n",
        kPluginName);
    for (const ParamInfo& p : kParams) {
        std::string names = p.label;
        if (std::strcmp(p.label, p.actionName) != 0) names += "\", \"" + std::string(p.actionName);
        std::printf("  %s  %-40s %s to %s, default %s\n", p.key, ("\"" + names + "\"").c_str(),
                    formatValue(p.min).c_str(), formatValue(p.max).c_str(),
                    formatValue(p.defaultValue).c_str());
    }
    // Which strength fits which JPEG: the automatic curve.
    std::printf("\nReduce Artifacts that fits a JPEG of quality 10, 20, 30, 40, 50, 60:\n ");
    for (int q : {10, 20, 30, 40, 50, 60})
        std::printf(" %s%s", formatValue(kl::klAutoReduce(q)).c_str(), q < 60 ? "," : ";");
    std::printf(" from about 70 on, no setting improves it.\n");
    std::printf(
        "\n"
        "Examples:\n"
        "  klhost photo.jpg -o clean.png\n"
        "  klhost photo.jpg -o clean.png --param MRA=0.6 --param \"Sharpen=1.5\"\n"
        "  klhost --repeat next.jpg -o next-clean.jpg\n"
        "\n"
        "The parameters of each successful run are kept in\n"
        "$XDG_CONFIG_HOME/korvanemosvel4/klhost-session (default ~/.config).\n"
        "The editor program is found through the registry (KL_REGISTRY_ROOT).\n"
        "\n"
        "Exit status: 0 on success, 1 when the run was cancelled, 2 on error.\n"
        "Interrupting klhost (Ctrl-C, SIGINT or SIGTERM) stops the editor, removes what\n"
        "the run had written and exits with 1 (\"cancelled\" on standard error).\n"
        "Runs side by side are independent, e.g.:\n"
        "  ls *.jpg | xargs -P 2 -I{} klhost {} -o out/{}.png\n");
}

struct Options {
    std::string input, output, plugin;
    std::vector<DescriptorItem> params;
    bool dialog = false, repeat = false, force = false, verbose = false, about = false;
    bool noAuto = false, quiet = false;
};

int usageError(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\nTry 'klhost --help' for more information.\n", text.c_str());
    return kExitError;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\n", text.c_str());
    return kExitError;
}

// -1 to go on, else the exit code.
int parseArgs(int argc, char** argv, Options* o) {
    enum { kPlugin = 1000, kVersion, kAbout, kNoAuto };
    static const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                         {"param", required_argument, nullptr, 'p'},
                                         {"dialog", no_argument, nullptr, 'd'},
                                         {"repeat", no_argument, nullptr, 'r'},
                                         {"plugin", required_argument, nullptr, kPlugin},
                                         {"force", no_argument, nullptr, 'f'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"no-auto", no_argument, nullptr, kNoAuto},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"about", no_argument, nullptr, kAbout},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, kVersion},
                                         {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:p:drfvqh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            o->output = optarg;
            break;
        case 'p': {
            DescriptorItem item;
            std::string error;
            if (!parseParamArg(optarg, &item, &error)) return usageError(error);
            // A later value of the same parameter wins.
            for (auto it = o->params.begin(); it != o->params.end();)
                it = it->key == item.key ? o->params.erase(it) : it + 1;
            o->params.push_back(item);
            break;
        }
        case 'd':
            o->dialog = true;
            break;
        case 'r':
            o->repeat = true;
            break;
        case 'f':
            o->force = true;
            break;
        case 'v':
            o->verbose = true;
            break;
        case kNoAuto:
            o->noAuto = true;
            break;
        case 'q':
            o->quiet = true;
            break;
        case kPlugin:
            o->plugin = optarg;
            break;
        case kAbout:
            o->about = true;
            break;
        case 'h':
            printUsage();
            return kExitOk;
        case kVersion:
            std::printf("klhost (Korvane Mosvel 4) %s\n", KL_VERSION);
            return kExitOk;
        case ':':
            return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (o->about) return -1;
    if (optind >= argc) return usageError("no input file given");
    if (argc - optind > 1) return usageError("only one input file may be given");
    o->input = argv[optind];
    if (o->output.empty()) return usageError("no output file given (-o OUTPUT)");
    return -1;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string defaultPlugin() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return kPluginName;
    self[n] = '\0';
    const std::string dir = folderOf(self);
    const std::string beside = dir + "/" + kPluginName;
    if (isFile(beside)) return beside;
    return dir + "/../lib/korvanemosvel4/" + kPluginName;
}

bool supportedOutput(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "tif" || ext == "tiff";
}

// ---- what the host keeps of the plug-in between runs ----
std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/korvanemosvel4";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/korvanemosvel4";
    return {};
}

// The kept state: "KLHS", then the parameter block and the global block,
// each as a 32-bit little-endian length and its bytes.
constexpr char kKeptMagic[4] = {'K', 'L', 'H', 'S'};
constexpr std::size_t kKeptMaxBlock = 65536;

std::string keptPath(const std::string& folder) { return folder + "/klhost-session"; }

PluginHost::KeptState readKept() {
    PluginHost::KeptState kept;
    const std::string folder = configFolder();
    if (folder.empty()) return kept;
    FILE* f = std::fopen(keptPath(folder).c_str(), "rbe");
    if (!f) return kept;
    char magic[4];
    // A damaged or foreign file counts as no kept state.
    auto block = [&](std::vector<std::uint8_t>* out) {
        std::uint8_t len[4];
        if (std::fread(len, 1, 4, f) != 4) return false;
        const std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | std::uint32_t(len[3]) << 24;
        if (n > kKeptMaxBlock) return false;
        out->resize(n);
        return std::fread(out->data(), 1, n, f) == n;
    };
    const bool ok = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, kKeptMagic, 4) == 0 &&
                    block(&kept.parameters) && block(&kept.globals) && std::fgetc(f) == EOF;
    std::fclose(f);
    if (!ok) kept = {};
    return kept;
}

bool makeFolders(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Through a new file renamed over the old one, so a failed write keeps it.
bool writeKept(const PluginHost::KeptState& kept, std::string* why) {
    const std::string folder = configFolder();
    if (folder.empty()) {
        *why = "no configuration folder (HOME is not set)";
        return false;
    }
    if (!makeFolders(folder)) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = keptPath(folder);
    std::vector<std::uint8_t> bytes(kKeptMagic, kKeptMagic + 4);
    for (const auto* b : {&kept.parameters, &kept.globals}) {
        const std::uint32_t n = std::uint32_t(std::min(b->size(), kKeptMaxBlock));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(std::uint8_t(n >> shift));
        bytes.insert(bytes.end(), b->begin(), b->begin() + n);
    }
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
    }
    return ok;
}

// ---- interruption: the host's abort ----
volatile sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

class InterruptGuard {
public:
    InterruptGuard() {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) {
            ::sigaction(kSignals[i], nullptr, &m_old[i]);
            // A signal ignored from the start (a background job's SIGINT) stays ignored.
            m_set[i] = m_old[i].sa_handler != SIG_IGN;
            if (m_set[i]) ::sigaction(kSignals[i], &sa, nullptr);
        }
    }
    ~InterruptGuard() {
        for (int i = 0; i < 3; ++i)
            if (m_set[i]) ::sigaction(kSignals[i], &m_old[i], nullptr);
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3];
    bool m_set[3] = {false, false, false};
};

// A kept block of ten parameters whose values are not numbers in range
// (a damaged or hand-edited file) gets the defaults, and the user is told.
void checkKeptParameters(PluginHost::KeptState* kept) {
    double block[kl::KL_PARAM_COUNT];
    if (kept->parameters.size() != sizeof block) return;
    std::memcpy(block, kept->parameters.data(), sizeof block);
    const double before[kl::KL_PARAM_COUNT] = {block[0], block[1], block[2], block[3], block[4],
                                               block[5], block[6], block[7], block[8], block[9]};
    const unsigned replaced = kl::klSanitizeParams(block);
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (replaced & (1u << i))
            std::fprintf(stderr,
                         "klhost: warning: the kept value of %s (%s) is not usable; using the "
                         "default %s\n",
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
            for (int shift = 24; shift >= 0; shift -= 8)
                text += char((item.key >> shift) & 0xff);
        }
        text += "=" + formatValue(item.value);
    }
    return text;
}

std::string resultText(OSErr result) {
    switch (result) {
    case memFullErr:
        return "not enough memory";
    case filterBadParameters:
        return "the filter's parameters or memory are unusable";
    case filterBadMode:
        return "the filter does not accept this kind of image";
    default:
        return "the filter reported error " + std::to_string(result);
    }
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

int cancelled(const Options& o) {
    std::fprintf(stderr, "klhost: cancelled; '%s' was not written\n", o.output.c_str());
    return kExitCancelled;
}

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

    if (!supportedOutput(o.output))
        return fail("cannot write '" + o.output +
                    "': the name must end in .jpg, .jpeg, .png, .tif or .tiff");
    struct stat in, out;
    const bool inputExists = ::stat(o.input.c_str(), &in) == 0;
    if (::stat(o.output.c_str(), &out) == 0) {
        if (inputExists && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return fail("'" + o.output + "' is the input file; klhost never overwrites its input");
        if (!S_ISREG(out.st_mode)) return fail("'" + o.output + "' is not a regular file");
        if (!o.force) return fail("'" + o.output + "' exists; use --force to replace it");
    } else {
        struct stat dir;
        const std::string folder = folderOf(o.output);
        if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
            return fail("cannot write '" + o.output + "': the folder " + folder +
                        " does not exist");
    }
    // Found out now rather than after all the processing.
    if (::access(folderOf(o.output).c_str(), W_OK | X_OK) != 0)
        return fail("cannot write '" + o.output + "': the folder " + folderOf(o.output) +
                    " is not writable (" + std::strerror(errno) + ")");

    // Held until the output is in place: an interrupt at any step ends the
    // run as a cancel, with no output and no temporary file.
    g_interrupted = 0;
    InterruptGuard guard;

    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    PluginHost host;
    std::string why;
    if (!host.load(pluginPath, &why))
        return fail("cannot load the plug-in '" + pluginPath + "': " + why);
    verbose("plug-in " + pluginPath + " (" + host.description()->name + ")");

    // An image the filter cannot take is refused from the file's header,
    // before anything is decoded.
    SizeCheck sizeCheck{&host, false};
    ImageFileRecord record{};
    char errorText[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
    if (klImageLoadChecked(o.input.c_str(), &record, checkSize, &sizeCheck, errorText) !=
        KL_IMAGEIO_OK) {
        if (g_interrupted) return cancelled(o);
        return fail((sizeCheck.refused ? "cannot filter '" : "cannot read '") + o.input + "': " +
                    errorText);
    }
    struct Freer {
        ImageFileRecord* r;
        ~Freer() { klImageFree(r); }
    } freer{&record};

    // Written under a private name first; only a run that was not
    // interrupted puts it in place (over an older file only with --force).
    auto writeResult = [&]() -> int {
        const std::string name = o.output.substr(o.output.find_last_of('/') + 1);
        const std::string temporary = folderOf(o.output) + "/." + name.substr(0, name.find_last_of('.')) +
                                      ".klhost-" + std::to_string(::getpid()) +
                                      name.substr(name.find_last_of('.'));
        if (g_interrupted) return cancelled(o);
        if (klImageSave(temporary.c_str(), &record, errorText) != KL_IMAGEIO_OK) {
            ::unlink(temporary.c_str());
            return g_interrupted ? cancelled(o) : fail("cannot write '" + o.output + "': " + errorText);
        }
        if (g_interrupted) {
            ::unlink(temporary.c_str());
            return cancelled(o);
        }
        if (::rename(temporary.c_str(), o.output.c_str()) != 0) {
            const int e = errno;
            ::unlink(temporary.c_str());
            return fail("cannot write '" + o.output + "': " + std::strerror(e));
        }
        return kExitOk;
    };

    Image image;
    image.depth = record.bitsPerChannel == 8 ? 1 : 2;
    image.pixels =
        image.depth == 1 ? record.pixels8 : reinterpret_cast<std::uint8_t*>(record.pixels16);
    image.rowBytes = record.rowBytes;
    image.width = record.width;
    image.height = record.height;
    image.profile = record.profile;
    image.profileSize = record.profile ? record.profileSize : 0;
    verbose("read " + o.input + " in " + lap());
    verbose(o.input + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " pixels, " + (image.depth == 1 ? "8" : "16") + " bits per channel, " +
            (image.profileSize > 0
                 ? "a colour profile of " + std::to_string(image.profileSize) + " bytes"
                 : "no colour profile"));

    // The automatic strength, unless Reduce Artifacts is given or the run
    // starts from other values.
    Descriptor replay = o.params;
    bool automatic = !o.noAuto && !o.repeat && !o.dialog;
    for (const DescriptorItem& item : o.params)
        automatic = automatic && item.key != kParams[kl::KL_MRA].actionKey;
    const AutoStrength a = automatic ? estimateStrength(record) : AutoStrength{};
    if (automatic && a.failed && !o.quiet)
        std::fprintf(stderr, "klhost: the JPEG quality could not be estimated; the defaults apply\n");
    if (automatic && !a.failed) {
        const bool unchanged = a.choice.nothingToDo && o.params.empty();
        if (!o.quiet)
            std::fprintf(stderr, "klhost: %s%s\n", kl::klAutoDescription(a.input, a.choice).c_str(),
                         unchanged ? ": written unchanged" : "");
        if (unchanged) {
            const int written = writeResult();
            if (written == kExitOk) verbose("wrote " + o.output);
            return written;
        }
        if (!a.choice.nothingToDo) replay = automaticItems(a, o.params);
    }

    if (!host.accepts(image, &why)) return fail("cannot filter '" + o.input + "': " + why);

    RunOptions run;
    run.sendParameters = !o.repeat;
    if (o.repeat) {
        PluginHost::KeptState kept = readKept();
        checkKeptParameters(&kept);
        host.setKeptState(kept);
        verbose(kept.parameters.empty() ? "no kept parameters; starting from the defaults"
                                        : "starting from the parameters of the last run");
    }
    // With the dialog and nothing given, a run from the menu; otherwise the
    // given values (possibly none) are played back as a recorded action.
    if (!(o.dialog && o.params.empty())) run.replay = replay;
    run.playInfo = o.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
    if (run.replay)
        verbose("playing back: " +
                (replay.empty() ? std::string("(no values)") : describe(replay)));

    if (g_interrupted) return cancelled(o);
    host.shouldAbort = [] { return g_interrupted != 0; };
    lap();
    const RunOutcome outcome = host.run(image, run);
    verbose("the filter ran in " + lap());
    std::string sent;
    for (std::int16_t s : outcome.selectors)
        sent += (sent.empty() ? "" : " ") + std::to_string(s);
    verbose("selectors sent: " + sent);
    if (outcome.recorded) verbose("recorded action: " + describe(*outcome.recorded));

    if (outcome.result == userCanceledErr && outcome.warnings == 0) return cancelled(o);
    if (outcome.result == userCanceledErr)
        return fail("the filter failed; '" + o.output + "' was not written");
    if (outcome.result != noErr)
        return fail(resultText(outcome.result) + "; '" + o.output + "' was not written");

    const int written = writeResult();
    if (written != kExitOk) return written;
    verbose("wrote " + o.output + " in " + lap());
    if (!writeKept(host.keptState(), &why))
        std::fprintf(stderr, "klhost: warning: the parameters were not kept: %s\n", why.c_str());
    return kExitOk;
}

int about(const Options& o) {
    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    PluginHost host;
    std::string why;
    if (!host.load(pluginPath, &why))
        return fail("cannot load the plug-in '" + pluginPath + "': " + why);
    return host.about() == noErr ? kExitOk : kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o;
        const int rc = parseArgs(argc, argv, &o);
        if (rc >= 0) return rc;
        return o.about ? about(o) : runFilter(o);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}
