// A stand-in for the editor program, used only by tests. The plug-in starts
// it as it starts the editor: no arguments, the plug-in's environment.
//
//   KL_TEST_EDITOR_MODE   ok (default): invert the pixels, change the
//                         parameters (v -> 2v + 1), OutStatus 0;
//                         cancel: OutStatus 1; error: a message, OutStatus 2;
//                         crash: die holding both locks, no status;
//                         hang: hold both locks until ended from outside
//   KL_TEST_EDITOR_LOG    appends one line of what it was started with
//   KL_TEST_EDITOR_READY  a FIFO that receives the process id once attached
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor_double.h"
#include "klexchangesides.h"
#include "klipc.h"
#include "klipcparams.h"
#include "klrunnames.h"

using namespace kl;

namespace {

// Returns the variable's value, or an empty string when it is unset, so callers treat unset and
// set-to-empty alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Descriptors above 2, listed before this program opens anything itself.
std::string inheritedDescriptors() {
    std::string list;
    // /proc/self/fd lists this process's open descriptors; when it cannot be opened the log shows
    // "unknown" rather than a list.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return "unknown";
    // Opening the directory itself creates a descriptor, so its number is taken here and skipped
    // below.
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        // Skips "." and "..", the standard streams 0 to 2, and the directory's own descriptor; for
        // entries 0,1,2,3,5 with own 5 only "3" is kept.
        if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    ::closedir(d);
    // "none" tells an empty list apart from a listing that could not be made.
    return list.empty() ? "none" : list;
}

void appendLog(const std::string& line) {
    // With no log path set the run leaves no line, and nothing else changes.
    const std::string path = env("KL_TEST_EDITOR_LOG");
    if (path.empty()) return;
    // O_APPEND makes each start add its line after those of earlier starts, which the tests read
    // back one entry per start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
}

// Rows keep 255 beyond their pixels; the 64 bytes after the last row are zero.
bool paddingIntact(const KlIpcParams& p, const std::uint8_t* rows, std::uint64_t count) {
    // Bytes of pixel data per row: three samples of one byte at depth 1, or of two bytes at depth
    // 2; width 16 at depth 1 gives 48.
    const std::int64_t pixelBytes = std::int64_t{p.width} * (p.depth == 2 ? 6 : 3);
    // Every byte between the pixel data and rowBytes must be 255; with 48 pixel bytes in a 64-byte
    // row that is 16 bytes per row.
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t i = pixelBytes; i < p.rowBytes; ++i)
            if (rows[y * p.rowBytes + i] != 255) return false;
    const std::uint64_t end = std::uint64_t(p.rowBytes) * std::uint64_t(p.height);
    // The block must be exactly 64 bytes longer than the rows; any other size fails before the
    // tail is read.
    if (count != end + 64) return false;
    for (std::uint64_t i = end; i < count; ++i)
        if (rows[i] != 0) return false;
    return true;
}

// Inverts the samples in place and leaves each row's padding untouched, so a later padding check
// still holds.
void invert(const KlIpcParams& p, std::uint8_t* rows) {
    for (std::int64_t y = 0; y < p.height; ++y) {
        std::uint8_t* row = rows + y * p.rowBytes;
        // i counts samples, not bytes: at depth 1 it is the byte index, at depth 2 the sample
        // starts at byte 2*i.
        for (std::int64_t i = 0; i < std::int64_t{p.width} * 3; ++i) {
            if (p.depth == 1) {
                row[i] = std::uint8_t(kltest::invertedSample(1, row[i]));
            } else {
                // memcpy reads the 16-bit sample without assuming the row is aligned for uint16_t.
                std::uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                v = std::uint16_t(kltest::invertedSample(2, v));
                std::memcpy(row + 2 * i, &v, 2);
            }
        }
    }
}

// Opening a FIFO for writing waits until a reader has it open, so the pid arrives only after both
// locks are held and the log line is written.
void tellReady() {
    const std::string fifo = env("KL_TEST_EDITOR_READY");
    if (fifo.empty()) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::write(fd, pid.data(), pid.size()) < 0) {
    }
    ::close(fd);
}

