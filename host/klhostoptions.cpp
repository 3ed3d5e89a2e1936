/*
 * Parses klhost's command line and writes its help and man page, all from the one table kOptions,
 * whose entries hold a letter, a long name, a value name, a help text and the function that
 * applies the value to Options. parseArgs builds getopt_long's short and long option lists from
 * the table, maps each code it returns back to its entry, and stops at the first error an apply
 * function reports. --help and --version, whose entries have no function, are answered at once.
 * After the options, the ways inputs and outputs combine are checked before the entries of a
 * --files-from list are added. printUsage, printManOptions and printManParameters render the same
 * help texts as wrapped plain text or as roff.
 */
#include "klhostoptions.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "klImageIO.h"
#include "klautoparams.h"
#include "klhostinputs.h"
#include "klhostsession.h"
#include "params.h"

#ifndef KL_VERSION
// --version prints this when the build defines no KL_VERSION.
#define KL_VERSION "0"
#endif

namespace klhost {

namespace {

// Declared ahead because Apply takes an OptionEntry while OptionEntry holds an Apply.
struct OptionEntry;
// Applies an option's value; the usage error, or empty.
using Apply = std::string (*)(Options& o, const OptionEntry& entry, const char* value);

struct OptionEntry {
    char shortName;        // 0: none
    const char* longName;
    const char* argument;  // what the value is; null: the option takes none
    const char* help;      // one text for --help and the man page
    Apply apply;           // null: --help and --version, answered at once
};

// One instance per flag field, such as setFlag<&Options::recursive>, gives each table entry a
// function of the Apply type without a hand-written setter; setText works the same way for string
// fields.
template <bool Options::*Flag>
std::string setFlag(Options& o, const OptionEntry&, const char*) {
    o.*Flag = true;
    return {};
}

template <std::string Options::*Text>
std::string setText(Options& o, const OptionEntry&, const char* value) {
    o.*Text = value;
    return {};
}

// A whole number from 1 to 1024 (processes or threads).
template <int Options::*Count>
std::string setCount(Options& o, const OptionEntry& entry, const char* value) {
    char* end = nullptr;
    errno = 0;
    // Empty text (!*value), trailing characters such as "4x" (*end) and overflow (errno) are
    // refused, and so are "0", "-3" and "1025" by the range. strtol itself accepts leading spaces
    // and a plus sign.
    const long n = std::strtol(value, &end, 10);
    if (!*value || *end || errno || n < 1 || n > 1024)
        return "--" + std::string(entry.longName) + " takes a whole number from 1 to 1024, not '" + value + "'";
    o.*Count = int(n);
    return {};
}

std::string setSuffix(Options& o, const OptionEntry&, const char* value) {
    if (std::strchr(value, '/')) return "--suffix cannot hold '/'";
    o.suffix = value;
    return {};
}

std::string setFormat(Options& o, const OptionEntry&, const char* value) {
    // Aliases are folded after lowercasing, so "JPEG" and "Tiff" are stored as "jpg" and "tif",
    // the only three values format can hold.
    std::string f = lowerCase(value);
    if (f == "jpeg") f = "jpg";
    if (f == "tiff") f = "tif";
    if (f != "jpg" && f != "png" && f != "tif")
        return std::string("--format takes jpg, png or tif, not '") + value + "'";
    o.format = f;
    return {};
}

std::string setJpegQuality(Options& o, const OptionEntry&, const char* value) {
    char* end = nullptr;
    errno = 0;
    // The same checks as setCount, with the range 1 to 100.
    const long q = std::strtol(value, &end, 10);
    if (!*value || *end || errno || q < 1 || q > 100)
        return std::string("--jpeg-quality takes 1 to 100, not '") + value + "'";
    o.jpegQuality = int(q);
    return {};
}

std::string setJpegSampling(Options& o, const OptionEntry&, const char* value) {
    const std::string v = value;
    if (v != "444" && v != "422" && v != "420") return "--jpeg-sampling takes 444, 422 or 420, not '" + v + "'";
    // stoi cannot throw here, since only the three texts checked above reach it.
    o.jpegSampling = std::stoi(v);
    return {};
}

std::string setPngLevel(Options& o, const OptionEntry&, const char* value) {
    const std::string v = value;
    // Exactly one digit: "10", "" and "-1" are refused.
    if (v.size() != 1 || v[0] < '0' || v[0] > '9') return "--png-level takes 0 to 9, not '" + v + "'";
    o.pngLevel = v[0] - '0';
    return {};
}

std::string setTiffCompression(Options& o, const OptionEntry&, const char* value) {
    const std::string v = lowerCase(value);
    // The value stored is the image library's compression constant, not the text.
    if (v == "none")
        o.tiffCompression = KL_IMAGEIO_TIFF_NONE;
    else if (v == "lzw")
        o.tiffCompression = KL_IMAGEIO_TIFF_LZW;
    else if (v == "deflate")
        o.tiffCompression = KL_IMAGEIO_TIFF_DEFLATE;
    else
        return std::string("--tiff-compression takes none, lzw or deflate, not '") + value + "'";
    return {};
}

std::string setMethod(Options& o, const OptionEntry&, const char* value) {
    const std::string m = lowerCase(value);
    if (m != "standard" && m != "fidelity" && m != "best")
        return std::string("--method takes standard, fidelity or best, not '") + value + "'";
    o.method = m;
    return {};
}

// K/N: whole numbers, N from 1 to a million, K below N.
std::string setShard(Options& o, const OptionEntry&, const char* value) {
    const std::string text = value;
    const auto slash = text.find('/');
    auto number = [](const std::string& digits, long* n) {
        // At most seven digits each, so stol neither overflows nor throws. "2/4" gives shardIndex
        // 2 and shardCount 4; "4/4", "1/0", "-1/4", "3" and "1/2/3" are refused.
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *n = std::stol(digits);
        return true;
    };
    long k = 0, n = 0;
    if (slash == std::string::npos || !number(text.substr(0, slash), &k) || !number(text.substr(slash + 1), &n) ||
        n < 1 || n > 1000000 || k >= n)
        return "--shard takes K/N, two whole numbers with 0 <= K < N <= 1000000, not '" + text + "'";
    o.shardIndex = int(k);
    o.shardCount = int(n);
    return {};
}

std::string addParam(Options& o, const OptionEntry&, const char* value) {
    DescriptorItem item;
    std::string error;
    // The error text comes from parseParamArg and is reported as a usage error.
    if (!parseParamArg(value, &item, &error)) return error;
    // A later value of the same parameter wins.
    for (auto it = o.params.begin(); it != o.params.end();)
        it = it->key == item.key ? o.params.erase(it) : it + 1;
    o.params.push_back(item);
    return {};
}

// The order here is the order of --help and the man page, and an entry's index gives its code when
// it has no letter. Only --help and --version have a null function; parseArgs tells those two
// apart by the letter 'h'.
const OptionEntry kOptions[] = {
    {'o', "output", "FILE",
     "Write the result to FILE, never the input; its extension (.jpg, .jpeg, .png, .tif, .tiff) chooses the "
     "format. - writes standard output, in the format --format names.",
     &setText<&Options::output>},
    {'O', "output-folder", "FOLDER",
     "Write the result of each input into FOLDER (created when missing) under the input's name. The inputs may "
     "then be several files, folders (their JPEG, PNG and TIFF files) and - for standard input.",
     &setText<&Options::outDir>},
    {0, "suffix", "TEXT",
     "With -O: add TEXT to each output name, before the extension (photo.jpg becomes photoTEXT.jpg).", &setSuffix},
    {0, "format", "jpg|png|tif", "With -O or -o -: the output format (default: the input's).", &setFormat},
    {0, "files-from", "FILE",
     "With -O: read more inputs from FILE, one path a line (blank lines are left out), for lists too long for a "
     "command line; - reads the list from standard input.",
     &setText<&Options::filesFrom>},
    {0, "shard", "K/N",
     "With -O: filter only part K of N (K from 0 to N-1) of the inputs. Each input belongs to one part by a hash "
     "of its path relative to its folder (the name of a file given, the path below a folder given), without "
     "the extension, so that N runs over the same inputs, on as many machines, share them without overlap and "
     "without talking to each other, wherever each machine mounts the folders.",
     &setShard},
    {'R', "recursive", nullptr,
     "Walk the subfolders of folders given as inputs too; their results go to the same subfolders of the "
     "output folder.",
     &setFlag<&Options::recursive>},
    {0, "skip-existing", nullptr,
     "Leave out each input whose output exists already, so that an interrupted batch can be resumed.",
     &setFlag<&Options::skipExisting>},
    {'j', "jobs", "N",
     "Filter N files at once (default: one per two processors, at least one); a file that fails does not stop "
     "the others.",
     &setCount<&Options::jobs>},
    {0, "threads", "N",
     "Processor threads each run uses (default: all for a single file; one per run with -j; otherwise the "
     "processors shared among the runs).",
     &setCount<&Options::threads>},
    {0, "progress", nullptr,
     "Show progress even when standard error is not a terminal (one line per file); on a terminal it is shown "
     "anyway, unless -q.",
     &setFlag<&Options::progress>},
    {0, "jpeg-quality", "Q",
     "The quality of a JPEG output, 1 to 100 (default 95). 80 to 90 keep the cleaned picture at a fraction of "
     "the size; below about 75 new artifacts appear.",
     &setJpegQuality},
    {0, "jpeg-sampling", "444|422|420",
     "The colour resolution of a JPEG output (default 444: full); 420 halves it both ways for smaller files. A "
     "grey input whose result is grey is written as a grey file.",
     &setJpegSampling},
    {0, "png-level", "N",
     "The compression of a PNG output, 0 (none) to 9 (smallest and slowest). The default, 1, makes files about 5 "
     "per cent larger than level 6 many times faster. The file is compressed on as many threads as the filter "
     "uses.",
     &setPngLevel},
    {0, "tiff-compression", "none|lzw|deflate",
     "The compression of a TIFF output (default deflate); LZW and Deflate use the horizontal predictor.",
     &setTiffCompression},
    {0, "strip", nullptr,
     "Write no metadata (EXIF, XMP, IPTC, comment, resolution) but the colour profile. By default all of it is "
     "kept in every output format, the Orientation as a tag (the pixels are not turned).",
     &setFlag<&Options::strip>},
    {0, "preserve", nullptr, "Give each output the modification time of its input.",
     &setFlag<&Options::preserve>},
    {'p', "param", "NAME=VALUE", "Set one filter parameter (see the parameters below); may be given several times.",
     &addParam},
    {'d', "dialog", nullptr, "Show the editor window to adjust the parameters (one input with -o only).",
     &setFlag<&Options::dialog>},
    {'r', "repeat", nullptr, "Start from the parameters of the last successful run instead of the defaults.",
     &setFlag<&Options::repeat>},
    {0, "plugin", "PATH",
     "The filter plug-in to load (default: the one beside klhost, else the one of the installation that the "
     "registry's InstallPath names, else ../lib/korvanemosvel4/klmosvel4ps_x64.so relative to klhost).",
     &setText<&Options::plugin>},
    {'f', "force", nullptr, "Replace outputs that exist.", &setFlag<&Options::force>},
    {0, "method", "standard|fidelity|best",
     "The cleaning method (default fidelity). standard is the classic filter. fidelity restores the photograph "
     "from the quantisation the JPEG was saved with (the quality and the block grid estimated from the pixels), "
     "which brings it measurably closer to the original; Reduce Artifacts then scales its strength around the "
     "automatic value, Sharpen above 1 adds sharpening, and the other parameters act after the restoration. best "
     "is fidelity that also restores groups of similar blocks together: closer still, most on JPEGs with fine or "
     "flat tables and on those saved twice, and several times slower. The editor gets the method in the "
     "environment variable KLMOSVEL4_METHOD.",
     &setMethod},
    {0, "no-auto", nullptr, "No automatic strength: the defaults for the parameters not given.",
     &setFlag<&Options::noAuto>},
    {'q', "quiet", nullptr, "Report errors only: no automatic choice, progress or summary.",
     &setFlag<&Options::quiet>},
    {'v', "verbose", nullptr, "Report each step on standard error.", &setFlag<&Options::verbose>},
    {0, "about", nullptr, "Show the plug-in's about text and exit.", &setFlag<&Options::about>},
    {'h', "help", nullptr,
     "Show the options and the parameters, with values that suit JPEGs of low, middle and high quality, and "
     "exit.",
     nullptr},
    {0, "version", nullptr, "Show the version and exit.", nullptr},
};

// Long options without a letter have codes of their own above any byte.
int codeOf(const OptionEntry& entry) {
    // 1000 plus the index: --suffix, at index 2, gets 1002, clear of every letter, and of the '?'
    // and ':' that getopt_long returns.
    return entry.shortName ? entry.shortName : 1000 + int(&entry - kOptions);
}

// The words of text in lines of at most width characters, each after
// indent (the first line's indent is the caller's).
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // The indent counts on every line, the first included, so with indent 25 and width 79 a
        // line holds at most 54 characters. Because the line must not be empty, the first word
        // always goes in, and a word longer than the room stays whole on its own line.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// A backslash and a minus as roff writes them.
std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // roff reads a backslash as an escape and may print a plain minus as a hyphen; "\e" prints
        // a backslash and "\-" a minus, so option names such as --output stay correct.
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    return out;
}

// Text as roff lines, none of them read as a request.
std::string roff(const std::string& text) {
    // Width 78 and no indent, since the man page viewer does its own filling.
    const std::string lines = wrapped(escaped(text), 0, 78);
    std::string safe;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        // A line starting with '.' or '\'' would be read as a request; the zero-width "\&" in
        // front makes it text. Empty lines pass through unchanged.
        safe += (line.empty() || (line[0] != '.' && line[0] != '\'') ? "" : "\\&") + line + "\n";
        start = end + 1;
    }
    return safe;
}

