// klhost end to end: the program, the plug-in it loads and the test editor
// found through the registry, on image files.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <exiv2/exiv2.hpp>

#include "filter_world.h"
#include "klImageIO.h"

#include <lcms2.h>
#include <zlib.h>

using namespace kltest;

namespace {

// Paths to the klhost program and the test editor, given to the build as macros; kHost is both the
// program spawned and its argv[0].
const std::string kHost = KL_HOST_PROGRAM;
const std::string kEditor = KL_EDITOR_DOUBLE;

// The outcome of one finished klhost run, filled by Klhost::run: exit stays -1 only until
// waitExit's result is stored, and out and err hold the whole of the files its standard output and
// standard error went to.
struct HostRun {
    int exit = -1;
    std::string out, err;
};

// Starts klhost in folder cwd with one more open descriptor (9) than a
// shell would give it, which the editor must not inherit; with ownGroup in
// a process group of its own, as a shell's job.
pid_t startHost(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& outPath, const std::string& errPath,
                const std::string& inPath = "/dev/null", bool ownGroup = false) {
    // argv[0] is the program's own path, followed by the caller's arguments in order.
    std::vector<std::string> all{kHost};
    all.insert(all.end(), args.begin(), args.end());
    // The char pointers point into the strings of `all`, so `all` must stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    // posix_spawn needs argv to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's file actions run in the order they are added. Every open therefore happens
    // before the chdir below, so relative paths here would resolve against the test's folder and
    // not cwd; callers pass absolute paths.
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 9 has no close-on-exec flag, so klhost starts with it open; the test editor later
    // reports its inherited descriptors as "none".
    posix_spawn_file_actions_addopen(&fa, 9, "/dev/null", O_RDONLY, 0);
    // posix_spawn_file_actions_addchdir_np is a glibc extension; it moves the child into cwd after
    // the opens and before the program starts.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
        // Process group 0 makes the child's own pid its group id, so kill(-pid, ...) reaches
        // klhost and whatever it starts in that group, but not the test.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    // posix_spawn returns an error number and leaves pid unspecified on failure, so pid is reset
    // to -1, which the ASSERT_GT checks in the tests catch.
    if (posix_spawn(&pid, kHost.c_str(), &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// waitExit with a limit: -1 when the process is still running after it.
int waitExitWithin(pid_t pid, std::chrono::seconds limit) {
    // The deadline is fixed once, so the EINTR retries and the 20 ms sleeps all count against the
    // same limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running and reaps it once it
        // has ended.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        // A death by signal is reported the way a shell does, as 128 plus the signal: a SIGKILL
        // (9) gives 137.
        if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Errors other than EINTR, such as a pid that is not our child, give -1, the same as a
        // timeout.
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > end) return -1;
        // Polls every 20 ms instead of blocking, so that the limit can be enforced.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The process ids the test editors write to the FIFO `ready` once they
// hold the exchange, until `count` have or the limit passes.
std::vector<pid_t> readyEditors(int ready, std::size_t count, std::chrono::seconds limit) {
    // One deadline covers all `count` ids together, not each id separately.
    const auto end = std::chrono::steady_clock::now() + limit;
    // Bytes gathered across reads, because an id and its newline may arrive in separate reads.
    std::string text;
    // Counts only whole lines: two ids need two '\n'.
    while (std::size_t(std::count(text.begin(), text.end(), '\n')) < count &&
           std::chrono::steady_clock::now() < end) {
        // A 100 ms poll per round keeps the loop able to see the deadline while it waits for
        // writers.
        pollfd p{ready, POLLIN, 0};
        char buf[64];
        // With no writer left the FIFO reads empty at once: wait a little.
        const ssize_t n = ::poll(&p, 1, 100) > 0 ? ::read(ready, buf, sizeof buf) : 0;
        // n is -1 (EAGAIN on the non-blocking FIFO) or 0 when nothing came; both lead to the short
        // sleep.
        if (n > 0)
            text.append(buf, std::size_t(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each line is taken as a decimal pid. std::stoi throws on a line that does not start with a
    // number.
    std::vector<pid_t> pids;
    for (const std::string& line : lines(text)) pids.push_back(std::stoi(line));
    return pids;
}

// A process that is gone: ended and reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// klhost started as startHost does, with `folder` unwritable for it: by its
// permissions for an ordinary user; for root, who may write anywhere, by a
// read-only bind mount of it that only this run sees, else by running as
// the user nobody. How it was done goes to *how. When neither works the pid
// is 0 and *how says why; -1 when the run could not be started.
pid_t startHostLockedOut(const std::vector<std::string>& args, const std::string& cwd, const std::string& folder,
                         const std::string& errPath, std::string* how) {
    // The child execs this argv directly, so the program path is argv[0], as in startHost.
    std::vector<std::string> all{kHost};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The user nobody is looked up in the parent before fork; the child only uses the resulting
    // ids.
    const passwd* nobody = ::getpwnam("nobody");
    // When the system has no entry for nobody, the fixed fallback ids are used.
    const uid_t nobodyUid = nobody ? nobody->pw_uid : 65534;
    const gid_t nobodyGid = nobody ? nobody->pw_gid : 65534;
    // Closed to writing for its owner and others; nobody may pass through
    // the folders down to it.
    ::chmod(folder.c_str(), 0555);
    ::chmod(cwd.c_str(), 0711);
    // The child says "run HOW", "skip WHY" or "error WHY", one line.
    int report[2];
    // Both pipe ends are close-on-exec, so a successful execv closes the child's write end. The
    // parent's read loop then sees end of file after the "run" line.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *how = std::string("no pipe: ") + std::strerror(errno);
        return -1;
    }
    // Everything inside `pid == 0` runs in the child and must end in execv or _exit, never return
    // into the test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // Sends one report line to the parent. If the pipe cannot be written the child gives up
        // with 127, and the parent then sees no usable line and returns -1.
        auto say = [&](const std::string& text) {
            const std::string line = text + "\n";
            if (::write(report[1], line.data(), line.size()) < 0) ::_exit(127);
        };
        // Unlike startHost, standard output and standard error both go to errPath, and no extra
        // descriptor is opened.
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Any setup step that fails is reported as "error ..." and ends the child. The parent then
        // reaps it and returns -1 with that text.
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            say(std::string("error cannot set up the run: ") + std::strerror(errno));
            ::_exit(127);
        }
        // access() checks with the real ids. Root passes W_OK even on a 0555 folder, but not on a
        // read-only mount, and after setuid the check uses nobody.
        auto writable = [&] { return ::access(folder.c_str(), W_OK) == 0; };
        // The default "its permissions" stands when the chmod alone already made the folder
        // unwritable, the ordinary-user case. `tried` collects the reasons the root methods
        // failed.
        std::string way = "its permissions", tried;
        // The first root method. It is attempted only while the folder is still writable and the
        // process is root.
        if (writable() && ::geteuid() == 0) {
            way = "a read-only bind mount";
            // A private mount namespace keeps the read-only bind mount visible to this child and
            // its exec'd klhost only.
            if (::unshare(CLONE_NEWNS) != 0)
                tried = std::string("no mount namespace (") + std::strerror(errno) + ")";
            else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                     ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                tried = std::string("no read-only bind mount (") + std::strerror(errno) + ")";
        }
        // The second root method, reached when the bind mount failed or left the folder writable.
        if (writable() && ::geteuid() == 0) {
            way = "running as the user nobody";
            // Supplementary groups and the gid are dropped before the uid: once setuid leaves
            // root, the process may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGid) != 0 || ::setuid(nobodyUid) != 0) {
                tried += std::string(tried.empty() ? "" : "; ") + "cannot become the user nobody (" +
                         std::strerror(errno) + ")";
            } else if (::access(argv[0], X_OK) != 0) {
                // The build lies in a folder closed to other users.
                say("skip " + tried + (tried.empty() ? "" : "; ") + "the user nobody cannot run " + argv[0] + " (" +
                    std::strerror(errno) + ")");
                ::_exit(127);
            }
        }
        // Still writable after every method: the test is skipped, giving the collected reasons or,
        // when none were tried, the plain fact.
        if (writable()) {
            say("skip " + (tried.empty() ? std::string("the folder stays writable") : tried));
            ::_exit(127);
        }
        // "run" must be said before execv, since after a successful exec only klhost runs. If
        // execv then fails, a second line follows, and the parent no longer counts the reply as a
        // "run".
        say("run " + way);
        ::execv(argv[0], argv.data());
        say(std::string("error cannot run klhost: ") + std::strerror(errno));
        ::_exit(127);
    }
    ::close(report[1]);
    // Reads the child's report until end of file. End of file comes when the child's write end
    // closes, either at exec or at exit, and EINTR reads are retried.
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;)
        if (n > 0)
            said.append(buf, std::size_t(n));
        else if (errno != EINTR)
            break;
    ::close(report[0]);
    // A failed fork is reported only here, after the pipe has been drained; with no child, that
    // read ends at once.
    if (pid < 0) {
        *how = std::string("cannot fork: ") + std::strerror(errno);
        return -1;
    }
    const std::vector<std::string> told = lines(said);
    // Exactly one line starting "run " means klhost is now running as pid; the caller must wait
    // for it.
    if (told.size() == 1 && told[0].rfind("run ", 0) == 0) {
        *how = told[0].substr(4);
        return pid;
    }
    // Every other outcome means the child has already exited, so it is reaped here and no zombie
    // remains.
    waitExit(pid);
    // A single "skip" line gives 0 with the reason. Anything else, such as an error or several
    // lines, gives -1 with the whole text.
    const bool skip = told.size() == 1 && told[0].rfind("skip ", 0) == 0;
    *how = skip ? told[0].substr(5) : said;
    return skip ? 0 : -1;
}

// Pattern images written and read through the image library.
void writeImage(const std::string& path, int width, int height, int depth,
                std::vector<std::uint8_t> profile = {}) {
    // Bytes per RGB pixel: 3 at 8 bits, 6 at 16 bits (two bytes a channel).
    const int bpp = depth == 2 ? 6 : 3;
    // Rows are padded past the pixel bytes by 1 to 16 bytes: a width of 16 at 8 bits gives
    // 48/16*16+16 = 64, and a width of 5 gives 15/16*16+16 = 16.
    const std::int32_t rowBytes = width * bpp / 16 * 16 + 16;
    // Zero-filled, so the padding bytes after each row's pixels stay 0.
    std::vector<std::uint8_t> bytes(std::size_t(rowBytes) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Channel c of pixel x sits c*depth bytes into the pixel: bytes 0, 1, 2 at 8 bits,
                // or 0, 2, 4 at 16 bits.
                std::uint8_t* p = bytes.data() + std::size_t(y) * rowBytes + x * bpp + c * depth;
                // The expected value of the shared pattern; isInvertedPattern later compares the
                // editor's output against this same function.
                const unsigned v = patternSample(depth, x, y, c);
                if (depth == 1)
                    *p = std::uint8_t(v);
                else {
                    const std::uint16_t s = std::uint16_t(v);
                    // 16-bit samples are stored through memcpy in the host's byte order.
                    std::memcpy(p, &s, 2);
                }
            }
    // Value-initialised, so the pixel pointer of the other depth and every unset field start as
    // zero or null.
    ImageFileRecord r{};
    r.rowBytes = rowBytes;
    r.width = width;
    r.height = height;
    r.bitsPerChannel = depth == 2 ? 16 : 8;
    if (depth == 1)
        r.pixels8 = bytes.data();
    else
        r.pixels16 = reinterpret_cast<std::uint16_t*>(bytes.data());
    // An empty profile is passed as a null pointer with size 0, so the file gets no profile.
    r.profile = profile.empty() ? nullptr : profile.data();
    r.profileSize = std::int32_t(profile.size());
    // The library writes its message into this buffer on failure, and the throw then fails the
    // test with that message.
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE];
    if (klImageSave(path.c_str(), &r, error) != 0) throw std::runtime_error(error);
}

// The 8-bit pattern as a JPEG file at a quality, with libjpeg's defaults.
void writeJpeg(const std::string& path, int width, int height, int quality) {
    // A single row buffer is reused for every scanline.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // libjpeg's standard error manager ends the process on a fatal error, so the code checks for
    // no error returns.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    // in_color_space must be set before jpeg_set_defaults, which chooses its defaults from it.
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation tables to baseline values; the tables then depend only on the
    // quality, which lumaTable relies on.
    jpeg_set_quality(&c, quality, TRUE);
    // TRUE writes complete tables into the file, so the quality can later be read back from it.
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) row[std::size_t(x) * 3 + ch] = std::uint8_t(patternSample(1, x, y, ch));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // libjpeg does not close the FILE, so it is closed here after the compressor is destroyed.
    std::fclose(f);
}

