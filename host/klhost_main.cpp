// klhost: runs the filter plug-in over an image file, as an image editor
// would from its filter menu, and writes the result to another file.
#include <dirent.h>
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
#include "klhostbatch.h"
#include "klhostcore.h"
#include "klhostsession.h"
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

constexpr const char* kPluginName = kPluginFileName;

// What each parameter does for the user, and values that suit JPEGs of
// quality 10-20, 30-50 and 70 and above; in the order of the parameter block.
struct ParamHelp {
    const char* key;
    const char* what;
    const char* low;
    const char* middle;
    const char* high;
};
constexpr ParamHelp kParamHelp[] = {
    {"MRA", "how strongly the blocks and ringing of JPEG compression are removed", "0.85 to 1",
     "0.6 to 0.75", "0"},
    {"MCM", "how widely colour is smoothed over the file's coarse colour blocks",
     "2 or 3", "2", "1"},
    {"MSP", "sharpening of the cleaned picture (1: none; more brings blocks back)", "1",
     "1 to 1.5", "1 to 2"},
    {"MRD", "the size in pixels of the detail that Sharpen works on", "0.8", "0.8", "0.5 to 0.8"},
    {"MNS", "removes fine brightness speckle (mosquito noise) around edges", "0.25 to 0.5",
     "0.1 to 0.25", "0"},
    {"ACB", "removes blotchy colour noise", "0.3 to 0.5", "0.1 to 0.3", "0"},
    {"AER", "how far colour that bleeds over edges is pulled back, in pixels", "1 to 1.5",
     "0.5 to 1", "0.5"},
    {"AEC", "how strong an edge must be to keep its colour sharp (lower: more edges)", "0.1",
     "0.05", "0.05"},
    {"AST", "the colour saturation of the result (1: unchanged)", "1 to 1.1", "1", "1"},
    {"MAG", "adds fine grain that hides the smooth look of a strongly cleaned photo", "0.1 to 0.3",
     "0 to 0.1", "0"},
};
static_assert(sizeof kParamHelp / sizeof kParamHelp[0] == kl::KL_PARAM_COUNT, "one text a parameter");