// A value's name in roff: alternatives in bold, a name in italics.
std::string roffArgument(const std::string& argument) {
    // "FILE" becomes italic. "NAME=VALUE" gives NAME and VALUE in italics around a roman "=".
    if (argument.find('|') == std::string::npos) {
        const auto eq = argument.find('=');
        if (eq == std::string::npos) return "\\fI" + argument + "\\fR";
        return "\\fI" + argument.substr(0, eq) + "\\fR=\\fI" + argument.substr(eq + 1) + "\\fR";
    }
    std::string out;
    for (std::size_t start = 0;;) {
        const auto bar = argument.find('|', start);
        // For "jpg|png|tif" each alternative is bold with roman bars between; when no bar is left,
        // substr with npos takes the rest and the loop ends.
        out += "\\fB" + argument.substr(start, bar - start) + "\\fR";
        if (bar == std::string::npos) return out;
        out += "|";
        start = bar + 1;
    }
}

// A parameter's names ("Reduce Artifacts", and the recorded-action name
// when it differs), its range and default, and what it does.
struct ParamText {
    std::string names, range, what, values;
};

// ParamInfo entries come from kParams; the same text serves --help and the man page.
ParamText paramText(const ParamInfo& p) {
    ParamText t;
    t.names = std::string("\"") + p.label + "\"";
    // The recorded-action name is added only when it differs from the label.
    if (std::strcmp(p.label, p.actionName) != 0) t.names += ", \"" + std::string(p.actionName) + "\"";
    t.range = formatValue(p.min) + " to " + formatValue(p.max) + ", default " + formatValue(p.defaultValue);
    const kl::KlParamHelp& h = p.help;
    // The first character of h.what is capitalised and a full stop appended: "x y" becomes "X y.".
    t.what = std::string(1, char(std::toupper(static_cast<unsigned char>(h.what[0])))) + (h.what + 1) + ".";
    t.values = std::string("For JPEG quality 10-20: ") + h.low + "; 30-50: " + h.middle + "; 70 and above: " +
               h.high + ".";
    return t;
}

}  // namespace

