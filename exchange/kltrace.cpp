/*
 * Writes trace lines to a text file whenever the KLTRACE variable is set, checking it anew on
 * every call. Each public call formats one line with the local format helper and hands it to
 * writeFile, which opens, writes and closes the file each time, so no descriptor is held between
 * calls. klTraceHeader is the only call that truncates: the first time in a process it rewrites
 * the file with a session title and a block of system facts gathered from uname, sysconf and
 * /proc.
 */
#include "kltrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kl {

namespace {

// Set by the first klTraceHeader call even when tracing is off, so turning KLTRACE on later in the
// same process never writes a header.
std::atomic<bool> g_headerDone{false};

// Passing a null pointer to %s is undefined behaviour, so null labels and texts print as "(null)".
const char* orNull(const char* s) { return s ? s : "(null)"; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures the text with a first vsnprintf on a null buffer, prints into a string one byte longer
// so the terminating null fits, then trims that byte. The list is copied first because the
// measuring pass consumes it. For example, "%d" with 42 measures 2, allocates 3 and ends as "42".
// A format error or an empty result (n <= 0) gives an empty string.
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

// One open, one write of the whole text, one close: with O_APPEND the
// kernel places each write at the end, so lines never tear.
void writeFile(const std::string& text, int extraFlags) {
    if (!klTraceEnabled()) return;
    const std::string path = klTraceFilePath();
    if (path.empty()) return;
    // Mode 0666 leaves the permissions to the umask. O_CLOEXEC keeps the descriptor out of
    // programs this process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0666);
    if (fd < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // An interrupted write is retried and a short write continues from where it stopped. Any
        // other error, or a write of zero bytes, stops silently, because tracing never reports
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void appendLine(const std::string& line) { writeFile(line, O_APPEND); }

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Processor architecture in the numbering support staff know from the
// other platform's header: 0 x86, 5 ARM, 9 x86-64, 12 ARM64.
unsigned architectureCode(const char* machine) {
    const std::string m = machine;
    if (m == "x86_64") return 9;
    if (m == "aarch64" || m == "arm64") return 12;
    // Accepts four-letter names of the form i?86 (any second character), such as i386 or i686.
    if (m.size() == 4 && m[0] == 'i' && m.compare(2, 2, "86") == 0) return 0;
    if (m.compare(0, 3, "arm") == 0) return 5;
    return 0xffff;
}

// "cpu family", "model" and "stepping" of the first processor; 0 if absent.
void cpuFamily(unsigned* level, unsigned* revision) {
    unsigned family = 0, model = 0, stepping = 0;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) break;  // end of the first processor
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Strips trailing blanks so "cpu family\t: 6" yields the key "cpu family". strtoul skips
        // the blanks after the colon, and a value that is not a number reads as 0.
        key.erase(key.find_last_not_of(" \t") + 1);
        const unsigned long value = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
        if (key == "cpu family")
            family = static_cast<unsigned>(value);
        else if (key == "model")
            model = static_cast<unsigned>(value);
        else if (key == "stepping")
            stepping = static_cast<unsigned>(value);
    }
    *level = family;
    *revision = (model << 8) | stepping;
}

unsigned long minAddress() {
    unsigned long value = 0;
    std::ifstream in("/proc/sys/vm/mmap_min_addr");
    // Falls back to the page size when the file is missing or unreadable.
    if (in >> value) return value;
    return static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
}

// The end of the highest mapping of this process (the top of its stack).
unsigned long maxAddress() {
    unsigned long highest = 0;
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        // The vsyscall page lies far above the stack on x86-64 and would otherwise count as the
        // highest mapping.
        if (line.find("[vsyscall]") != std::string::npos) continue;
        const auto dash = line.find('-');
        if (dash == std::string::npos) continue;
        // Each line starts with "start-end" in hex. The end is exclusive, hence the minus one on
        // return: an end of 7ffd1000 reports 7ffd0fff.
        const unsigned long end = std::strtoul(line.c_str() + dash + 1, nullptr, 16);
        if (end > highest) highest = end;
    }
    return highest ? highest - 1 : 0;
}

std::string systemInformation() {
    struct utsname u;
    // After a failed uname the fields are zeroed, so the version reads as 0.0.
    if (::uname(&u) != 0) std::memset(&u, 0, sizeof u);
    unsigned level = 0, revision = 0;
    cpuFamily(&level, &revision);
    int major = 0, minor = 0;
    // Reads only the leading numbers of a release such as "6.8.0-45", giving 6 and 8. A field that
    // cannot be parsed stays 0.
    std::sscanf(u.release, "%d.%d", &major, &minor);
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long page = ::sysconf(_SC_PAGESIZE);

    std::string s = "System Information:\n===================\n";
    s += format("OEM ID: %u\n", 0u);
    s += format("Processor Architecture: %u\n", architectureCode(u.machine));
    s += format("CPU Level: %u\n", level);
    s += format("CPU Revision: %u\n", revision);
    s += format("Number of CPUs: %u\n", cpus > 0 ? static_cast<unsigned>(cpus) : 0u);
    s += format("Min Address: %lx\n", minAddress());
    s += format("Max Address: %lx\n", maxAddress());
    s += format("Page size: %u\n", page > 0 ? static_cast<unsigned>(page) : 0u);
    s += format("Kernel Version: %d.%d\n", major, minor);
    s += "===================\n";
    return s;
}

}  // namespace

// Only the variable's presence counts; its value is never read.
bool klTraceEnabled() { return std::getenv("KLTRACE") != nullptr; }

std::string klTraceFilePath() {
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    if (docs && *docs) return std::string(docs) + "/kltrace.txt";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const std::string documents = std::string(home) + "/Documents";
    if (isDirectory(documents)) return documents + "/kltrace.txt";
    return std::string(home) + "/kltrace.txt";
}

void klTraceText(const char* label, const char* text) {
    if (!klTraceEnabled()) return;
    appendLine(format("%s - %s\n", orNull(label), orNull(text)));
}

void klTraceNumber(const char* label, std::int64_t value) {
    if (!klTraceEnabled()) return;
    appendLine(format("%s - %" PRId64 "\n", orNull(label), value));
}

void klTracePointer(const char* label, const void* address) {
    if (!klTraceEnabled()) return;
    appendLine(format("%s - %p\n", orNull(label), address));
}

void klTraceHeader(const char* title) {
    // exchange returns the previous value, so exactly one caller proceeds, even when two threads
    // race here.
    if (g_headerDone.exchange(true)) return;
    if (!klTraceEnabled()) return;
    // O_TRUNC discards every earlier line, including lines that other processes wrote before this
    // session started.
    writeFile(format("%s new session\n", orNull(title)) + systemInformation(), O_TRUNC);
}

}  // namespace kl
