// klhost's command line: one table of options reads the arguments and
// writes both `klhost --help` and the options and parameters sections of
// the man page (klhost_manpage fills klhost.1.in with them at build time).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "klhostcore.h"

namespace klhost {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitError = 2;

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
    int pngLevel = -1;  // -1: the image library's default
    int tiffCompression = 0;  // a KL_IMAGEIO_TIFF_* value; 0 is Deflate
    bool strip = false, preserve = false;
    std::string method = "fidelity";  // standard, fidelity or best; handed to the editor as KLMOSVEL4_METHOD
    // --shard K/N: only the inputs of part K (0..N-1); N 0 without it.
    int shardIndex = 0, shardCount = 0;
    std::string filesFrom;  // --files-from: a list of inputs, "-" for standard input
    // For messages of a run within a batch: how the user named its input.
    std::string label;
    bool inBatch = false;
};

// Reads the command line and the list of --files-from; -1 to go on, else
// the exit code (after --help, --version or a usage error, which are told).
int parseArgs(int argc, char** argv, Options* o);

// `klhost --help`.
void printUsage(std::FILE* out);
// The man page's options and parameters sections, in roff.
void printManOptions(std::FILE* out);
void printManParameters(std::FILE* out);

// "klhost: text" on standard error; kExitError.
int fail(const std::string& text);
// The same with the hint to --help.
int usageError(const std::string& text);

}  // namespace klhost