// Returns kExitError, so a caller can return the result directly as its exit status; usageError
// also adds the --help hint.
int fail(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\n", text.c_str());
    return kExitError;
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "klhost: %s\nTry 'klhost --help' for more information.\n", text.c_str());
    return kExitError;
}

// -1 means go on with the run; any other value is the exit status to end with.
int parseArgs(int argc, char** argv, Options* o) {
    // A leading ':' makes getopt_long return ':' rather than '?' for a missing value, so that case
    // gets its own message; opterr = 0 below silences getopt's own messages.
    std::string shortOptions = ":";
    std::vector<option> longOptions;
    for (const OptionEntry& entry : kOptions) {
        const int hasArgument = entry.argument ? required_argument : no_argument;
        longOptions.push_back(option{entry.longName, hasArgument, nullptr, codeOf(entry)});
        if (entry.shortName) shortOptions += std::string(1, entry.shortName) + (entry.argument ? ":" : "");
    }
    longOptions.push_back(option{nullptr, 0, nullptr, 0});
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        // argv[optind - 1] is the last argument getopt_long consumed, which names the option in
        // the message.
        if (c == ':') return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& s : kOptions)
            if (codeOf(s) == c) entry = &s;
        // An unknown option comes back as '?', which matches no code in the table.
        if (!entry) return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        if (!entry->apply) {
            if (entry->shortName == 'h')
                printUsage(stdout);
            else
                std::printf("klhost (Korvane Mosvel 4) %s\n", KL_VERSION);
            return kExitOk;
        }
        // optarg is null for options that take no value; setFlag does not read it.
        const std::string error = entry->apply(*o, *entry, optarg);
        if (!error.empty()) return usageError(error);
    }
    // --about returns before the input and output checks, so it needs neither.
    if (o->about) return -1;
    // By default GNU getopt_long moves operands behind the options, so from optind on argv holds
    // every input, wherever it was given.
    o->inputs.assign(argv + optind, argv + argc);
    if (o->inputs.empty() && o->filesFrom.empty()) return usageError("no input file given");
    if (!o->filesFrom.empty() && o->outDir.empty()) return usageError("--files-from needs -O FOLDER");
    // "--files-from -" and an input "-" would both read standard input.
    if (o->filesFrom == "-" && std::count(o->inputs.begin(), o->inputs.end(), "-") > 0)
        return usageError("standard input ('-') can be read only once");
    if (o->shardCount > 0 && o->outDir.empty()) return usageError("--shard needs -O FOLDER");
    if (o->shardCount > 0 && std::count(o->inputs.begin(), o->inputs.end(), "-") > 0)
        return usageError("--shard cannot split standard input ('-')");
    if (!o->output.empty() && !o->outDir.empty()) return usageError("give either -o OUTPUT or -O FOLDER, not both");
    if (o->output.empty() && o->outDir.empty())
        return usageError("no output file given (-o OUTPUT, or -O FOLDER for several inputs)");
    if (!o->output.empty() && o->inputs.size() > 1)
        return usageError("-o names the output of one input; use -O FOLDER for several");
    if (std::count(o->inputs.begin(), o->inputs.end(), "-") > 1)
        return usageError("standard input ('-') can be read only once");
    if (o->dialog && (o->inputs.size() > 1 || !o->outDir.empty()))
        return usageError("--dialog works on one input with -o OUTPUT");
    // The list's entries are paths, never standard input.
    std::string error;
    // The list is read after every check, with --files-from already tied to -O, so the one-input
    // checks for -o and --dialog never see its entries. A read failure is a plain error, without
    // the --help hint.
    if (!o->filesFrom.empty() && !readInputList(o->filesFrom, &o->inputs, &error)) return fail(error);
    return -1;
}

