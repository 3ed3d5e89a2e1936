// The other process of the exchange tests.
//
//   exchange_peer editor SUFFIX [--damage-guard]  attach like the editor, invert
//                                                  the pixels, write the outcome
//   exchange_peer crash SUFFIX                     attach, take both locks, die
//   exchange_peer trylock NAME                     exit with lock()'s result
//   exchange_peer create-limited NAME COUNT BYTES  create under a file size limit
//   exchange_peer trace-header TITLE               header, line, header, line
//   exchange_peer trace-lines COUNT LETTER         COUNT long lines
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "klipc.h"
#include "klexchangesides.h"
#include "klipcparams.h"
#include "kltrace.h"
#include "patterns.h"

using namespace kl;

namespace {

using Params = CKLIPCSharedMem<KlIpcParams>;
using Bytes = CKLIPCSharedMem<std::uint8_t>;

// Replaces each channel sample in place with kltest::resultSample of it, one row at a time. Rows
// start rowBytes apart, and only the first width*3 samples of a row are touched, so padding after
// them keeps its bytes. For width 8 at depth 2 that is 24 samples, covering bytes 0..47 of a
// 64-byte row.
void invert(const KlIpcParams& p, std::uint8_t* rows) {
    for (int y = 0; y < p.height; ++y) {
        // y is widened to 64 bits before the multiplication, so height times rowBytes cannot
        // overflow int.
        std::uint8_t* row = rows + std::int64_t{y} * p.rowBytes;
        for (int i = 0; i < p.width * 3; ++i) {
            if (p.depth == 1) {
                row[i] = std::uint8_t(kltest::resultSample(1, row[i]));
            } else {
                std::uint16_t v;
                // memcpy reads the two-byte sample without assuming row + 2*i is aligned for a
                // uint16_t.
                std::memcpy(&v, row + 2 * i, 2);
                v = std::uint16_t(kltest::resultSample(2, v));
                std::memcpy(row + 2 * i, &v, 2);
            }
        }
    }
}

// Takes the record lock, then the pixel lock, and releases them in reverse order only on success.
// Every refusal writes an error outcome into the record and returns 0 without unlocking, so the
// exit code stays 0 and the result travels through the record alone.
int editor(const std::string& suffix, bool damageGuard) {
    EditorSideExchange x(suffix);
    x.attachRecord();
    x.lockRecord();
    x.attachPixels();
    x.lockPixels();
    const KlIpcParams p = x.record();
    // This check runs before the record's geometry is used, so a guard damaged by the plug-in
    // before this process started gets its own message.
    if (!x.pixelsIntact()) {
        x.writeOutcome(KL_OUT_ERROR, "IPC memory verify fail");
        return 0;
    }
    x.attachProfile();
    // Depth is tested on its own, before klIpcGeometryFits (which also refuses depth 3), so that
    // an unsupported depth gets its own message.
    if (p.depth != 1 && p.depth != 2) {
        x.writeOutcome(KL_OUT_ERROR, "Unsupported image type");
        return 0;
    }
    // This must pass before invert writes through rowBytes*height bytes of the segment.
    if (!klIpcGeometryFits(p, x.rowsCount())) {
        x.writeOutcome(KL_OUT_ERROR, "bad geometry");
        return 0;
    }
    // A null profile pointer means the claimed size exceeds the profile segment; otherwise every
    // byte must equal kltest::profileByte at its index.
    if (p.iccSize > 0) {
        const std::uint8_t* profile = x.profile(p.iccSize);
        if (!profile) {
            x.writeOutcome(KL_OUT_ERROR, "profile larger than its segment");
            return 0;
        }
        for (std::int64_t i = 0; i < p.iccSize; ++i) {
            if (profile[i] != kltest::profileByte(i)) {
                x.writeOutcome(KL_OUT_ERROR, "profile differs");
                return 0;
            }
        }
    }
    invert(p, x.rows());
    // Index rowsCount is the first guard byte past the rows, so the check below fails on purpose.
    if (damageGuard) x.rows()[x.rowsCount()] = 0;
    if (!x.pixelsIntact()) {
        x.writeOutcome(KL_OUT_ERROR, "IPC memory verify fail after processing");
        return 0;
    }
    x.unlockPixels();
    // Each result parameter is resultParam of the incoming one; the plug-in side compares against
    // the same mapping.
    double result[KL_PARAM_COUNT];
    for (int i = 0; i < KL_PARAM_COUNT; ++i) result[i] = kltest::resultParam(p.params[i]);
    x.writeOutcome(KL_OUT_OK, nullptr, result);
    x.unlockRecord();
    return 0;
}

// Dies holding both locks, as an editor killed from outside.
int crash(const std::string& suffix) {
    // SIGKILL cannot be caught, so no destructor or unlock runs and both holds are left behind;
    // the parent sees exit 128+SIGKILL and the return below is not reached.
    EditorSideExchange x(suffix);
    x.attachRecord();
    x.lockRecord();
    x.attachPixels();
    x.lockPixels();
    ::raise(SIGKILL);
    return 1;
}

// Attaches with count 0 and maps lock()'s result to the exit code: 0 stays 0, 1 stays 1, any other
// value gives 3; a thrown int attach code gives 4.
int trylock(const std::string& name) {
    try {
        Bytes seg(name.c_str(), 0);
        const int rc = seg.lock();
        // Leave without the destructor, which would remove the objects.
        std::_Exit(rc == 0 ? 0 : rc == 1 ? 1 : 3);
    } catch (int) {
        return 4;
    }
}

// Exit 0..6 for the CKLIPC_ code -1000..-1006, 10 without a failure.
int createLimited(const std::string& name, std::uint64_t count, rlim_t bytes) {
    // With SIGXFSZ ignored, growing past the limit fails with an error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 20;
    try {
        Bytes seg(name.c_str(), count);
        return 10;
    } catch (int code) {
        // Maps -1000..-1006 to 0..6, so -1000 exits 0. Reaching return 10 means construction
        // succeeded, and leaving the try block destroys the segment again.
        return -1000 - code;
    } catch (...) {
        return 21;
    }
}

int traceHeader(const char* title) {
    klTraceHeader(title);
    klTraceText("KA-after", "first");
    klTraceHeader(title);
    klTraceText("KA-after", "second");
    return 0;
}

// Each of the COUNT lines carries a 400-character label made of the given letter.
int traceLines(int count, char letter) {
    const std::string label(400, letter);
    for (int i = 0; i < count; ++i)
        klTraceText(label.c_str(), "value");
    return 0;
}

}  // namespace

// Dispatches on argv[1] and its exact argument count; any other combination returns 99. An int
// thrown out of a mode, such as an attach failure in editor or crash, becomes 30.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "editor" && argc >= 3)
            return editor(argv[2], argc > 3 && std::strcmp(argv[3], "--damage-guard") == 0);
        if (mode == "crash" && argc == 3) return crash(argv[2]);
        if (mode == "trylock" && argc == 3) return trylock(argv[2]);
        if (mode == "create-limited" && argc == 5)
            return createLimited(argv[2], std::strtoull(argv[3], nullptr, 10),
                                 std::strtoull(argv[4], nullptr, 10));
        if (mode == "trace-header" && argc == 3) return traceHeader(argv[2]);
        if (mode == "trace-lines" && argc == 4) return traceLines(std::atoi(argv[2]), argv[3][0]);
    } catch (int code) {
        return 30;
    }
    return 99;
}