void printUsage() {
    std::printf(
        "Usage: klhost [options] INPUT -o OUTPUT\n"
        "       klhost [options] INPUT... -O FOLDER\n"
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
        "other given parameters still apply. An image without JPEG blocks, and with\n"
        "--method standard a high-quality one (about 70 and above), is written\n"
        "unchanged. The choice is told on standard error.\n"
        "\n"
        "Options:\n"
        "  -o, --output=FILE      write the result to FILE (never INPUT); - writes\n"
        "                         standard output, in the format --format names\n"
        "  -O, --output-folder=FOLDER\n"
        "                         write the result of each INPUT into FOLDER (created\n"
        "                         when missing) under the input's name; INPUT may be\n"
        "                         several files, folders (their JPEG, PNG and TIFF\n"
        "                         files) and - for standard input\n"
        "      --suffix=TEXT      with -O: add TEXT to each output name, before the\n"
        "                         extension (photo.jpg -> photoTEXT.jpg)\n"
        "      --format=jpg|png|tif\n"
        "                         with -O or -o -: the output format (default: the\n"
        "                         input's)\n"
        "  -R, --recursive        walk the subfolders of folders given as INPUT too;\n"
        "                         their results go to the same subfolders of FOLDER\n"
        "      --skip-existing    leave out each input whose output exists already, so\n"
        "                         an interrupted batch can be resumed\n"
        "  -j, --jobs=N           filter N files at once (default: one per two\n"
        "                         processors, at least 1); a file that fails does not\n"
        "                         stop the others\n"
        "      --threads=N        processor threads each run uses (default: all for\n"
        "                         one file; 1 per run with -j; else the processors\n"
        "                         shared among the runs)\n"
        "      --progress         show progress even when standard error is not a\n"
        "                         terminal (one line per file); on a terminal it is\n"
        "                         shown anyway, unless -q\n"
        "      --jpeg-quality=Q   the quality of a JPEG output, 1 to 100 (default 95);\n"
        "                         80 to 90 keep the cleaned result at a fraction of the\n"
        "                         size, below 75 new artifacts appear\n"
        "      --jpeg-sampling=444|422|420\n"
        "                         the colour resolution of a JPEG output (default 444:\n"
        "                         full); 420 halves it both ways for smaller files\n"
        "      --strip            write no metadata (EXIF, XMP, IPTC, comment,\n"
        "                         resolution) but the colour profile; by default all of\n"
        "                         it is kept in every output format, the Orientation\n"
        "                         as a tag (the pixels are not turned)\n"
        "      --preserve         give each output its input's modification time\n"
        "  -p, --param=NAME=VALUE set one parameter; may be given several times\n"
        "  -d, --dialog           show the editor window to adjust the parameters\n"
        "  -r, --repeat           start from the parameters of the last successful run\n"
        "                         instead of the defaults\n"
        "      --plugin=PATH      the filter plug-in to load (default: the one beside\n"
        "                         klhost, else the one of the installation that the\n"
        "                         registry's InstallPath names, else\n"
        "                         ../lib/korvanemosvel4/%s)\n"
        "  -f, --force            replace OUTPUT if it exists\n"
        "      --method=standard|fidelity\n"
        "                         the cleaning method (default fidelity): standard is\n"
        "                         the classic filter; fidelity restores the photograph\n"
        "                         from the JPEG's own quantisation (measurably closer\n"
        "                         to the original), the other parameters acting after it\n"
        "      --no-auto          no automatic strength: the defaults for the\n"
        "                         parameters not given\n"
        "  -q, --quiet            report errors only: no automatic choice, progress\n"
        "                         or summary\n"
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
        for (const ParamHelp& h : kParamHelp)
            if (std::strcmp(h.key, p.key) == 0)
                std::printf("       %s%s.\n       For JPEG quality 10-20: %s; 30-50: %s; 70 and above: %s.\n",
                            std::string(1, char(std::toupper(static_cast<unsigned char>(h.what[0])))).c_str(),
                            h.what + 1, h.low, h.middle, h.high);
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
        "  klhost -R ~/Pictures/2019 -O ~/Pictures/clean --format png -j 2\n"
        "  klhost - -o - --format png < photo.jpg > clean.png\n"
        "\n"
        "The parameters of each successful run are kept in\n"
        "$XDG_CONFIG_HOME/korvanemosvel4/klhost-session (default ~/.config).\n"
        "The editor program is found through the registry (KL_REGISTRY_ROOT).\n"
        "\n"
        "Exit status: 0 on success, 1 when the run was cancelled, 2 on error (with -O:\n"
        "when any file failed; a closing line counts the files done, failed and\n"
        "skipped).\n"
        "Interrupting klhost (Ctrl-C, SIGINT or SIGTERM) stops the editor, removes what\n"
        "the run had written and exits with 1 (\"cancelled\" on standard error).\n"
        "Runs side by side are independent.\n");
}

struct Options {
    std::string input, output, plugin;
    std::vector<std::string> inputs;  // as given: files, folders, "-"
    std::string outDir, suffix, format;
    std::vector<DescriptorItem> params;
    bool dialog = false, repeat = false, force = false, verbose = false, about = false;
    bool noAuto = false, quiet = false;
    bool recursive = false, skipExisting = false, progress = false;
    int jobs = 0;     // 0: the default
    int threads = 0;  // 0: all processors for a single run, one per run in a batch
    int jpegQuality = 95, jpegSampling = 444;
    bool strip = false, preserve = false;
    std::string method = "fidelity";  // handed to the editor as KLMOSVEL4_METHOD
    // For messages of a run within a batch: how the user named its input.
    std::string label;
    bool inBatch = false;
};

int usageError(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\nTry 'klhost --help' for more information.\n", text.c_str());
    return kExitError;
}

