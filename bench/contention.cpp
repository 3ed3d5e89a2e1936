// The engine beside other work, as on a user's desktop: klEnhJpegRGB on a
// 2048 x 2048 mosaic of the shared photographs (JPEG quality 30, 4:2:0) with
// 1 and 2 threads, first on an idle machine, then beside one busy-looping
// process this program starts itself; and ffmpeg's spp filter (quality 6,
// one thread, filter time alone) on the same image in the same run; the
// high-fidelity method (klEnhFidelityRGB, the estimated quality's tables),
// and its Best level on two threads, are timed beside it. Prints medians
// and the ratios the goals are stated in.
//   contention [REPEATS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omp.h>

#include "jpeg/jpegcodec.h"
#include "klimosvel40.h"
#include "photo.h"

namespace {

// The mosaic's side in pixels; against tile steps of 512 rows and 768 columns it gives 4 tile rows
// and 3 tile columns, the last column cut to 2048 - 1536 = 512 pixels.
constexpr int kSide = 2048;

std::vector<std::uint8_t> mosaic() {
    // Every pixel starts mid-grey (128), so a photo that fails to load, or is smaller than its
    // tile, leaves grey where it would have been.
    std::vector<std::uint8_t> v(std::size_t(kSide) * kSide * 3, 128);
    const char* names[] = {"kodim03.png", "kodim05.png", "kodim15.png", "kodim23.png"};
    for (int ty = 0; ty * 512 < kSide; ++ty)
        for (int tx = 0; tx * 768 < kSide; ++tx) {
            // (tx + ty) % 4 rotates the four photographs along the diagonals, so side-by-side
            // tiles differ; tile tx = 2, ty = 1 takes index 3.
            const kltest::Photo p = kltest::loadPhoto(names[(tx + ty) % 4]);
            if (!p) continue;
            // Both bounds clip: the loop stops at the photo's own edge and at the mosaic's edge,
            // whichever comes first.
            for (int y = 0; y < p.height && ty * 512 + y < kSide; ++y)
                for (int x = 0; x < p.width && tx * 768 + x < kSide; ++x)
                    for (int c = 0; c < 3; ++c)
                        v[(std::size_t(ty * 512 + y) * kSide + tx * 768 + x) * 3 + c] =
                            p.rgb[(std::size_t(y) * p.width + x) * 3 + c];
        }
    // The encode buffer is the raw size plus 4096 bytes; the pixels in v are what the function
    // returns once the round trip has been through them.
    std::vector<std::uint8_t> buffer(v.size() + 4096);
    kl::jpegRoundTrip(v.data(), kSide * 3, kSide, kSide, buffer.data(), buffer.size(), true,
                      kl::Subsampling::H2V2, 30);
    return v;
}

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// v is taken by value, so sorting leaves the caller's samples in their order; with an even count
// it returns the upper middle value (four samples give index 2). Callers pass at least one sample,
// since repeats is at least 1 and the spp list is checked for empty before.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The editor's mapping of its defaults with Reduce Artifacts 0.78 (quality
// 30); for the high-fidelity method, the automatic choice at quality 30.
double engineRun(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst, int threads,
                 bool fidelity = false, int level = KL_FIDELITY_DEFAULT) {
    // Set on every call because measure alternates 1- and 2-thread runs.
    omp_set_num_threads(threads);
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = src.data();
    job.srcStride = kSide * 3;
    job.dstPixels = dst.data();
    job.dstStride = kSide * 3;
    job.width = job.height = kSide;
    // Built on every call but read only when fidelity is set; level selects the default or the
    // Best level.
    const KlFidelitySettings f{30, 0, 0, 2, 1.0f, nullptr, nullptr, level};
    // The clock starts after the job is filled in, so only the engine call itself is timed.
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = fidelity ? klEnhFidelityRGB(&job, &f, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f, 0.0f,
                                               0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f)
                            : klEnhJpegRGB(&job, 0.78f, 1, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f, 0.0f,
                                           0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f);
    // Any failed run ends the program with status 1, so no median ever includes one.
    if (rc != KL_ENH_DONE) {
        std::fprintf(stderr, "the engine failed\n");
        std::exit(1);
    }
    return seconds(t0);
}

// Wall time of one ffmpeg run over the raw image with the given filter.
double ffmpegRun(const std::string& raw, const char* filter) {
    // Both ffmpeg runs convert to yuv420p and discard the output through the null muxer, and stdin
    // comes from /dev/null so ffmpeg reads nothing from the terminal.
    const std::string cmd = "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgb24 -s " +
                            std::to_string(kSide) + "x" + std::to_string(kSide) + " -i " + raw +
                            " -vf format=yuv420p," + filter + " -f null - </dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    // A nonzero exit status gives -1, which measure takes as no sample.
    if (std::system(cmd.c_str()) != 0) return -1;
    return seconds(t0);
}

// The child spins forever on a volatile counter; volatile keeps the loop from being optimised
// away, so the child holds one core busy until main kills it. The parent gets the child's pid.
pid_t startBusyLoop() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        volatile std::uint64_t x = 0;
        for (;;) x = x + 1;
    }
    return pid;
}