void printUsage(std::FILE* out) {
    std::fprintf(out,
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
                 "the last successful run). With --dialog alone, the window opens on a JPEG\n"
                 "with the automatic values already applied.\n"
                 "\n"
                 "Unless Reduce Artifacts is given (or --no-auto, --repeat or --dialog), the\n"
                 "strength is automatic: klhost estimates the JPEG quality of INPUT (from the\n"
                 "file's quantisation tables, or from the pixels of an image that was a JPEG\n"
                 "once) and chooses Reduce Artifacts, Smooth Color and Luma Noise for it;\n"
                 "other given parameters still apply. An image without JPEG blocks, and with\n"
                 "--method standard a high-quality one (about 70 and above), is written\n"
                 "unchanged. The choice is told on standard error.\n"
                 "\n"
                 "Options:\n");
    for (const OptionEntry& entry : kOptions) {
        // Letterless options are indented four spaces, so their long names line up with those of
        // lettered ones.
        std::string label = entry.shortName ? std::string("-") + entry.shortName + ", " : "    ";
        label += std::string("--") + entry.longName + (entry.argument ? std::string("=") + entry.argument : "");
        constexpr std::size_t kColumn = 25;
        // Counting two leading spaces, a label fits when at least one space is left before column
        // 25: "-o, --output=FILE" (17 characters) gets 6 spaces. A longer label ends its line, and
        // the help starts on the next line at column 25.
        const std::string gap = 2 + label.size() + 1 <= kColumn ? std::string(kColumn - 2 - label.size(), ' ')
                                                                 : "\n" + std::string(kColumn, ' ');
        std::fprintf(out, "  %s%s%s\n", label.c_str(), gap.c_str(), wrapped(entry.help, kColumn, 79).c_str());
    }
    std::fprintf(out,
                 "\n"
                 "Parameters (NAME is the key or either name, in any case; - or _ may stand\n"
                 "for a space):\n");
    for (const ParamInfo& p : kParams) {
        const ParamText t = paramText(p);
        // %-40s pads the names to 40 columns so the ranges line up; the two wrapped texts start
        // under a 7-space indent.
        std::fprintf(out, "  %s  %-40s %s\n       %s\n       %s\n", p.key, t.names.c_str(), t.range.c_str(),
                     wrapped(t.what, 7, 79).c_str(), wrapped(t.values, 7, 79).c_str());
    }
    // Which strength fits which JPEG: the automatic curve.
    std::fprintf(out, "\nReduce Artifacts that fits a JPEG of quality 10, 20, 30, 40, 50, 60:\n ");
    for (int q : {10, 20, 30, 40, 50, 60})
        std::fprintf(out, " %s%s", formatValue(kl::klAutoReduce(q)).c_str(), q < 60 ? "," : ";");
    std::fprintf(out, " from about 70 on, no setting improves it.\n");
    std::fprintf(out,
                 "\n"
                 "Examples:\n"
                 "  klhost photo.jpg -o clean.png\n"
                 "  klhost photo.jpg -o clean.png --param MRA=0.6 --param \"Sharpen=1.5\"\n"
                 "  klhost --repeat next.jpg -o next-clean.jpg\n"
                 "  klhost -R ~/Pictures/2019 -O ~/Pictures/clean --format png -j 2\n"
                 "  klhost - -o - --format png < photo.jpg > clean.png\n"
                 "  find /photos -name '*.jpg' | klhost --files-from - --shard 0/4 -O /clean\n"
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

void printManOptions(std::FILE* out) {
    for (const OptionEntry& entry : kOptions) {
        const std::string name = "\\-\\-" + escaped(entry.longName);
        const std::string value = entry.argument ? " =" + roffArgument(entry.argument) : "";
        // .BR alternates bold and roman: the letter and the long name are bold, while the comma
        // and the value, which carries its own font escapes, are roman.
        if (entry.shortName)
            std::fprintf(out, ".TP\n.BR \\-%c \", \" %s%s\n", entry.shortName, name.c_str(), value.c_str());
        else
            std::fprintf(out, ".TP\n.%s %s%s\n", entry.argument ? "BR" : "B", name.c_str(), value.c_str());
        std::fprintf(out, "%s", roff(entry.help).c_str());
    }
}

void printManParameters(std::FILE* out) {
    for (const ParamInfo& p : kParams) {
        const ParamText t = paramText(p);
        // The names, range, what and values joined into one paragraph, filled by roff under the
        // bold key.
        const std::string text = t.names + ": " + t.range + ". " + t.what + " " + t.values;
        std::fprintf(out, ".TP\n.B %s\n%s", p.key, roff(text).c_str());
    }
}

}  // namespace klhost