// The extension of a path's file name, without the dot; empty without one.
std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string lowerCase(std::string text) {
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\n", text.c_str());
    return kExitError;
}

// -1 to go on, else the exit code.
int parseArgs(int argc, char** argv, Options* o) {
    enum { kPlugin = 1000, kVersion, kAbout, kNoAuto, kSuffix, kFormat, kSkipExisting, kThreads,
           kProgress, kJpegQuality, kJpegSampling, kStrip, kPreserve, kMethod };
    static const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                         {"output-folder", required_argument, nullptr, 'O'},
                                         {"suffix", required_argument, nullptr, kSuffix},
                                         {"format", required_argument, nullptr, kFormat},
                                         {"recursive", no_argument, nullptr, 'R'},
                                         {"skip-existing", no_argument, nullptr, kSkipExisting},
                                         {"jobs", required_argument, nullptr, 'j'},
                                         {"threads", required_argument, nullptr, kThreads},
                                         {"progress", no_argument, nullptr, kProgress},
                                         {"jpeg-quality", required_argument, nullptr, kJpegQuality},
                                         {"jpeg-sampling", required_argument, nullptr, kJpegSampling},
                                         {"strip", no_argument, nullptr, kStrip},
                                         {"preserve", no_argument, nullptr, kPreserve},
                                         {"param", required_argument, nullptr, 'p'},
                                         {"dialog", no_argument, nullptr, 'd'},
                                         {"repeat", no_argument, nullptr, 'r'},
                                         {"plugin", required_argument, nullptr, kPlugin},
                                         {"force", no_argument, nullptr, 'f'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"no-auto", no_argument, nullptr, kNoAuto},
                                         {"method", required_argument, nullptr, kMethod},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"about", no_argument, nullptr, kAbout},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, kVersion},
                                         {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:O:p:j:drRfvqh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            o->output = optarg;
            break;
        case 'O':
            o->outDir = optarg;
            break;
        case kSuffix:
            if (std::strchr(optarg, '/')) return usageError("--suffix cannot hold '/'");
            o->suffix = optarg;
            break;
        case kFormat: {
            std::string f = lowerCase(optarg);
            if (f == "jpeg") f = "jpg";
            if (f == "tiff") f = "tif";
            if (f != "jpg" && f != "png" && f != "tif")
                return usageError(std::string("--format takes jpg, png or tif, not '") + optarg + "'");
            o->format = f;
            break;
        }
        case 'R':
            o->recursive = true;
            break;
        case kJpegQuality: {
            char* end = nullptr;
            errno = 0;
            const long q = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || errno || q < 1 || q > 100)
                return usageError(std::string("--jpeg-quality takes 1 to 100, not '") + optarg + "'");
            o->jpegQuality = int(q);
            break;
        }
        case kJpegSampling: {
            const std::string v = optarg;
            if (v != "444" && v != "422" && v != "420")
                return usageError("--jpeg-sampling takes 444, 422 or 420, not '" + v + "'");
            o->jpegSampling = std::stoi(v);
            break;
        }
        case kStrip:
            o->strip = true;
            break;
        case kPreserve:
            o->preserve = true;
            break;
        case kSkipExisting:
            o->skipExisting = true;
            break;
        case kProgress:
            o->progress = true;
            break;
        case 'j':
        case kThreads: {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || errno || n < 1 || n > 1024)
                return usageError(std::string(c == 'j' ? "--jobs" : "--threads") +
                                  " takes a whole number from 1 to 1024, not '" + optarg + "'");
            (c == 'j' ? o->jobs : o->threads) = int(n);
            break;
        }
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
        case kMethod: {
            const std::string m = lowerCase(optarg);
            if (m != "standard" && m != "fidelity")
                return usageError(std::string("--method takes standard or fidelity, not '") + optarg + "'");
            o->method = m;
            break;
        }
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
    o->inputs.assign(argv + optind, argv + argc);
    if (!o->output.empty() && !o->outDir.empty())
        return usageError("give either -o OUTPUT or -O FOLDER, not both");
    if (o->output.empty() && o->outDir.empty())
        return usageError("no output file given (-o OUTPUT, or -O FOLDER for several inputs)");
    if (!o->output.empty() && o->inputs.size() > 1)
        return usageError("-o names the output of one input; use -O FOLDER for several");
    if (std::count(o->inputs.begin(), o->inputs.end(), "-") > 1)
        return usageError("standard input ('-') can be read only once");
    if (o->dialog && (o->inputs.size() > 1 || !o->outDir.empty()))
        return usageError("--dialog works on one input with -o OUTPUT");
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