// Owns the pixels and profile of one loaded image file and frees them in the destructor.
struct LoadedImage {
    ImageFileRecord r{};
    explicit LoadedImage(const std::string& path) {
        char error[KL_IMAGEIO_ERROR_TEXT_SIZE];
        // A failed load throws, and the destructor then never runs for that object.
        if (klImageLoad(path.c_str(), &r, nullptr, error) != 0) throw std::runtime_error(error);
    }
    ~LoadedImage() { klImageFree(&r); }
    unsigned sample(int x, int y, int c) const {
        // 8-bit rows hold 3 bytes a pixel; rowBytes may be larger than width*3 because of padding.
        if (r.bitsPerChannel == 8) return r.pixels8[std::size_t(y) * r.rowBytes + x * 3 + c];
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(r.pixels16) + std::size_t(y) * r.rowBytes;
        std::uint16_t s;
        std::memcpy(&s, row + x * 6 + c * 2, 2);
        return s;
    }
    // Copies the profile bytes; the result is empty when the file had none.
    std::vector<std::uint8_t> profile() const {
        return r.profile ? std::vector<std::uint8_t>(r.profile, r.profile + r.profileSize)
                         : std::vector<std::uint8_t>{};
    }
};

::testing::AssertionResult isInvertedPattern(const std::string& path, int depth) {
    // The depth must match the file's bit depth, since the expected values come from the pattern
    // at that depth.
    const LoadedImage img(path);
    for (int y = 0; y < img.r.height; ++y)
        for (int x = 0; x < img.r.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The expected value is what the test editor should return: the inverse of the
                // value writeImage stored.
                const unsigned want = invertedSample(depth, patternSample(depth, x, y, c));
                // Stops at the first differing sample and names it, so a wrong image gives a
                // single readable failure.
                if (img.sample(x, y, c) != want)
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel " << c << " is "
                           << img.sample(x, y, c) << ", expected " << want;
            }
    return ::testing::AssertionSuccess();
}

// A real RGB profile (the library drops profiles it cannot use).
std::vector<std::uint8_t> testProfile(bool wanted) {
    // false gives an empty vector, which writeImage turns into a file without a profile.
    if (!wanted) return {};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only fills in the size; the second writes the bytes into a
    // buffer of that size.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<std::uint8_t> p(size);
    cmsSaveProfileToMem(srgb, p.data(), &size);
    cmsCloseProfile(srgb);
    return p;
}

// A PNG whose header claims the size; its pixel data is missing.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    // Writes 32-bit values most significant byte first, as PNG stores lengths, sizes and CRCs.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // A chunk is its data length, then type and data, then a CRC over type and data only; zlib's
    // crc32 seeded with 0 gives that CRC.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return be32(std::uint32_t(data.size())) + body +
               be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    // The header carries the claimed width and height. RefusesBadRequestsBeforeAnyWork uses 37000
    // x 37000 to test a refusal made from the header alone.
    const std::string ihdr = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds the line klhost prints under --verbose with the sent parameters;
// OutcomesOtherThanOkWriteNothingAndAreReported matches it followed by '\n'.
std::string recordedLine(const Params& p) {
    // The order in which the plug-in records them.
    const char* keys[] = {"MRA", "MCM", "MSP", "MRD", "AER", "AEC", "MNS", "ACB", "AST", "MAG"};
    // index[i] is the Params slot shown under keys[i]: the fifth key, AER, prints p[6], and MNS
    // prints p[4].
    const int index[] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9};
    std::string text = "klhost: recorded action:";
    for (int i = 0; i < 10; ++i) {
        char v[32];
        // %g prints the shortest form, e.g. 0.25 as "0.25" and 2 as "2", which must match klhost's
        // own output exactly.
        std::snprintf(v, sizeof v, "%g", p[index[i]]);
        text += std::string(" ") + keys[i] + "=" + v;
    }
    return text;
}

class Klhost : public ::testing::Test {
protected:
    // Runs after every test. Any shared-memory object whose name contains the segment prefix means
    // a klhost or editor run did not clean up.
    void TearDown() override {
        EXPECT_TRUE(shmObjectsContaining(kSegmentPrefix).empty()) << "shared memory left behind";
    }

    // Absolute paths under the world's root folder; every path handed to klhost is built this way.
    std::string file(const std::string& name) const { return world.root() + "/" + name; }

    // Waits without a limit. out.txt and err.txt are truncated by each spawn, so they hold only
    // this run's output.
    HostRun run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
        HostRun r;
        r.exit = waitExit(startHost(args, world.root(), file("out.txt"), file("err.txt"), stdinPath));
        r.out = readFile(file("out.txt"));
        r.err = readFile(file("err.txt"));
        return r;
    }

    // Takes a name relative to the world's root, like file().
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    // A fresh world for each test, built around the test editor binary.
    FilterWorld world{kEditor};
};

// The editor must return every pixel inverted, and the input's ICC profile must come through both
// to the editor and into the output.
TEST_F(Klhost, OkReturnsTheEditorsPixelsAndKeepsTheProfile) {
    const struct {
        const char* name;
        int depth, width, height;
        const char* ext;
        bool withProfile;
    } cases[] = {
        {"8-bit PNG with rows of exactly 48 bytes", 1, 16, 5, ".png", false},
        {"16-bit TIFF with a profile and rows of exactly 48 bytes", 2, 8, 4, ".tif", true},
    };
    // Registered once; the registry entry stays valid for both cases.
    world.registerEditor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the editor's log makes editorRuns() list only this case's run.
        std::filesystem::remove(world.logPath());
        const std::string in = std::string("in") + c.ext, out = std::string("out") + c.ext;
        const std::vector<std::uint8_t> profile = testProfile(c.withProfile);
        writeImage(file(in), c.width, c.height, c.depth, profile);

        // --no-auto stops klhost from choosing a strength from the input.
        const HostRun r = run({"--no-auto", file(in), "-o", file(out)});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");  // silent on success
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(isInvertedPattern(file(out), c.depth));
        EXPECT_EQ(LoadedImage(file(out)).profile(), profile);

        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        // Fields the test editor logged about how it was started and what it received.
        const Fields& e = runs[0];
        // Started as the design says: no arguments, in its folder, nothing inherited.
        EXPECT_EQ(e.at("argc"), "1");
        EXPECT_EQ(e.at("cwd"), world.editorDir());
        EXPECT_EQ(e.at("fds"), "none");
        EXPECT_EQ(e.at("showUI"), "0");
        // Both inputs have 48-byte rows, and the editor is expected to receive rows of 64 bytes
        // with padding after the pixels.
        EXPECT_EQ(e.at("rowBytes"), "64");
        EXPECT_EQ(e.at("padding"), "ok");
        EXPECT_EQ(e.at("iccSize"), std::to_string(profile.size()));
        // The profile is checked by its size and an FNV-1a hash of its bytes, as the editor logged
        // them.
        EXPECT_EQ(e.at("icc"), std::to_string(fnv1a(profile.data(), profile.size())));
    }
}