int run(int argc) {
    // Taken before this run opens anything, so only descriptors it was started with appear.
    const std::string fds = inheritedDescriptors();
    char cwd[PATH_MAX] = "";
    if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
    // Unset or empty means "ok"; an unrecognised mode reaches the error outcome at the end.
    const std::string mode = env("KL_TEST_EDITOR_MODE").empty() ? "ok" : env("KL_TEST_EDITOR_MODE");

    std::string suffix;
    // A missing run suffix ends with 4, the same exit status as a lock that never comes free.
    if (!klRunSuffixFromEnvironment(&suffix)) return 4;
    EditorSideExchange x(suffix);
    x.attachRecord();
    x.lockRecord();
    x.attachPixels();
    x.lockPixels();
    x.attachProfile();
    // The record is copied while both locks are held, so every later check uses this one snapshot.
    const KlIpcParams p = x.record();

    std::string line =
        "pid=" + std::to_string(::getpid()) + " argc=" + std::to_string(argc) + " cwd=" + cwd +
        " fds=" + fds + " showUI=" + std::to_string(p.showUI) +
        " paramsInitial=" + std::to_string(p.paramsInitial) +
        " status=" + std::to_string(p.OutStatus) + " width=" + std::to_string(p.width) +
        " height=" + std::to_string(p.height) + " depth=" + std::to_string(p.depth) +
        " rowBytes=" + std::to_string(p.rowBytes) + " iccSize=" + std::to_string(p.iccSize) +
        " threads=" + (env("OMP_NUM_THREADS").empty() ? "unset" : env("OMP_NUM_THREADS")) +
        " tunables=" + (env("GLIBC_TUNABLES").empty() ? "unset" : env("GLIBC_TUNABLES"));
    const std::uint8_t* profile = x.profile(p.iccSize);
    // The rows and profile are read only when the exchange is consistent; a null profile is
    // accepted only when iccSize is 0.
    const bool fits = x.pixelsIntact() && klIpcGeometryFits(p, x.rowsCount()) && p.iccSize >= 0 &&
                      (p.iccSize == 0 || profile);
    line += std::string(" fits=") + (fits ? "1" : "0");
    if (fits) {
        // A 64-bit hash lets tests compare the profile without the log carrying its bytes.
        line += " icc=" + std::to_string(kltest::fnv1a(profile, std::size_t(p.iccSize)));
        line += std::string(" padding=") + (paddingIntact(p, x.rows(), x.rowsCount()) ? "ok" : "bad");
    }
    line += " params=";
    for (int i = 0; i < KL_PARAM_COUNT; ++i) {
        char v[32];
        // %.17g gives enough digits for FilterWorld::params to read each double back exactly; only
        // the first value has no leading comma.
        std::snprintf(v, sizeof v, "%s%.17g", i ? "," : "", p.params[i]);
        line += v;
    }
    // Logging and signalling come before the mode is acted on, so crash and hang runs still leave
    // their line and pid.
    appendLog(line);
    tellReady();

    // SIGKILL cannot be caught, so the process dies holding both locks and no outcome is written.
    if (mode == "crash") ::raise(SIGKILL);
    if (mode == "hang") {
        for (;;)
            ::pause();
    }
    // Pixels are released first; the record lock is held until the outcome is written, so the
    // reader never sees a half-written result.
    x.unlockPixels();
    if (mode == "ok" && fits) {
        invert(p, x.rows());
        double changed[KL_PARAM_COUNT];
        // Each value moves halfway to its maximum, or to its minimum when already at it: range
        // 0..1 turns 0.5 into 0.75 and 1 into 0.
        for (int i = 0; i < KL_PARAM_COUNT; ++i) changed[i] = kltest::changedParam(i, p.params[i]);
        x.writeOutcome(KL_OUT_OK, nullptr, changed);
    } else if (mode == "cancel") {
        x.writeOutcome(KL_OUT_CANCELLED);
    } else {
        // Reached by "error", by any unknown mode, and by "ok" when the exchange did not fit.
        x.writeOutcome(KL_OUT_ERROR, fits ? kltest::kEditorErrorText : "test editor: bad exchange");
    }
    x.unlockRecord();
    return 0;
}

}  // namespace

int main(int argc, char**) {
    try {
        return run(argc);
    } catch (int code) {
        appendLog("attach failed " + std::to_string(code));
        return 3;
    } catch (const KlExchangeLockTimeout&) {
        appendLog("lock never free");
        return 4;
    }
}
