// klhost: runs the filter plug-in over image files, as an image editor
// would from its filter menu, and writes the results to other files. The
// options come from one table (klhostoptions), one run from klhostrun, many
// runs side by side from klhostbatch; here, which inputs make which outputs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "klhostbatch.h"
#include "klhostinputs.h"
#include "klhostoptions.h"
#include "klhostrun.h"

namespace {

using namespace klhost;

// The engine follows OMP_NUM_THREADS, and the editor inherits klhost's environment.
void setThreads(int threads) {
    if (threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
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
        if (fromStdin || !isImageName(o.input)) return usageError("-o - needs --format jpg, png or tif");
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

    int rc;
    if (!o.quiet && (o.progress || ::isatty(STDERR_FILENO) == 1)) {
        BatchSettings settings;
        settings.progress = o.progress;
        settings.summary = false;
        rc = runBatch({BatchJob{o.input, o.output, fromStdin ? "-" : o.input}}, settings,
                      [&](const BatchJob&) { return runFilter(o); });
    } else {
        rc = runFilter(o);
    }
    if (rc == kExitOk && toStdout && !writeStandardOutput(o.output))
        return fail(std::string("cannot write standard output: ") + std::strerror(errno));
    return rc;
}

// Many inputs into a folder: files, walked folders and standard input, each
// output named after its input, run side by side.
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
    const std::size_t all = found.size();
    if (o.shardCount > 0) {
        // Each input's part follows from its path relative to the folder it
        // was found in, the same on every machine.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const Found& f) {
                                       const std::string name = f.path.substr(f.path.find_last_of('/') + 1);
                                       const std::string relative =
                                           f.subfolder.empty() ? name : f.subfolder + "/" + name;
                                       return shardOf(relative, o.shardCount) != o.shardIndex;
                                   }),
                    found.end());
        if (o.verbose || (found.empty() && all > 0 && !o.quiet))
            std::fprintf(stderr, "klhost: part %d/%d holds %zu of the %zu files\n", o.shardIndex, o.shardCount,
                         found.size(), all);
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
            std::fprintf(stderr, "klhost: '%s': no output format; use --format jpg, png or tif\n", f.label.c_str());
            ++refused;
            continue;
        }
        const std::string folder = f.subfolder.empty() ? o.outDir : o.outDir + "/" + f.subfolder;
        const std::string output = folder + "/" + base + o.suffix + "." + tail;
        if (std::find(taken.begin(), taken.end(), output) != taken.end()) {
            std::fprintf(stderr, "klhost: '%s': another input is already written to '%s'\n", f.label.c_str(),
                         output.c_str());
            ++refused;
            continue;
        }
        taken.push_back(output);
        if (o.skipExisting && exists(output)) {
            ++settings.skipped;
            continue;
        }
        if (!makeOutputFolders(folder)) {
            std::fprintf(stderr, "klhost: '%s': cannot create the folder %s: %s\n", f.label.c_str(), folder.c_str(),
                         std::strerror(errno));
            ++refused;
            continue;
        }
        jobs.push_back(BatchJob{f.path, output, f.label});
    }
    if (all == 0 && !o.quiet) std::fprintf(stderr, "klhost: no image files found\n");

    settings.jobs = o.jobs > 0 ? o.jobs : defaultJobs();
    // With -j each run is single-threaded unless --threads says otherwise;
    // the default runs share the processors.
    const int threads = o.threads > 0 ? o.threads
                        : o.jobs > 0  ? 1
                                      : std::max(1, processorCount() / settings.jobs);
    settings.quiet = o.quiet;
    settings.progress = o.progress;
    settings.failed = refused;
    return runBatch(jobs, settings, [&](const BatchJob& job) {
        Options one = o;
        one.input = job.input;
        one.output = job.output;
        one.label = job.label;
        one.inBatch = true;
        one.threads = threads;
        setThreads(threads);
        return runFilter(one);
    });
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o;
        const int rc = parseArgs(argc, argv, &o);
        if (rc >= 0) return rc;
        if (o.about) return about(o);
        // The editor inherits klhost's environment.
        ::setenv("KLMOSVEL4_METHOD", o.method.c_str(), 1);
        return o.outDir.empty() ? runSingle(o) : runMany(o);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}