std::string defaultPlugin() { return findPlugin({"../lib/korvanemosvel4"}); }

bool supportedOutput(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "tif" || ext == "tiff";
}

// ---- what the host keeps of the plug-in between runs ----
constexpr char kKeptName[] = "klhost-session";

PluginHost::KeptState readKept() { return readKeptState(kKeptName); }

bool writeKept(const PluginHost::KeptState& kept, std::string* why) {
    return writeKeptState(kKeptName, kept, why);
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
    double block[kl::KL_PARAM_COUNT], before[kl::KL_PARAM_COUNT];
    if (kept->parameters.size() != sizeof block) return;
    std::memcpy(block, kept->parameters.data(), sizeof block);
    std::memcpy(before, block, sizeof block);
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

bool isGrey(const ImageFileRecord& r) {
    const bool eight = r.bitsPerChannel == 8;
    for (std::int64_t y = 0; y < r.height; ++y) {
        const std::uint8_t* row8 = eight ? r.pixels8 + y * r.rowBytes : nullptr;
        const std::uint16_t* row16 =
            eight ? nullptr
                  : reinterpret_cast<const std::uint16_t*>(
                        reinterpret_cast<const std::uint8_t*>(r.pixels16) + y * r.rowBytes);
        for (std::int64_t i = 0; i < std::int64_t(r.width) * 3; i += 3) {
            const bool grey = eight ? row8[i] == row8[i + 1] && row8[i] == row8[i + 2]
                                    : row16[i] == row16[i + 1] && row16[i] == row16[i + 2];
            if (!grey) return false;
        }
    }
    return true;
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

    if (klImageHasAlpha(&record) && !o.quiet) {
        const std::string ext = lowerCase(extensionOf(o.output));
        if (ext == "jpg" || ext == "jpeg")
            std::fprintf(stderr,
                         "klhost: warning: %s has an alpha channel (transparency), which a JPEG "
                         "cannot hold; it is left out\n",
                         (o.label.empty() ? o.input : o.label).c_str());
    }

    KlImageSaveOptions saveOptions{};
    saveOptions.jpegQuality = o.jpegQuality;
    saveOptions.jpegSampling = o.jpegSampling;
    saveOptions.strip = o.strip;
    // A grey input stays grey when the result is grey too.
    saveOptions.greyWhenGrey = isGrey(record);

    // Written under a private name first; only a run that was not
    // interrupted puts it in place (over an older file only with --force).
    auto writeResult = [&]() -> int {
        const std::string name = o.output.substr(o.output.find_last_of('/') + 1);
        const std::string temporary = folderOf(o.output) + "/." + name.substr(0, name.find_last_of('.')) +
                                      ".klhost-" + std::to_string(::getpid()) +
                                      name.substr(name.find_last_of('.'));
        if (g_interrupted) return cancelled(o);
        if (klImageSaveWith(temporary.c_str(), &record, &saveOptions, errorText) != KL_IMAGEIO_OK) {
            ::unlink(temporary.c_str());
            return g_interrupted ? cancelled(o) : fail("cannot write '" + o.output + "': " + errorText);
        }
        if (g_interrupted) {
            ::unlink(temporary.c_str());
            return cancelled(o);
        }
        if (o.preserve && inputExists) {
            // The input's access and modification times, set before the
            // file is in place.
            const struct timespec times[2] = {in.st_atim, in.st_mtim};
            ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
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
    const AutoStrength a = automatic ? estimateStrength(record, o.method == "fidelity") : AutoStrength{};
    // Within a batch the line names its file.
    const std::string who = o.inBatch ? o.label + ": " : "";
    if (automatic && a.failed && !o.quiet)
        std::fprintf(stderr, "klhost: %sthe JPEG quality could not be estimated; the defaults apply\n",
                     who.c_str());
    if (automatic && !a.failed) {
        const bool unchanged = a.choice.nothingToDo && o.params.empty();
        if (!o.quiet)
            std::fprintf(stderr, "klhost: %s%s%s\n", who.c_str(),
                         kl::klAutoDescription(a.input, a.choice).c_str(),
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

// ---- several inputs, folders, standard input and output ----

const char* const kImageExtensions[] = {"jpg", "jpeg", "png", "tif", "tiff"};


bool isImageName(const std::string& name) {
    const std::string ext = lowerCase(extensionOf(name));
    return std::find_if(std::begin(kImageExtensions), std::end(kImageExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kImageExtensions);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One file to filter: where it is and where, below the output folder, its
// result goes (the subfolder it was found in, for walked folders).
struct Found {
    std::string path, label, subfolder;
};

// The image files of a folder, by name; hidden files and folders are left
// out (temporary files of runs in progress among them).
void walk(const std::string& folder, const std::string& subfolder, bool recursive,
          std::vector<Found>* found) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (isFolder(path)) {
            if (recursive) walk(path, subfolder.empty() ? name : subfolder + "/" + name, true, found);
        } else if (isImageName(name) && isFile(path)) {
            found->push_back(Found{path, path, subfolder});
        }
    }
}

// Folders with the permissions a new file's folder gets.
bool makeOutputFolders(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return isFolder(path);
}

// A private folder for standard input and output, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/klhost-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~ScratchFolder() {
        if (m_path.empty()) return;
        if (DIR* dir = ::opendir(m_path.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    ::unlink((m_path + "/" + e->d_name).c_str());
            ::closedir(dir);
        }
        ::rmdir(m_path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool copyStream(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

bool saveStandardInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = copyStream(STDIN_FILENO, fd);
    return ::close(fd) == 0 && ok;
}

// The engine follows OMP_NUM_THREADS, and the editor inherits klhost's environment.
void setThreads(int threads) {
    if (threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// One input, one output: the run as it always was, with standard input and
// output through files in a scratch folder.
int runSingle(Options o) {
    o.input = o.inputs.front();
    const bool fromStdin = o.input == "-", toStdout = o.output == "-";
    if (isFolder(o.input)) return usageError("'" + o.input + "' is a folder; use -O FOLDER for folders");
    std::string format = o.format;
    if (toStdout && format.empty()) {
        format = lowerCase(extensionOf(o.input));
        if (fromStdin || !isImageName(o.input))
            return usageError("-o - needs --format jpg, png or tif");
    }
    if (!toStdout && o.skipExisting && exists(o.output)) {
        if (o.verbose) std::fprintf(stderr, "klhost: '%s' exists; skipped\n", o.output.c_str());
        return kExitOk;
    }
    ScratchFolder scratch;
    if ((fromStdin || toStdout) && scratch.path().empty())
        return fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
    if (fromStdin) {
        o.label = "standard input";
        o.input = scratch.path() + "/stdin";
        if (!saveStandardInput(o.input))
            return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (toStdout) o.output = scratch.path() + "/stdout." + format;
    setThreads(o.threads);

    auto runOne = [&](const BatchJob&) { return runFilter(o); };
    int rc;
    const bool progress = !o.quiet && (o.progress || ::isatty(STDERR_FILENO) == 1);
    if (progress) {
        BatchSettings settings;
        settings.progress = o.progress;
        settings.summary = false;
        rc = runBatch({BatchJob{o.input, o.output, fromStdin ? "-" : o.input}}, settings, runOne);
    } else {
        rc = runFilter(o);
    }
    if (rc == kExitOk && toStdout) {
        const int fd = ::open(o.output.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && copyStream(fd, STDOUT_FILENO);
        if (fd >= 0) ::close(fd);
        if (!ok) return fail(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    return rc;
}

int runMany(const Options& o) {
    std::vector<Found> found;
    ScratchFolder scratch;
    for (const std::string& input : o.inputs) {
        if (input == "-") {
            if (scratch.path().empty())
                return fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
            const std::string saved = scratch.path() + "/stdin";
            if (!saveStandardInput(saved))
                return fail(std::string("cannot read standard input: ") + std::strerror(errno));
            found.push_back(Found{saved, "-", ""});
        } else if (isFolder(input)) {
            walk(input, "", o.recursive, &found);
        } else {
            found.push_back(Found{input, input, ""});
        }
    }
    if (!makeOutputFolders(o.outDir))
        return fail("cannot create the output folder " + o.outDir + ": " + std::strerror(errno));

    std::vector<BatchJob> jobs;
    std::vector<std::string> taken;
    BatchSettings settings;
    int refused = 0;
    for (const Found& f : found) {
        const std::string name = f.label == "-" ? "stdin" : f.path.substr(f.path.find_last_of('/') + 1);
        const std::string ext = extensionOf(name);
        const std::string base = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
        const std::string tail = !o.format.empty() ? o.format : isImageName(name) ? ext : "";
        if (tail.empty()) {
            std::fprintf(stderr, "klhost: '%s': no output format; use --format jpg, png or tif\n",
                         f.label.c_str());
            ++refused;
            continue;
        }
        const std::string folder = f.subfolder.empty() ? o.outDir : o.outDir + "/" + f.subfolder;
        const std::string output = folder + "/" + base + o.suffix + "." + tail;
        if (std::find(taken.begin(), taken.end(), output) != taken.end()) {
            std::fprintf(stderr, "klhost: '%s': another input is already written to '%s'\n",
                         f.label.c_str(), output.c_str());
            ++refused;
            continue;
        }
        taken.push_back(output);
        if (o.skipExisting && exists(output)) {
            ++settings.skipped;
            continue;
        }
        if (!makeOutputFolders(folder)) {
            std::fprintf(stderr, "klhost: '%s': cannot create the folder %s: %s\n", f.label.c_str(),
                         folder.c_str(), std::strerror(errno));
            ++refused;
            continue;
        }
        jobs.push_back(BatchJob{f.path, output, f.label});
    }
    if (found.empty() && !o.quiet) std::fprintf(stderr, "klhost: no image files found\n");

    settings.jobs = o.jobs > 0 ? o.jobs : defaultJobs();
    // With -j each run is single-threaded unless --threads says otherwise;
    // the default runs share the processors.
    const int threads = o.threads > 0 ? o.threads
                        : o.jobs > 0  ? 1
                                      : std::max(1, processorCount() / settings.jobs);
    settings.quiet = o.quiet;
    settings.progress = o.progress;
    settings.failed = refused;
    const int rc = runBatch(jobs, settings, [&](const BatchJob& job) {
        Options one = o;
        one.input = job.input;
        one.output = job.output;
        one.label = job.label;
        one.inBatch = true;
        setThreads(threads);
        return runFilter(one);
    });
    return rc;
}

}  // namespace

#ifdef KL_FUZZ_OPTIONS
// The option parser alone, for its fuzz target: -1 to go on, else the exit code.
int klhostParseArguments(int argc, char** argv) {
    Options o;
    return parseArgs(argc, argv, &o);
}
#else
int main(int argc, char** argv) {
    try {
        Options o;
        const int rc = parseArgs(argc, argv, &o);
        if (rc >= 0) return rc;
        if (o.about) return about(o);
        // The editor inherits klhost's environment.
        ::setenv("KLMOSVEL4_METHOD", o.method.c_str(), 1);
        bool many = !o.outDir.empty();
        return many ? runMany(o) : runSingle(o);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}
#endif
