/*
 * Builds and checks the run suffix added to shared-memory object names, and removes the objects of
 * runs whose process has gone. A suffix has the form _UID_PID_COUNTER, from the user id, the
 * process id and a per-process counter. klParseRunSuffix accepts only that form, and both the
 * environment reader and the cleanup check a suffix with it before use. klRemoveDeadRunObjects
 * scans /dev/shm for objects named after one of the three segment bases, with or without the Info
 * tail, and unlinks those of the current user whose process no longer exists. klCreateFailureCause
 * turns a failed create into a message naming what is in the way.
 */
#include "klrunnames.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "klipc.h"
#include "klipcparams.h"

namespace kl {

namespace {

constexpr char kShmFolder[] = "/dev/shm/";
constexpr const char* kBases[] = {kParamSegmentName, kRgbSegmentName, kIccSegmentName};
constexpr char kInfoTail[] = "Info";

// Digits only, no sign, no leading zero beyond "0", and it fits.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
    // Leading zeros are refused so a number has one spelling ("007" fails, "0" passes). The test v
    // > (max - digit) / 10 ensures v * 10 + digit stays within max before it is computed.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Signal 0 only checks; EPERM means the process exists under another user, so only ESRCH counts as
// gone.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::string klNewRunSuffix() {
    // Several runs of one host process (repeats, a batch) each get their own.
    static std::atomic<std::uint64_t> counter{0};
    // For uid 1000 and pid 4321 the first call gives "_1000_4321_1"; the counter starts at 1 and
    // is shared by all threads.
    return "_" + std::to_string(::getuid()) + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(++counter);
}

bool klParseRunSuffix(const std::string& text, KlRunSuffix* parts) {
    // The shortest well-formed suffix, such as "_0_1_0", has 6 characters.
    if (text.size() < 6 || text[0] != '_') return false;
    const auto a = text.find('_', 1);
    if (a == std::string::npos) return false;
    const auto b = text.find('_', a + 1);
    if (b == std::string::npos) return false;
    std::uint64_t uid = 0, pid = 0, counter = 0;
    // The uid must fit 32 bits and the pid a positive pid_t; pid 0 is refused, as for kill it
    // would name the caller's process group.
    if (!parseNumber(text.substr(1, a - 1), 0xffffffffu, &uid) ||
        !parseNumber(text.substr(a + 1, b - a - 1), 0x7fffffff, &pid) ||
        !parseNumber(text.substr(b + 1), ~std::uint64_t(0), &counter) || pid == 0)
        return false;
    *parts = KlRunSuffix{uid_t(uid), pid_t(pid), counter};
    return true;
}

bool klRunSuffixFromEnvironment(std::string* suffix) {
    const char* value = std::getenv(kRunSuffixVariable);
    suffix->clear();
    // An unset variable is not an error and gives an empty suffix; a malformed one returns false
    // and leaves it empty.
    if (!value) return true;
    // It becomes part of object names: only a well-formed suffix is taken.
    KlRunSuffix parts;
    if (!klParseRunSuffix(value, &parts)) return false;
    *suffix = value;
    return true;
}

// Adds glibc.malloc.hugetlb=1 to the user's tunables with a colon, e.g. "a=1" gives
// "a=1:glibc.malloc.hugetlb=1"; if the user's value already mentions the hugetlb tunable, the
// result is empty.
std::string klEditorTunables(const char* userValue) {
    constexpr char kHugePages[] = "glibc.malloc.hugetlb=1";
    if (!userValue || !*userValue) return kHugePages;
    if (std::strstr(userValue, "glibc.malloc.hugetlb")) return "";
    return std::string(userValue) + ":" + kHugePages;
}

std::string klSegmentName(const char* base, const std::string& suffix) { return base + suffix; }

int klRemoveDeadRunObjects() {
    const uid_t me = ::getuid();
    int removed = 0;
    DIR* dir = ::opendir(kShmFolder);
    if (!dir) return 0;
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        for (const char* base : kBases) {
            const std::size_t n = std::strlen(base);
            if (name.compare(0, n, base) != 0) continue;
            std::string suffix = name.substr(n);
            const std::size_t tail = sizeof kInfoTail - 1;
            // An Info object carries the suffix of its segment, so the tail is cut before parsing,
            // e.g. base + "_1000_42_3Info" parses as _1000_42_3.
            if (suffix.size() > tail && suffix.compare(suffix.size() - tail, tail, kInfoTail) == 0)
                suffix.resize(suffix.size() - tail);
            KlRunSuffix parts;
            // Only objects of this user whose process is gone qualify; a running process keeps its
            // objects.
            if (!klParseRunSuffix(suffix, &parts) || parts.uid != me || processExists(parts.pid))
                continue;
            struct stat st;
            const std::string path = kShmFolder + name;
            // lstat does not follow a symbolic link, so the type and owner checked are those of
            // the object itself.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

std::string klCreateFailureCause(const std::string& name, int code) {
    // An allocation failure is reported as lack of space. Otherwise an existing object of that
    // name, or its Info companion, is named, and another user's object is reported apart.
    if (code == CKLIPC_MEMALLOC_FAILURE) return "no space left in /dev/shm";
    for (const std::string& object : {name, name + kInfoTail}) {
        const std::string path = kShmFolder + object;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (st.st_uid != ::getuid())
            return "a shared-memory object of another user is in the way: " + path;
        return "a shared-memory object is in the way: " + path;
    }
    return "the shared-memory object " + std::string(kShmFolder) + name + " could not be created";
}

}  // namespace kl