struct Figures {
    // spp starts at -1, so main tells "no spp figure" apart by f.spp > 0.
    double one = 0, two = 0, spp = -1;
    double fidelityOne = 0, fidelityTwo = 0, bestTwo = 0;
};

Figures measure(const std::vector<std::uint8_t>& src, const std::string& raw, int repeats, bool ffmpeg) {
    std::vector<std::uint8_t> dst(src.size());
    std::vector<double> one, two, spp, fidelityOne, fidelityTwo, bestTwo;
    // Each round runs all five engine setups back to back, then the two ffmpeg runs, so a passing
    // disturbance on the machine falls on every setup of that round rather than on one.
    for (int r = 0; r < repeats; ++r) {
        one.push_back(engineRun(src, dst, 1));
        two.push_back(engineRun(src, dst, 2));
        fidelityOne.push_back(engineRun(src, dst, 1, true));
        fidelityTwo.push_back(engineRun(src, dst, 2, true));
        bestTwo.push_back(engineRun(src, dst, 2, true, KL_FIDELITY_BEST));
        if (ffmpeg) {
            // spp's time alone is the run with spp minus the run with the null filter, which
            // removes reading the file and the format conversion; e.g. 1.40 s - 0.35 s = 1.05 s. A
            // round gives a sample only when both runs succeed.
            const double withSpp = ffmpegRun(raw, "spp=quality=6:qp=12");
            const double without = ffmpegRun(raw, "null");
            if (withSpp > 0 && without > 0) spp.push_back(withSpp - without);
        }
    }
    Figures f;
    f.one = median(one);
    f.two = median(two);
    f.fidelityOne = median(fidelityOne);
    f.fidelityTwo = median(fidelityTwo);
    f.bestTwo = median(bestTwo);
    if (!spp.empty()) f.spp = median(spp);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // A REPEATS below 1, or one atoi cannot read (0), becomes 1; without the argument it is 5.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<std::uint8_t> src = mosaic();
    // mkdtemp overwrites the X's in place, so the name must be a writable array.
    char folder[] = "/tmp/kl-contention-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string raw = std::string(folder) + "/mosaic.rgb";
    if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        std::fwrite(src.data(), 1, src.size(), f);
        std::fclose(f);
    }
    const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    if (!ffmpeg) std::printf("ffmpeg not found: no spp figures\n");

    // One untimed two-thread run first, so one-time costs of the first call do not land in the
    // idle figures.
    engineRun(src, *new std::vector<std::uint8_t>(src.size()), 2);  // warm-up
    const Figures idle = measure(src, raw, repeats, ffmpeg);
    // The busy child starts only after the idle set and is killed and reaped after the loaded set,
    // so only the second set runs beside it.
    const pid_t busy = startBusyLoop();
    const Figures loaded = measure(src, raw, repeats, ffmpeg);
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    // The raw file goes first, as rmdir removes only an empty folder.
    std::remove(raw.c_str());
    ::rmdir(folder);

    std::printf("2048 x 2048, JPEG quality 30, Reduce Artifacts 0.78, median of %d\n", repeats);
    for (const auto& [name, f] : {std::pair{"idle", idle}, std::pair{"beside a busy loop", loaded}}) {
        // Speed-up is the 1-thread median over the 2-thread median; e.g. 2.00 s / 1.10 s = 1.82,
        // which meets the idle goal of 1.7.
        std::printf("%-19s engine 1 thread %.3f s, 2 threads %.3f s: speed-up %.2f", name, f.one, f.two,
                    f.one / f.two);
        // Skipped when there is no spp figure; e.g. 0.30 s / 1.05 s = 0.29 against the idle goal
        // of 0.2.
        if (f.spp > 0)
            std::printf("; spp %.3f s: engine(2 threads)/spp %.2f", f.spp, f.two / f.spp);
        std::printf("\n%-19s high fidelity 1 thread %.3f s, 2 threads %.3f s: speed-up %.2f", "",
                    f.fidelityOne, f.fidelityTwo, f.fidelityOne / f.fidelityTwo);
        if (f.spp > 0) std::printf("; /spp %.2f", f.fidelityTwo / f.spp);
        std::printf("\n%-19s best 2 threads %.3f s", "", f.bestTwo);
        if (f.spp > 0) std::printf("; /spp %.2f", f.bestTwo / f.spp);
        std::printf("\n");
    }
    std::printf("goals: speed-up >= 1.7 idle and >= 1.0 beside the load; engine/spp <= 0.2 idle, <= 0.5 loaded; "
                "best/spp <= 1.5 idle\n");
    return 0;
}