// Each editor outcome other than success must give its exit status (1 for cancel, 2 otherwise),
// its message and trace line, and no output.
TEST_F(Klhost, OutcomesOtherThanOkWriteNothingAndAreReported) {
    const struct {
        const char* mode;
        int exit;
        const char* message;  // on standard error
        const char* traced;   // in the plug-in's trace
    } cases[] = {
        {"cancel", 1, "klhost: cancelled; ", "KA-DoStart() - User Cancelled"},
        {"error", 2, "Cannot Proceed: Error: please report this error to Korvane Labs.\n",
         "KA-doStart() - test editor: simulated failure"},
        {"crash", 2, "Cannot Proceed: Error: please report this error to Korvane Labs.\n",
         "KA-doStart() - Error: plug-in has crashed."},
    };
    // One input for all cases; its bytes are kept to show no run changes it.
    world.registerEditor();
    writeImage(file("in.png"), 6, 3, 1);
    const std::string before = readFile(file("in.png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Tells the test editor how to end its next run.
        world.setMode(c.mode);
        const HostRun r =
            run({"--verbose", "--param", "MRA=0.25", file("in.png"), "-o", file("out.png")});
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The "Cannot Proceed" box appears exactly when the exit status is 2, so a cancel must not
        // show it.
        EXPECT_EQ(contains(r.err, "Cannot Proceed"), c.exit == 2) << r.err;
        EXPECT_TRUE(contains(world.trace(), c.traced));
        // The parameters sent are recorded all the same.
        Params sent = initialParams();
        sent[kl::KL_MRA] = 0.25;
        EXPECT_TRUE(contains(r.err, recordedLine(sent) + "\n")) << r.err;
        EXPECT_FALSE(exists("out.png"));
        EXPECT_EQ(readFile(file("in.png")), before);
    }
}

// Each case damages the registry in a different way. The expected messages name the registry
// folder and the editor path klhost derived.
TEST_F(Klhost, AnEditorThatCannotBeFoundOrStartedIsReported) {
    const std::string launchFailure = "Cannot Proceed: Error: launch plug-in failure.\n";
    const struct {
        const char* name;
        std::function<void(FilterWorld&)> setup;
        int exit;
        std::string firstBox;
        std::string cause;  // the line after it
    } cases[] = {
        {"no App Paths key", [](FilterWorld&) {}, 2,
         "Cannot Proceed: Error: cannot read common runtime path registry.\n",
         "The editor is not registered in " + world.root() +
             "/registry; set KL_REGISTRY_ROOT to the etc/klregistry folder of the installation.\n"},
        {"a folder without the editor",
         [](FilterWorld& w) {
             // The registered folder exists but contains no editor binary.
             std::filesystem::create_directories(w.root() + "/empty");
             w.registerEditor(w.root() + "/empty");
         },
         2, launchFailure,
         "Cannot start the editor " + world.root() +
             "/empty/klmosvel4_x64: No such file or directory (registry " + world.root() +
             "/registry; KL_REGISTRY_ROOT chooses another)\n"},
        {"no Path value",
         [](FilterWorld&) {
             // The key gets another value, but none named Path.
             std::string error;
             kl::klRegSetValue(kl::KlRegRoot::LocalMachine, kAppPathsKey,
                               kl::CRegEntry::makeText("Other", "/"), &error);
         },
         2, launchFailure,
         "Cannot start the editor /klmosvel4_x64: No such file or directory (registry " +
             world.root() + "/registry; KL_REGISTRY_ROOT chooses another)\n"},
        // Resolved against klhost's working folder, where an editor waits.
        {"a relative folder", [](FilterWorld& w) { w.registerEditor("editor"); }, 2, launchFailure,
         "Cannot start the editor editor/klmosvel4_x64: No such file or directory (registry " +
             world.root() + "/registry; KL_REGISTRY_ROOT chooses another)\n"},
        {"a folder with a trailing separator",
         [](FilterWorld& w) { w.registerEditor(w.editorDir() + "/"); }, 0, "", ""},
    };
    // Every case uses the same 4 x 4 input.
    writeImage(file("in.png"), 4, 4, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry, log and output are cleared so each case starts with no App Paths key; the
        // first case's setup does nothing and keeps it that way.
        std::filesystem::remove_all(world.root() + "/registry");
        std::filesystem::remove(world.logPath());
        std::filesystem::remove(file("out.png"));
        c.setup(world);
        const HostRun r = run({"--no-auto", file("in.png"), "-o", file("out.png")});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        // Only the trailing-separator case succeeds: one editor run and an inverted image.
        if (c.exit == 0) {
            EXPECT_EQ(world.editorRuns().size(), 1u);
            EXPECT_TRUE(isInvertedPattern(file("out.png"), 1));
            continue;
        }
        // Standard error must be exactly four lines: the first box, its cause, the general report
        // box and the final summary naming the output.
        EXPECT_EQ(r.err, c.firstBox + c.cause +
                             "Cannot Proceed: Error: please report this error to Korvane Labs.\n"
                             "klhost: the filter failed; '" +
                             file("out.png") + "' was not written\n");
        EXPECT_TRUE(world.editorRuns().empty());
        EXPECT_FALSE(exists("out.png"));
    }
}

TEST_F(Klhost, InterruptEndsTheWaitAndStopsTheEditor) {
    // "hang" keeps the editor waiting once it is ready, so the host can only end by the interrupt.
    world.registerEditor();
    world.setMode("hang");
    const std::string fifo = file("ready");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    world.setReadyFifo(fifo);
    // The read end is opened non-blocking before klhost starts. A non-blocking open needs no
    // writer, and once it is open the editor's open for writing does not block.
    const int ready = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ready, 0);
    writeImage(file("in.png"), 4, 4, 1);

    // Started in the test's own process group, so SIGINT below goes to klhost alone.
    const pid_t host = startHost({"--no-auto", file("in.png"), "-o", file("out.png")}, world.root(),
                                 file("out.txt"), file("err.txt"));
    ASSERT_GT(host, 0);
    // The editor has attached and holds both locks once it writes its id.
    std::string text;
    pollfd p{ready, POLLIN, 0};
    // Waits up to 30 s per poll until the editor's first whole line, its pid, has arrived.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
        char buf[32];
        const ssize_t n = ::read(ready, buf, sizeof buf);
        if (n > 0) text.append(buf, std::size_t(n));
    }
    ::close(ready);
    ASSERT_NE(text.find('\n'), std::string::npos) << "the editor never got ready";
    // std::stoi parses the leading digits and stops at the newline.
    const pid_t editor = std::stoi(text);

    // Only klhost is signalled. Stopping the editor is left to klhost.
    ASSERT_EQ(::kill(host, SIGINT), 0);
    // Exit status 1 is the cancelled outcome, the same as a user cancel in the editor.
    EXPECT_EQ(waitExit(host), 1);
    const std::string err = readFile(file("err.txt"));
    EXPECT_EQ(err, "klhost: cancelled; '" + file("out.png") + "' was not written\n");
    EXPECT_TRUE(contains(world.trace(), "KA-DoStart() - User Cancelled"));
    EXPECT_FALSE(exists("out.png"));
    // klhost reaped the editor it stopped before it left.
    EXPECT_EQ(::kill(editor, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The steps run in order and share klhost's kept session, so a repeat step expects what the step
// before it applied.
TEST_F(Klhost, ReplaysKeepWhatTheyDoNotNameAndRepeatsSkipTheParametersSelector) {
    world.registerEditor();
    writeImage(file("in.png"), 4, 4, 1);
    Params first = initialParams();
    first[kl::KL_MRA] = 0.25;
    first[kl::KL_AEC] = 0.125;
    // changed() from the test world gives the values a repeat starts from; the repeat then sets
    // MSP=2 on top.
    Params repeated = changed(first);
    repeated[kl::KL_MSP] = 2;
    Params shown = initialParams();
    shown[kl::KL_MAG] = 0.5;
    const struct {
        const char* name;
        std::vector<std::string> options;
        Params received;
        bool parametersSelector;
        const char* showUI;
        // "1": nothing given, kept or asked for, so the editor may start
        // from its automatic values.
        const char* paramsInitial;
    } steps[] = {
        {"given values over the defaults, by either name",
         {"--param", "reduce-artifacts=0.25", "--param", "Edge Treshold=0.125"},
         first,
         true,
         "0",
         "0"},
        {"a repeat starts from what the last run applied",
         {"--repeat", "-p", "MSP=2"},
         repeated,
         false,
         "0",
         "0"},
        {"without a repeat the defaults come back", {"--no-auto"}, initialParams(), true, "0", "0"},
        {"a run from the menu shows the window", {"--dialog"}, initialParams(), true, "1", "1"},
        {"a replay with the dialog shows the values",
         {"--dialog", "-p", "MAG=0.5"},
         shown,
         true,
         "1",
         "0"},
        {"the dialog without automatic values starts from the defaults",
         {"--dialog", "--no-auto"},
         initialParams(),
         true,
         "1",
         "0"},
        {"the dialog repeating the last run starts from what it applied",
         {"--dialog", "--repeat"},
         changed(initialParams()),
         false,
         "1",
         "0"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        std::filesystem::remove(world.logPath());
        std::vector<std::string> args = s.options;
        // --force is needed because out.png remains from the step before.
        args.insert(args.end(), {"--force", file("in.png"), "-o", file("out.png")});
        const HostRun r = run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        // The ten parameter values the editor received, compared with the step's expectation.
        EXPECT_EQ(FilterWorld::params(runs[0]), s.received);
        EXPECT_EQ(runs[0].at("showUI"), s.showUI);
        EXPECT_EQ(runs[0].at("paramsInitial"), s.paramsInitial);
        // Selector 1, the parameters selector, must appear only on runs that are not repeats;
        // selector 2 appears on every run.
        EXPECT_EQ(contains(world.trace(), "KA-Selector - 1\n"), s.parametersSelector);
        EXPECT_TRUE(contains(world.trace(), "KA-Selector - 2\n"));
    }
}

TEST_F(Klhost, ADamagedSessionFileGivesDefaultsAndSaysSo) {
    world.registerEditor();
    writeImage(file("in.png"), 4, 4, 1);
    Params kept = initialParams();
    kept[kl::KL_MRA] = 0.5;
    kept[kl::KL_MRD] = 1e30;
    // The session bytes are "KLHS" followed by blocks, each a 4-byte length and its data.
    std::string bytes = "KLHS";
    auto block = [&](const void* data, std::uint32_t n) {
        // The length is written low byte first: 80 gives the bytes 80, 0, 0, 0.
        for (int shift = 0; shift < 32; shift += 8) bytes += char(n >> shift);
        bytes.append(static_cast<const char*>(data), n);
    };
    // The parameter block: one double for each Params value, in the host's byte order.
    block(kept.data(), sizeof(double) * kept.size());
    // A globals block holding one 4-byte zero.
    const std::uint32_t globals = 0;
    block(&globals, 4);
    std::filesystem::create_directories(world.root() + "/config/korvanemosvel4");
    // Written where klhost is expected to look for its session file under the world's root.
    writeFile(world.root() + "/config/korvanemosvel4/klhost-session", bytes);

    // --repeat makes klhost use the kept parameters.
    const HostRun r = run({"--repeat", file("in.png"), "-o", file("out.png")});
    ASSERT_EQ(r.exit, 0) << r.err;
    // 1e30 is out of range for Sharp Radius, so that value alone is replaced by the default and
    // reported.
    EXPECT_TRUE(contains(r.err, "the kept value of Sharp Radius (1e+30) is not usable; using the default 0.8"))
        << r.err;
    const std::vector<Fields> runs = world.editorRuns();
    ASSERT_EQ(runs.size(), 1u);
    Params want = kept;
    // The usable kept value MRA=0.5 survives; only MRD falls back to 0.8.
    want[kl::KL_MRD] = 0.8;
    EXPECT_EQ(FilterWorld::params(runs[0]), want);
}

// klhost must refuse an output folder it cannot write to before the editor is started.
TEST_F(Klhost, AnUnwritableOutputFolderIsFoundBeforeProcessing) {
    world.registerEditor();
    writeImage(file("in.png"), 4, 4, 1);
    std::filesystem::create_directories(file("locked"));
    ::chmod(file("locked").c_str(), 0500);
    // Receives how the folder was made unwritable, or why it could not be.
    std::string how;
    const pid_t host = startHostLockedOut({file("in.png"), "-o", file("locked/o.png")}, world.root(),
                                          file("locked"), file("err.txt"), &how);
    // -1 means the run could not be set up at all and fails the test; 0 means this machine offers
    // no way to lock the folder.
    ASSERT_GE(host, 0) << how;
    if (host == 0) GTEST_SKIP() << "no way to make a folder unwritable here: " << how;
    // Printed so the test's output shows which of the three methods was used.
    std::printf("the folder is unwritable by %s\n", how.c_str());
    // Reaped with waitExit, as startHostLockedOut requires after a "run" reply.
    const int exit = waitExit(host);
    ::chmod(file("locked").c_str(), 0700);
    // Standard output and standard error both went to err.txt in this run.
    const std::string err = readFile(file("err.txt"));
    EXPECT_EQ(exit, 2);
    // rfind(..., 0) == 0 is a prefix test. The reason after "(" comes from the system and is left
    // unchecked.
    EXPECT_EQ(err.rfind("klhost: cannot write '" + file("locked/o.png") + "': the folder " + file("locked") +
                            " is not writable (",
                        0),
              0u)
        << err;
    EXPECT_EQ(lines(err).size(), 1u) << err;
    EXPECT_TRUE(world.editorRuns().empty());
    EXPECT_FALSE(exists("locked/o.png"));
}

TEST_F(Klhost, HelpVersionAndAboutAnswerWithoutAnImage) {
    // --help with no image must succeed and mention each option and parameter key.
    const HostRun help = run({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* option : {"--output", "--param", "--dialog", "--repeat", "--plugin", "--force",
                               "--verbose", "--about", "--help", "--version"})
        EXPECT_TRUE(contains(help.out, option)) << option;
    for (const char* key : {"MRA", "MCM", "MSP", "MRD", "MNS", "ACB", "AER", "AEC", "AST", "MAG"})
        EXPECT_TRUE(contains(help.out, key)) << key;
    // The help text lists its exit statuses.
    EXPECT_TRUE(contains(help.out, "Exit status: 0"));

    const HostRun version = run({"--version"});
    EXPECT_EQ(version.exit, 0);
    // The version line must start with the program name and product name, followed by the version.
    EXPECT_EQ(version.out.rfind("klhost (Korvane Mosvel 4) ", 0), 0u) << version.out;

    const HostRun about = run({"--about"});
    EXPECT_EQ(about.exit, 0);
    EXPECT_TRUE(contains(about.out, "Korvane Mosvel 4\n")) << about.out;
}

// One option of --help or of the man page: its long name and its text,
// blanks folded.
using OptionText = std::pair<std::string, std::string>;

// Collapses each run of spaces and newlines into one space and drops blanks at both ends: "  a\n
// b " gives "a b". Tabs are kept as they are.
std::string folded(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ' && ch != '\n')
            out += ch;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The long name after "--" (or roff's "\-\-") up to '=', a blank or the end.
std::string longName(const std::string& text, const std::string& dashes) {
    const auto at = text.find(dashes);
    if (at == std::string::npos) return {};
    const auto start = at + dashes.size();
    return text.substr(start, text.find_first_of("= \"\n", start) - start);
}

// Reads the option list between "Options:" and "Parameters" in --help. Labels take the first 25
// columns, text starts at column 25, and a line starting with 25 spaces continues the option
// before it.
std::vector<OptionText> helpOptions(const std::string& help) {
    std::vector<OptionText> options;
    const auto begin = help.find("Options:\n"), end = help.find("\nParameters");
    // Starts on the line after "Options:".
    std::size_t at = help.find('\n', begin) + 1;
    while (at < end) {
        std::size_t next = help.find('\n', at);
        const std::string line = help.substr(at, next - at);
        at = next + 1;
        if (line.rfind("                         ", 0) == 0) {  // the text goes on
            options.back().second += " " + line;
        } else if (line.size() > 25 && line[24] == ' ') {
            options.push_back({longName(line, "--"), line.substr(25)});
        } else {  // a long label alone on its line
            // A label too long for its column has no text on its line; continuation lines then
            // supply it.
            options.push_back({longName(line, "--"), ""});
        }
    }
    // Folded so that line breaks placed differently in --help and in the man page still compare
    // equal.
    for (OptionText& o : options) o.second = folded(o.second);
    return options;
}

// Reads the man page's OPTIONS section into the same pairs as helpOptions, so the two lists can be
// compared directly.
std::vector<OptionText> manOptions(const std::string& page) {
    std::vector<OptionText> options;
    const auto begin = page.find(".SH OPTIONS\n"), end = page.find(".SH PARAMETERS");
    // The section starts at ".SH OPTIONS" and ends where ".SH PARAMETERS" begins.
    std::string section = page.substr(begin, end - begin);
    // Removes the font escapes and the zero-width escape so that only the visible text remains.
    for (const char* roff : {"\\fB", "\\fI", "\\fR", "\\&"})
        for (std::size_t at; (at = section.find(roff)) != std::string::npos;) section.erase(at, std::strlen(roff));
    // Drops the backslash from each "\-", so "\-\-output" becomes "--output" for longName.
    for (std::size_t at; (at = section.find("\\-")) != std::string::npos;) section.erase(at, 1);
    // Each ".TP" starts an option: the next line is its tag, and its body runs to the next ".TP"
    // or, for the last one, to the end of the section.
    for (std::size_t at = section.find(".TP\n"); at != std::string::npos;) {
        // head skips the 4 characters of ".TP\n"; body starts after the tag line.
        const std::size_t head = at + 4, body = section.find('\n', head) + 1;
        const std::size_t next = section.find(".TP\n", body);
        options.push_back({longName(section.substr(head, body - head), "--"),
                           folded(section.substr(body, next == std::string::npos ? next : next - body))});
        at = next;
    }
    return options;
}

// The man page's options section and --help come from one table: the same
// options in the same order with the same text; every parameter is in both.
TEST_F(Klhost, HelpAndManPageAgree) {
    // The live --help output is compared with the installed man page source.
    const std::string help = run({"--help"}).out;
    const std::string page = readFile(KL_HOST_MANPAGE);
    const std::vector<OptionText> fromHelp = helpOptions(help), fromPage = manOptions(page);
    // At least 20 options, so two empty parses cannot agree by accident.
    ASSERT_GE(fromHelp.size(), 20u);
    EXPECT_EQ(fromHelp, fromPage);
    // Every option must have both a name and some text.
    for (const OptionText& o : fromHelp) EXPECT_FALSE(o.first.empty() || o.second.empty()) << o.first;
    for (const char* key : {"MRA", "MCM", "MSP", "MRD", "MNS", "ACB", "AER", "AEC", "AST", "MAG"})
        EXPECT_TRUE(contains(page, std::string(".B ") + key + "\n")) << key;
}

TEST_F(Klhost, RefusesBadRequestsBeforeAnyWork) {
    world.registerEditor();
    writeImage(file("in.png"), 4, 4, 1);
    // The PNG signature followed by text: it looks like a PNG but cannot be read.
    writeFile(file("corrupt.png"), "\x89PNG\r\n\x1a\n not really");
    writeFile(file("existing.png"), "keep me");
    // Another name for the input, which klhost must recognise as the input itself.
    std::filesystem::create_symlink(file("in.png"), file("link.png"));
    writeFile(file("huge.png"), pngClaiming(37000, 37000));
    const std::string in = file("in.png");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        // Cases marked oneLine must print exactly one line; parameter and usage errors may add
        // more, such as a hint.
        bool oneLine;
    } cases[] = {
        {"a missing input",
         {file("missing.png"), "-o", file("o.png")},
         "klhost: cannot read '" + file("missing.png") + "': ",
         true},
        {"a corrupt input",
         {file("corrupt.png"), "-o", file("o.png")},
         "klhost: cannot read '" + file("corrupt.png") + "': ",
         true},
        {"an existing output", {in, "-o", file("existing.png")}, "exists; use --force", true},
        {"the input as output", {"--force", in, "-o", in}, "never overwrites its input", true},
        {"a link to the input as output",
         {"--force", in, "-o", file("link.png")},
         "never overwrites its input",
         true},
        {"a value out of range",
         {"--param", "MSP=5", in, "-o", file("o.png")},
         "MSP=5 is out of range: Sharpen takes 1 to 4",
         false},
        {"an unknown parameter",
         {"--param", "XYZ=1", in, "-o", file("o.png")},
         "unknown parameter 'XYZ'",
         false},
        {"a value that is no number",
         {"--param", "MSP=1.5x", in, "-o", file("o.png")},
         "must be a number",
         false},
        {"an output format without a writer", {in, "-o", file("o.bmp")}, "must end in", true},
        {"an output in a missing folder",
         {in, "-o", file("nowhere/o.png")},
         "does not exist",
         true},
        {"an image too large for the filter, from its header",
         {file("huge.png"), "-o", file("o.png")},
         "klhost: cannot filter '" + file("huge.png") +
             "': the image is too large for the editor: 37000 x 37000 pixels need",
         true},
        {"no output", {in}, "no output file", false},
        {"an unknown option", {"--frobnicate", in, "-o", file("o.png")}, "unknown option", false},
    };
    // Kept to show that no refused run alters the input.
    const std::string inBefore = readFile(in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = run(c.args);
        // Every refusal exits with status 2.
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        if (c.oneLine) {
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        }
        // After every refusal: no output, the existing file untouched, the input unchanged and no
        // editor started.
        EXPECT_FALSE(exists("o.png"));
        EXPECT_FALSE(exists("o.bmp"));
        EXPECT_EQ(readFile(file("existing.png")), "keep me");
        EXPECT_EQ(readFile(in), inBefore);
        EXPECT_TRUE(world.editorRuns().empty());
    }

    // With --force an existing output is replaced.
    const HostRun forced = run({"--no-auto", "--force", in, "-o", file("existing.png")});
    EXPECT_EQ(forced.exit, 0) << forced.err;
    EXPECT_TRUE(isInvertedPattern(file("existing.png"), 1));
}

// Without Reduce Artifacts the strength comes from the input's JPEG
// quality; given values win, and --no-auto, -q and a given Reduce Artifacts
// behave as told. An image with nothing to clean is written unchanged
// without starting the editor.
TEST_F(Klhost, AutomaticStrength) {
    // Both JPEGs are 40 x 24 and are written by writeJpeg at quality 20 and at quality 90.
    world.registerEditor();
    writeJpeg(file("q20.jpg"), 40, 24, 20);
    writeJpeg(file("q90.jpg"), 40, 24, 90);
    writeImage(file("pattern.png"), 16, 16, 1);
    Params automatic = initialParams();
    // The expected automatic strength for the quality-20 file, matching the message in `chosen`.
    automatic[kl::KL_MRA] = 0.83;
    automatic[kl::KL_MCM] = 2;  // the file's 4:2:0 at a low quality
    // The high-fidelity method (the default) leaves Luma Noise off; the
    // standard one takes its automatic value.
    Params standard = automatic;
    // Only the standard method adds the automatic Luma Noise of 0.25.
    standard[kl::KL_MNS] = 0.25;
    Params sharper = automatic;
    sharper[kl::KL_MSP] = 2;
    Params given = initialParams();
    given[kl::KL_MRA] = 0.5;
    // Printed only when klhost itself chose Reduce Artifacts and -q was not given.
    const std::string chosen = "klhost: estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83\n";
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string err;
        Params received;
    } runs[] = {
        {"automatic", {}, chosen, automatic},
        {"automatic, standard method", {"--method", "standard"}, chosen, standard},
        {"a given value wins", {"-p", "Sharpen=2"}, chosen, sharper},
        {"quiet", {"-q"}, "", automatic},
        {"Reduce Artifacts given", {"-p", "MRA=0.5"}, "", given},
        {"no automatic strength", {"--no-auto"}, "", initialParams()},
    };
    // An unknown method is refused with exit 2 before any filtering.
    const HostRun badMethod = run({"--method", "fast", file("q20.jpg"), "-o", file("out.png")});
    EXPECT_EQ(badMethod.exit, 2);
    EXPECT_TRUE(contains(badMethod.err, "--method takes standard, fidelity or best, not 'fast'")) << badMethod.err;
    for (const auto& c : runs) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        std::vector<std::string> args = c.options;
        // --force because out.png remains from the run before.
        args.insert(args.end(), {"--force", file("q20.jpg"), "-o", file("out.png")});
        const HostRun r = run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        // Compared exactly: standard error holds nothing but the choice message, or nothing at
        // all.
        EXPECT_EQ(r.err, c.err);
        const std::vector<Fields> editor = world.editorRuns();
        ASSERT_EQ(editor.size(), 1u);
        EXPECT_EQ(FilterWorld::params(editor[0]), c.received);
    }

    // The high-fidelity method cleans a quality-90 JPEG too, gently.
    std::filesystem::remove(world.logPath());
    const HostRun high = run({"--force", file("q90.jpg"), "-o", file("out.png")});
    ASSERT_EQ(high.exit, 0) << high.err;
    // With the default high-fidelity method, quality 90 still gets a strength, 0.45.
    EXPECT_EQ(high.err, "klhost: estimated JPEG quality 90 (from the file's tables): Reduce Artifacts 0.45\n");
    ASSERT_EQ(world.editorRuns().size(), 1u);

    const struct {
        const char* input;
        const char* method;
        std::string err;
    } unchanged[] = {
        {"q90.jpg", "standard", "klhost: no JPEG artifacts found (estimated quality 90): written unchanged\n"},
        {"pattern.png", "fidelity", "klhost: no JPEG artifacts found (no JPEG block grid): written unchanged\n"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.input);
        std::filesystem::remove(world.logPath());
        const HostRun r = run({"--method", c.method, "--force", file(c.input), "-o", file("out.png")});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        // Written unchanged without starting the editor.
        EXPECT_TRUE(world.editorRuns().empty());
        const LoadedImage in(file(c.input)), out(file("out.png"));
        ASSERT_EQ(out.r.width, in.r.width);
        for (int y = 0; y < in.r.height; ++y)
            EXPECT_EQ(std::memcmp(in.r.pixels8 + std::size_t(y) * in.r.rowBytes,
                                  out.r.pixels8 + std::size_t(y) * out.r.rowBytes, std::size_t(in.r.width) * 3),
                      0);
    }
}

// A shared photograph as an 8- or 16-bit file of the given name.
void writePhoto(const std::string& photo, const std::string& path, int bits) {
    // KL_TESTDATA is the build's folder of shared test photographs.
    LoadedImage in(std::string(KL_TESTDATA) + "/" + photo);
    if (bits == 8) {
        char error[KL_IMAGEIO_ERROR_TEXT_SIZE];
        // At 8 bits the loaded record is saved as it is, in the format of path's extension.
        if (klImageSave(path.c_str(), &in.r, error) != 0) throw std::runtime_error(error);
        return;
    }
    // 16-bit rows are 6 bytes a pixel, with no padding.
    const std::int32_t rowBytes = in.r.width * 6;
    std::vector<std::uint16_t> wide(std::size_t(rowBytes / 2) * in.r.height);
    for (int y = 0; y < in.r.height; ++y)
        for (int i = 0; i < in.r.width * 3; ++i)
            wide[std::size_t(y) * in.r.width * 3 + i] =
                std::uint16_t((in.r.pixels8[std::size_t(y) * in.r.rowBytes + i] * 32768u + 127) / 255);
    ImageFileRecord r{};
    r.pixels16 = wide.data();
    r.rowBytes = rowBytes;
    r.width = in.r.width;
    r.height = in.r.height;
    r.bitsPerChannel = 16;
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE];
    if (klImageSave(path.c_str(), &r, error) != 0) throw std::runtime_error(error);
}

// Several inputs to a folder, two at a time: each good file is written as
// its single run writes it, the corrupt one is reported and fails the batch,
// and a second pass with --skip-existing leaves the written ones alone.
TEST_F(Klhost, BatchWritesWhatSingleRunsWriteAndGoesOnPastAFailure) {
    // Four readable inputs in three formats and at two depths, plus one broken file.
    world.registerEditor();
    std::filesystem::create_directories(file("in"));
    writePhoto("kodim03.png", file("in/caps.png"), 8);
    writePhoto("kodim05.png", file("in/bikes.tif"), 16);
    writePhoto("kodim15.png", file("in/face.jpg"), 8);
    writePhoto("kodim23.png", file("in/parrots.tif"), 8);
    writeFile(file("in/broken.png"), "\x89PNG\r\n\x1a\n not really");
    const std::vector<std::string> good{"caps.png", "bikes.tif", "face.jpg", "parrots.tif"};
    // -q and a given MRA keep automatic strength and its message out, so the single and batch runs
    // get the same parameters.
    const std::vector<std::string> options{"-q", "-p", "MRA=0.5"};

    std::filesystem::create_directories(file("single"));
    // Reference outputs, one single run per file, which the batch results must match byte for
    // byte.
    for (const std::string& name : good) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {file("in/" + name), "-o", file("single/" + name)});
        const HostRun r = run(args);
        ASSERT_EQ(r.exit, 0) << name << ": " << r.err;
    }

    std::filesystem::remove(world.logPath());
    // Two jobs at a time. --suffix adds "-clean" before each output's extension.
    std::vector<std::string> args{"-j", "2", "-p", "MRA=0.5", "--suffix", "-clean"};
    for (const char* name : {"caps.png", "broken.png", "bikes.tif", "face.jpg", "parrots.tif"})
        args.push_back(file("in/" + std::string(name)));
    // -O names an output folder that does not exist yet.
    args.insert(args.end(), {"-O", file("out/new")});
    const HostRun batch = run(args);
    EXPECT_EQ(batch.exit, 2) << batch.err;
    EXPECT_TRUE(contains(batch.err, "klhost: cannot read '" + file("in/broken.png") + "': ")) << batch.err;
    // The broken file fails, the other four are done, and the batch still ends with exit 2.
    EXPECT_TRUE(contains(batch.err, "klhost: 4 done, 1 failed, 0 skipped in ")) << batch.err;
    for (const std::string& name : good) {
        // Everything from the first dot on, so "caps.png" becomes "out/new/caps-clean.png".
        const std::string dot = name.substr(name.find('.'));
        const std::string out = "out/new/" + name.substr(0, name.find('.')) + "-clean" + dot;
        EXPECT_EQ(readFile(file(out)), readFile(file("single/" + name))) << out;
    }
    EXPECT_FALSE(exists("out/new/broken-clean.png"));
    const std::vector<Fields> editor = world.editorRuns();
    ASSERT_EQ(editor.size(), 4u);
    // Without --threads, the editor in each batch run reports one thread.
    for (const Fields& f : editor) EXPECT_EQ(f.at("threads"), "1");

    // Resumed: only the file that failed is tried again.
    std::filesystem::remove(world.logPath());
    // The time of one written output, to prove the resumed pass leaves it alone.
    const auto before = std::filesystem::last_write_time(file("out/new/caps-clean.png"));
    // With --skip-existing, the four existing outputs are skipped and only broken.png is tried,
    // failing again.
    args.insert(args.begin(), "--skip-existing");
    const HostRun resumed = run(args);
    EXPECT_EQ(resumed.exit, 2) << resumed.err;
    EXPECT_TRUE(contains(resumed.err, "klhost: 0 done, 1 failed, 4 skipped in ")) << resumed.err;
    EXPECT_TRUE(world.editorRuns().empty());
    EXPECT_EQ(std::filesystem::last_write_time(file("out/new/caps-clean.png")), before);

    // Without the broken file every run succeeds.
    const HostRun clean = run({"-q", "--threads", "2", "-p", "MRA=0.5", file("in/caps.png"),
                               file("in/face.jpg"), "-O", file("out/two"), "--format", "png"});
    EXPECT_EQ(clean.exit, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_TRUE(exists("out/two/caps.png"));
    EXPECT_TRUE(exists("out/two/face.png"));
    for (const Fields& f : world.editorRuns()) EXPECT_EQ(f.at("threads"), "2");
}

// An interrupt stops a batch: the runs in progress are cancelled and stop
// their editors (a signal sent to klhost alone is passed on to them; Ctrl-C
// on a terminal reaches them too), the files not yet started are left out,
// nothing is written and the batch ends with "(cancelled)" and exit 1.
TEST_F(Klhost, AnInterruptedBatchCancelsItsRunsAndSaysSo) {
    // "hang" editors stay running until stopped, so the interrupt lands while both runs are in
    // progress.
    world.registerEditor();
    world.setMode("hang");
    const std::string fifo = file("ready");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    world.setReadyFifo(fifo);
    for (const char* name : {"a.png", "b.png", "c.png"}) writeImage(file(name), 4, 4, 1);
    const struct {
        const char* name;
        int signal;
        // true signals the whole process group, as a terminal does; false signals klhost's pid
        // alone.
        bool toGroup;  // the whole job, as a terminal's Ctrl-C
    } cases[] = {
        {"SIGINT to klhost alone", SIGINT, false},
        {"SIGTERM to klhost alone", SIGTERM, false},
        {"Ctrl-C: SIGINT to klhost and its runs", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        std::filesystem::remove_all(file("out"));
        // Opened afresh for each case and before klhost starts, so the editors' opens for writing
        // find a reader.
        const int ready = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ready, 0);
        // Three inputs with -j 2: two editors start and hang while c.png waits. ownGroup puts
        // klhost in its own group so -host reaches only it and its runs.
        const pid_t host = startHost({"-j", "2", "--no-auto", file("a.png"), file("b.png"), file("c.png"), "-O",
                                      file("out")},
                                     world.root(), file("out.txt"), file("err.txt"), "/dev/null", true);
        ASSERT_GT(host, 0);
        // Waits until both running editors have written their pids.
        const std::vector<pid_t> editors = readyEditors(ready, 2, std::chrono::seconds(30));
        ::close(ready);
        ASSERT_EQ(editors.size(), 2u) << "the editors never got ready";

        // A negative pid sends the signal to the process group whose id is klhost's pid.
        ASSERT_EQ(::kill(c.toGroup ? -host : host, c.signal), 0);
        const int exit = waitExitWithin(host, std::chrono::seconds(30));
        // If klhost did not end, everything it started is killed so that later cases and tests do
        // not inherit stray processes.
        if (exit < 0) {  // the runs were left waiting: end them all
            ::kill(-host, SIGKILL);
            for (pid_t e : editors) ::kill(e, SIGKILL);
            waitExit(host);
        }
        EXPECT_EQ(exit, 1);
        const std::string err = readFile(file("err.txt"));
        for (const char* name : {"a.png", "b.png"})
            EXPECT_TRUE(contains(err, "klhost: cancelled; '" + file("out/") + name + "' was not written\n")) << err;
        // All three inputs count as skipped, and the summary says the batch was cancelled.
        EXPECT_TRUE(contains(err, "klhost: 0 done, 0 failed, 3 skipped (cancelled) in ")) << err;
        EXPECT_EQ(world.editorRuns().size(), 2u);  // c.png never started
        // gone() needs the editors reaped, so klhost must have waited for both before exiting.
        for (pid_t e : editors) EXPECT_TRUE(gone(e)) << "editor " << e;
        std::vector<std::string> left;
        // Lists whatever was left in the output folder, which must be nothing.
        for (const auto& e : std::filesystem::directory_iterator(file("out"))) left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Bad -j and --threads values are refused before any work, with the rule.
TEST_F(Klhost, BadBatchOptionsAreRefused) {
    world.registerEditor();
    writeImage(file("a.png"), 4, 4, 1);
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-j", "0"}, "--jobs takes a whole number from 1 to 1024, not '0'"},
        {{"-j", "-2"}, "--jobs takes a whole number from 1 to 1024, not '-2'"},
        {{"--jobs", "1025"}, "--jobs takes a whole number from 1 to 1024, not '1025'"},
        {{"--jobs=2.5"}, "--jobs takes a whole number from 1 to 1024, not '2.5'"},
        {{"-j", "two"}, "--jobs takes a whole number from 1 to 1024, not 'two'"},
        {{"-j", "2x"}, "--jobs takes a whole number from 1 to 1024, not '2x'"},
        {{"-j", ""}, "--jobs takes a whole number from 1 to 1024, not ''"},
        {{"-j", "99999999999999999999"}, "--jobs takes a whole number from 1 to 1024, not '99999999999999999999'"},
        {{"--threads", "0"}, "--threads takes a whole number from 1 to 1024, not '0'"},
        {{"--threads=-1"}, "--threads takes a whole number from 1 to 1024, not '-1'"},
        {{"--threads", "1e3"}, "--threads takes a whole number from 1 to 1024, not '1e3'"},
    };
    // Each bad value must give the rule on one line plus the help hint, and no output folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::filesystem::remove_all(file("out"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {file("a.png"), "-O", file("out")});
        const HostRun r = run(args);
        EXPECT_EQ(r.exit, 2);
        // Standard error is compared exactly: the message and then the hint to run --help.
        EXPECT_EQ(r.err, "klhost: " + c.message + "\nTry 'klhost --help' for more information.\n");
        EXPECT_FALSE(exists("out"));
        EXPECT_TRUE(world.editorRuns().empty());
    }
    // A value missing at the end of the line.
    const HostRun missing = run({file("a.png"), "-O", file("out"), "-j"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_TRUE(contains(missing.err, "klhost: option '-j' needs a value\n")) << missing.err;
    // The ends of the range are taken.
    for (const char* n : {"1", "1024"}) {
        const HostRun r = run({"-q", "--no-auto", "-j", n, "--threads", n, "--force", file("a.png"), "-O", file("out")});
        EXPECT_EQ(r.exit, 0) << n << ": " << r.err;
    }
}

// Two inputs that would be written to one output: the first is written,
// the other refused and counted as failed; an output that would be its own
// input is refused too.
TEST_F(Klhost, InputsThatWouldShareAnOutputAreRefused) {
    world.registerEditor();
    std::filesystem::create_directories(file("x"));
    std::filesystem::create_directories(file("y"));
    writeImage(file("x/a.png"), 4, 4, 1);
    writeImage(file("y/a.png"), 6, 2, 1);
    writeImage(file("x/a.tif"), 4, 4, 1);
    writeImage(file("x/stdin.png"), 4, 4, 1);
    // The middle of the refusal message, between the refused input and the shared output.
    const std::string twice = "': another input is already written to '";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        // refused[0] is the input as klhost names it and refused[1] is its output; done counts the
        // inputs written.
        std::vector<std::string> refused;  // the input as named, then its output
        int done;
    } cases[] = {
        {"one name in two folders",
         {file("x/a.png"), file("y/a.png"), "-O", file("out")}, "/dev/null",
         {file("y/a.png"), file("out/a.png")}, 1},
        {"one file twice", {file("x/a.png"), file("x/a.png"), "-O", file("out")}, "/dev/null",
         {file("x/a.png"), file("out/a.png")}, 1},
        {"two formats made one",
         {"--format", "png", file("x/a.png"), file("x/a.tif"), "-O", file("out")}, "/dev/null",
         {file("x/a.tif"), file("out/a.png")}, 1},
        {"a file and the folder it is in",
         {file("x/a.png"), file("x"), "-O", file("out")}, "/dev/null",
         {file("x/a.png"), file("out/a.png")}, 3},
        {"standard input and a file of its name",
         {"--format", "png", "-", file("x/stdin.png"), "-O", file("out")}, file("x/a.png"),
         {file("x/stdin.png"), file("out/stdin.png")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file("out"));
        std::filesystem::remove(world.logPath());
        std::vector<std::string> args{"-q", "--no-auto"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun r = run(args, c.stdinPath);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(contains(r.err, "klhost: '" + c.refused[0] + twice + c.refused[1] + "'\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "klhost: " + std::to_string(c.done) + " done, 1 failed, 0 skipped in "))
            << r.err;
        EXPECT_EQ(int(world.editorRuns().size()), c.done);
        // The shared output does exist, written for the first input. The path is made relative by
        // removing the root and its '/'.
        EXPECT_TRUE(exists(c.refused[1].substr(world.root().size() + 1)));
    }

    // Into the input's own folder under the input's name.
    const std::string before = readFile(file("x/a.png"));
    // The output folder is the input's own folder, so the output would replace the input; even
    // --force does not allow that.
    const HostRun own = run({"-q", "--no-auto", "--force", file("x/a.png"), "-O", file("x")});
    EXPECT_EQ(own.exit, 2);
    EXPECT_TRUE(contains(own.err, "klhost never overwrites its input")) << own.err;
    EXPECT_EQ(readFile(file("x/a.png")), before);
}

// Folders are walked for image files, hidden ones left out; -R goes into
// subfolders and mirrors them below the output folder.
TEST_F(Klhost, FoldersAsInputs) {
    // Hidden files and folders are left out, and notes.txt is ignored as not an image.
    world.registerEditor();
    std::filesystem::create_directories(file("photos/trip"));
    std::filesystem::create_directories(file("photos/.cache"));
    writeImage(file("photos/a.png"), 8, 8, 1);
    // A 16-bit TIFF with an upper-case extension, kept as it is unless --format renames it.
    writeImage(file("photos/B.TIF"), 8, 8, 2);
    writeImage(file("photos/.hidden.png"), 8, 8, 1);
    writeImage(file("photos/.cache/c.png"), 8, 8, 1);
    writeImage(file("photos/trip/d.jpg"), 8, 8, 1);
    writeFile(file("photos/notes.txt"), "not an image");
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> written;
    } cases[] = {
        {"one level", {}, {"a.png", "B.TIF"}},
        {"recursive", {"-R"}, {"B.TIF", "a.png", "trip/d.jpg"}},
        {"recursive, as TIFF", {"--recursive", "--format", "tiff"}, {"B.tif", "a.tif", "trip/d.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file("out"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "--no-auto", file("photos"), "-O", file("out")});
        const HostRun r = run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> written;
        // Collects the regular files written, relative to out, so the names include subfolders.
        for (const auto& e : std::filesystem::recursive_directory_iterator(file("out")))
            if (e.is_regular_file())
                written.push_back(std::filesystem::relative(e.path(), file("out")).string());
        // Both lists are sorted, since directory order is unspecified.
        std::sort(written.begin(), written.end());
        std::vector<std::string> want = c.written;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(written, want);
    }
    // B.tif from the last case came from the 16-bit input and must still be the inverted 16-bit
    // pattern.
    EXPECT_TRUE(isInvertedPattern(file("out/B.tif"), 2));

    // Standard error is no terminal: progress only when asked, a line a file.
    const HostRun progress = run({"--progress", "--no-auto", "--force", file("photos"), "-O", file("out")});
    EXPECT_EQ(progress.exit, 0) << progress.err;
    EXPECT_EQ(lines(progress.err).size(), 3u) << progress.err;
    EXPECT_TRUE(contains(progress.err, "klhost: 1/2 " + file("photos/"))) << progress.err;
    EXPECT_TRUE(contains(progress.err, "klhost: 2/2 " + file("photos/"))) << progress.err;
    EXPECT_TRUE(contains(progress.err, "klhost: 2 done, 0 failed, 0 skipped in ")) << progress.err;
    // -q silences even the requested progress.
    const HostRun quiet = run({"-q", "--progress", "--no-auto", "--force", file("photos"), "-O", file("out")});
    EXPECT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// "-" reads the image from standard input and -o - writes it to standard
// output, in the format --format names; the result is the file run's.
TEST_F(Klhost, StandardInputAndOutput) {
    world.registerEditor();
    writeImage(file("in.png"), 16, 8, 1);
    // The file run gives the reference bytes for the piped runs.
    const HostRun byFile = run({"--no-auto", file("in.png"), "-o", file("file.png")});
    ASSERT_EQ(byFile.exit, 0) << byFile.err;

    // The image comes from standard input and goes to standard output; --format is needed because
    // "-" has no extension.
    const HostRun piped = run({"--no-auto", "-", "-o", "-", "--format", "png"}, file("in.png"));
    EXPECT_EQ(piped.exit, 0) << piped.err;
    EXPECT_EQ(piped.out, readFile(file("file.png")));

    const HostRun toFile = run({"--no-auto", "-", "-o", file("fromstdin.png")}, file("in.png"));
    EXPECT_EQ(toFile.exit, 0) << toFile.err;
    EXPECT_EQ(readFile(file("fromstdin.png")), readFile(file("file.png")));

    // Without --format, "-o -" has no output format and is refused, with nothing written to
    // standard output.
    const HostRun noFormat = run({"--no-auto", "-", "-o", "-"}, file("in.png"));
    EXPECT_EQ(noFormat.exit, 2);
    EXPECT_TRUE(contains(noFormat.err, "needs --format")) << noFormat.err;
    EXPECT_EQ(noFormat.out, "");

    writeFile(file("junk.txt"), "no image");
    // A non-image on standard input fails with exit 2 and produces no output.
    const HostRun garbage = run({"--no-auto", "-", "-o", "-", "--format", "png"}, file("junk.txt"));
    EXPECT_EQ(garbage.exit, 2);
    EXPECT_EQ(garbage.out, "");
}

// A JPEG file's component count, luma sampling factors and luma table.
struct JpegLayout {
    // Left at zero with an empty table when the file cannot be opened.
    int components = 0, lumaX = 0, lumaY = 0;
    std::vector<unsigned> luma;
};

JpegLayout jpegLayout(const std::string& path) {
    JpegLayout layout;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return layout;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    // Reading the header is enough for the component count, sampling factors and quantisation
    // tables.
    jpeg_read_header(&c, TRUE);
    layout.components = c.num_components;
    layout.lumaX = c.comp_info[0].h_samp_factor;
    layout.lumaY = c.comp_info[0].v_samp_factor;
    // The table used by the first component, the luma channel.
    const JQUANT_TBL* t = c.quant_tbl_ptrs[c.comp_info[0].quant_tbl_no];
    layout.luma.assign(t->quantval, t->quantval + 64);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return layout;
}

// The luma table libjpeg builds for a quality, with no file involved. A file whose luma table
// matches was encoded at that quality.
std::vector<unsigned> lumaTable(int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // The colour space is set before jpeg_set_defaults, as libjpeg requires.
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<unsigned> luma(c.quant_tbl_ptrs[0]->quantval, c.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_compress(&c);
    return luma;
}

// The JPEG settings reach the output file, and a grey photo comes back as a
// grey JPEG.
TEST_F(Klhost, JpegOutputSettingsAndGrey) {
    world.registerEditor();
    writePhoto("kodim23.png", file("parrots.png"), 8);
    const HostRun plain = run({"-q", "--no-auto", file("parrots.png"), "-o", file("plain.jpg")});
    ASSERT_EQ(plain.exit, 0) << plain.err;
    // Quality 80 and 4:2:0 sampling are given; the plain run uses klhost's defaults.
    const HostRun small = run({"-q", "--no-auto", "--jpeg-quality", "80", "--jpeg-sampling", "420",
                               file("parrots.png"), "-o", file("small.jpg")});
    ASSERT_EQ(small.exit, 0) << small.err;
    const JpegLayout p = jpegLayout(file("plain.jpg")), s = jpegLayout(file("small.jpg"));
    EXPECT_EQ(p.components, 3);
    // lumaX*10+lumaY packs the luma sampling factors: 1x1 gives 11 (no chroma subsampling) and 2x2
    // gives 22 (4:2:0).
    EXPECT_EQ(p.lumaX * 10 + p.lumaY, 11);
    // Without --jpeg-quality the output's luma table matches quality 95.
    EXPECT_EQ(p.luma, lumaTable(95));
    EXPECT_EQ(s.components, 3);
    EXPECT_EQ(s.lumaX * 10 + s.lumaY, 22);
    EXPECT_EQ(s.luma, lumaTable(80));
    // The lower quality and the subsampling must make the file smaller.
    EXPECT_LT(readFile(file("small.jpg")).size(), readFile(file("plain.jpg")).size());

    // Grey pixels in RGB rows: the pattern with all three channels alike.
    const int width = 32, height = 16;
    // All three channels get the same value at each pixel, so the image is grey. x*8+y past 255
    // wraps in uint8_t, and the channels still stay equal.
    std::vector<std::uint8_t> grey(std::size_t(width) * 3 * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) grey[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t(x * 8 + y);
    ImageFileRecord r{};
    r.pixels8 = grey.data();
    // Unpadded rows: exactly three bytes a pixel.
    r.rowBytes = width * 3;
    r.width = width;
    r.height = height;
    r.bitsPerChannel = 8;
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE];
    ASSERT_EQ(klImageSave(file("grey.png").c_str(), &r, error), 0) << error;
    const HostRun g = run({"-q", "--no-auto", file("grey.png"), "-o", file("grey.jpg")});
    ASSERT_EQ(g.exit, 0) << g.err;
    // A grey input must come out as a one-component JPEG.
    EXPECT_EQ(jpegLayout(file("grey.jpg")).components, 1);

    // Quality 0, a value with '%', and an unknown sampling are each refused, naming the option,
    // before anything is written.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--jpeg-quality", "0"},
                                                                 {"--jpeg-quality", "80%"},
                                                                 {"--jpeg-sampling", "411"}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {file("grey.png"), "-o", file("bad.jpg")});
        const HostRun r2 = run(args);
        EXPECT_EQ(r2.exit, 2);
        EXPECT_TRUE(contains(r2.err, bad[0])) << r2.err;
        EXPECT_FALSE(exists("bad.jpg"));
    }
}

// --png-level and --tiff-compression reach the output file, whose pixels
// stay what the editor returned; values out of range are refused.
TEST_F(Klhost, PngLevelAndTiffCompression) {
    world.registerEditor();
    const int width = 64, height = 40;
    writeImage(file("in.png"), width, height, 1);
    for (const char* level : {"0", "9"}) {
        SCOPED_TRACE(level);
        const std::string out = std::string("level") + level + ".png";
        // Both levels must still give the inverted pattern.
        const HostRun r = run({"-q", "--no-auto", "--png-level", level, file("in.png"), "-o", file(out)});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(isInvertedPattern(file(out), 1));
    }
    // Level 0 stores the rows (and their filter bytes) as they are.
    EXPECT_GT(readFile(file("level0.png")).size(), std::size_t(width * 3 + 1) * height);
    EXPECT_LT(readFile(file("level9.png")).size(), readFile(file("level0.png")).size());

    const struct {
        const char* option;
        // The TIFF compression tag expected in the output. The nullptr case checks the default,
        // deflate.
        uint16_t tag;
    } tiffCases[] = {{nullptr, COMPRESSION_ADOBE_DEFLATE},
                     {"none", COMPRESSION_NONE},
                     {"LZW", COMPRESSION_LZW},
                     {"deflate", COMPRESSION_ADOBE_DEFLATE}};
    for (const auto& c : tiffCases) {
        SCOPED_TRACE(c.option ? c.option : "default");
        std::vector<std::string> args{"-q", "--no-auto", "--force", file("in.png"), "-o", file("out.tif")};
        // The option is put before the rest of the arguments.
        if (c.option) args.insert(args.begin(), {"--tiff-compression", c.option});
        const HostRun r = run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(isInvertedPattern(file("out.tif"), 1));
        TIFF* tif = TIFFOpen(file("out.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t compression = 0;
        // Reads the Compression tag of the first directory.
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
        EXPECT_EQ(compression, c.tag);
    }

    // Levels outside 0..9, a word for a level, and an unknown compression are each refused, naming
    // the option.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--png-level", "10"},
                                                                 {"--png-level", "-1"},
                                                                 {"--png-level", "best"},
                                                                 {"--tiff-compression", "zip"}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {file("in.png"), "-o", file("bad.png")});
        const HostRun r = run(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(contains(r.err, bad[0])) << r.err;
        EXPECT_FALSE(exists("bad.png"));
    }
}

// What a photographer keeps in a file: the tags come through a run into
// every format, --strip leaves only the profile, --preserve keeps the
// modification time, and an alpha channel a JPEG cannot hold is named.
TEST_F(Klhost, MetadataAlphaAndTimes) {
    world.registerEditor();
    // A JPEG with an sRGB profile; its extension decides the format klImageSave writes.
    writeImage(file("in.jpg"), 24, 16, 1, testProfile(true));
    {
        // Scoped so the metadata is written and the file closed before any run.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file("in.jpg"));
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
        exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
        exif["Exif.Image.ResolutionUnit"] = std::uint16_t(2);
        image->setExifData(exif);
        Exiv2::XmpData xmp;
        xmp["Xmp.photoshop.City"] = "Lyon";
        image->setXmpData(xmp);
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Caption"] = "Harbour";
        image->setIptcData(iptc);
        image->setComment("From a print");
        image->writeMetadata();
    }
    // The same fixed time for access and modification; --preserve must carry it to each output.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("in.jpg").c_str(), old, 0), 0);
    for (const char* ext : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(ext);
        // Each output format is tried without --strip and with it.
        for (const bool strip : {false, true}) {
            const std::string out = file(std::string(strip ? "stripped." : "out.") + ext);
            std::vector<std::string> args{"-q", "--no-auto", "--preserve", file("in.jpg"), "-o", out};
            if (strip) args.insert(args.begin(), "--strip");
            const HostRun r = run(args);
            ASSERT_EQ(r.exit, 0) << r.err;
            Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(out);
            image->readMetadata();
            const Exiv2::ExifData& exif = image->exifData();
            const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            const auto dpi = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
            const auto city = image->xmpData().findKey(Exiv2::XmpKey("Xmp.photoshop.City"));
            const auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
            if (!strip) {
                ASSERT_NE(orientation, exif.end());
                EXPECT_EQ(orientation->toLong(), 6);
                ASSERT_NE(dpi, exif.end());
                EXPECT_EQ(dpi->toFloat(), 300.0f);
                ASSERT_NE(city, image->xmpData().end());
                EXPECT_EQ(city->toString(), "Lyon");
                ASSERT_NE(caption, image->iptcData().end());
                EXPECT_EQ(caption->toString(), "Harbour");
            } else {
                // After --strip the orientation is either absent or the normal value 1.
                EXPECT_TRUE(orientation == exif.end() || orientation->toLong() == 1);
                EXPECT_EQ(city, image->xmpData().end());
                EXPECT_EQ(caption, image->iptcData().end());
            }
            const LoadedImage back(out);
            // The ICC profile survives even --strip.
            EXPECT_EQ(back.profile(), LoadedImage(file("in.jpg")).profile());
            // --preserve gives the output the input's modification time in every case.
            EXPECT_EQ(std::filesystem::last_write_time(out), std::filesystem::last_write_time(file("in.jpg")));
        }
    }

    // An RGBA PNG: the alpha stays in a PNG; a JPEG output is warned about.
    std::vector<std::uint8_t> rgba;
    {
        const std::string path = file("alpha.png");
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        // 8 x 4 pixels, 8-bit RGBA, not interlaced.
        png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < 4; ++y) {
            std::uint8_t row[32];
            // Distinct byte values that wrap in uint8_t. Every fourth one is an alpha value,
            // compared after the run.
            for (int i = 0; i < 32; ++i) row[i] = std::uint8_t(i * 7 + y * 31);
            // The rows written are kept for comparison with the output.
            rgba.insert(rgba.end(), row, row + 32);
            png_write_row(png, row);
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    const HostRun keep = run({"--no-auto", file("alpha.png"), "-o", file("alpha-out.png")});
    ASSERT_EQ(keep.exit, 0) << keep.err;
    EXPECT_EQ(keep.err, "");
    {
        FILE* f = std::fopen(file("alpha-out.png").c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        // PNG_TRANSFORM_IDENTITY leaves the channels as stored, so four channels means the alpha
        // was kept.
        ASSERT_EQ(png_get_channels(png, info), 4);
        png_bytepp rows = png_get_rows(png, info);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Alpha comes through untouched while the colour is inverted: red must be 255
                // minus the input's red.
                EXPECT_EQ(rows[y][x * 4 + 3], rgba[std::size_t(y) * 32 + x * 4 + 3]);
                EXPECT_EQ(rows[y][x * 4], 255 - rgba[std::size_t(y) * 32 + x * 4]);  // inverted by the editor
            }
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
    }
    // A JPEG output is still written, with exit 0, but with a single warning line about the
    // dropped alpha.
    const HostRun warned = run({"--no-auto", file("alpha.png"), "-o", file("alpha-out.jpg")});
    ASSERT_EQ(warned.exit, 0) << warned.err;
    EXPECT_EQ(warned.err, "klhost: warning: " + file("alpha.png") +
                              " has an alpha channel (transparency), which a JPEG cannot hold; it is left out\n");
}

}  // namespace
