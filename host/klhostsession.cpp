/*
 * Gives the host what it needs around the plug-in: where the plug-in file is, what a filter result
 * code means in words, and the parameter and global blocks it keeps between runs. encodeKeptState
 * and decodeKeptState define the byte layout of the kept file. writeKeptState encodes the state
 * and replaces the file through a temporary file. readKeptState reads at most one byte more than
 * the largest valid file and decodes it, so an oversized or malformed file gives an empty state.
 * Both take their folder from configFolder, which reads the environment on every call.
 */
#include "klhostsession.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "klregistry.h"

namespace klhost {

namespace {

// Read-only registry key whose value stored under the empty name holds the installation's share
// folder; installedPlugin reads it.
constexpr char kInstallKey[] = "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath";

// True only for an existing regular file; a directory or a missing path both give false.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The running executable's folder, read from /proc/self/exe; empty when the link cannot be read.
std::string programFolder() {
    char self[PATH_MAX];
    // One byte is kept spare because readlink does not add a terminating zero; it is written at
    // self[n] below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    const char* slash = std::strrchr(self, '/');
    // An executable directly in the root, such as /klhost, gives "/" rather than an empty string.
    return slash == self ? "/" : std::string(self, std::size_t(slash - self));
}

// InstallPath names the installation's share/korvanemosvel4/ folder; the
// plug-in is in lib/korvanemosvel4/ of the same prefix.
std::string installedPlugin() {
    kl::CRegistry reg;
    if (!reg.open(kl::KlRegRoot::LocalMachine, kInstallKey, kl::KL_KEY_READ)) return {};
    std::string share = reg[""].text();
    reg.close();
    while (share.size() > 1 && share.back() == '/') share.pop_back();
    // Trailing slashes are dropped (a lone "/" is kept) and only an absolute path is accepted. For
    // example, /opt/k/share/x/ becomes /opt/k/share/x/../../lib/..., which resolves to
    // /opt/k/lib/....
    if (share.empty() || share[0] != '/') return {};
    return share + "/../../lib/korvanemosvel4/" + kPluginFileName;
}

constexpr char kKeptMagic[4] = {'K', 'L', 'H', 'S'};
constexpr std::size_t kKeptMaxBlock = 65536;
// The magic, then two length-prefixed blocks of at most kKeptMaxBlock bytes each: 4 + 2 * (4 +
// 65536) = 131084 bytes.
constexpr std::size_t kKeptMaxFile = 4 + 2 * (4 + kKeptMaxBlock);

// Creates each prefix of path that ends just before a '/', then path itself, all with mode 0700; a
// prefix that already exists (EEXIST) is passed over. Starting at 1 skips the empty prefix before
// the root slash, so /a/b makes /a and then /a/b.
bool makeFolders(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

// Only three codes get their own wording; any other code is shown as its number.
std::string resultText(OSErr result) {
    switch (result) {
    case memFullErr:
        return "not enough memory";
    case filterBadParameters:
        return "the filter's parameters or memory are unusable";
    case filterBadMode:
        return "the filter does not accept this kind of image";
    default:
        return "the filter reported error " + std::to_string(result);
    }
}

// The first regular file found wins. When none exists, the last relative candidate is returned, or
// the bare file name when relativeFolders is empty.
std::string findPlugin(const std::vector<std::string>& relativeFolders) {
    const std::string dir = programFolder();
    if (!dir.empty() && isFile(dir + "/" + kPluginFileName)) return dir + "/" + kPluginFileName;
    const std::string installed = installedPlugin();
    if (!installed.empty() && isFile(installed)) return installed;
    std::string candidate = kPluginFileName;
    for (const std::string& folder : relativeFolders) {
        candidate = dir + "/" + folder + "/" + kPluginFileName;
        if (isFile(candidate)) break;
    }
    return candidate;
}

std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Each variable counts only when it holds an absolute path; an empty or relative value falls
    // through to the next choice.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/korvanemosvel4";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/korvanemosvel4";
    return {};
}

bool decodeKeptState(const std::uint8_t* data, std::size_t size, PluginHost::KeptState* kept) {
    *kept = {};
    std::size_t at = 0;
    // Reads a 4-byte little-endian length at `at`, then that many bytes. The checks compare the
    // remaining size - at with what is needed, so they cannot overflow. For example, 03 00 00 00
    // followed by three bytes gives a block of 3.
    auto block = [&](std::vector<std::uint8_t>* out) {
        if (size - at < 4) return false;
        const std::uint8_t* len = data + at;
        const std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | std::uint32_t(len[3]) << 24;
        at += 4;
        if (n > kKeptMaxBlock || size - at < n) return false;
        out->assign(data + at, data + at + n);
        at += n;
        return true;
    };
    if (size < 4 || std::memcmp(data, kKeptMagic, 4) != 0) return false;
    at = 4;
    // Both blocks are read in order, and the data must end exactly after the second; trailing
    // bytes fail the decode.
    const bool ok = block(&kept->parameters) && block(&kept->globals) && at == size;
    if (!ok) *kept = {};
    return ok;
}

std::vector<std::uint8_t> encodeKeptState(const PluginHost::KeptState& kept) {
    std::vector<std::uint8_t> bytes(kKeptMagic, kKeptMagic + 4);
    for (const auto* b : {&kept.parameters, &kept.globals}) {
        // A block longer than kKeptMaxBlock is written as its first 65536 bytes, so the file stays
        // within what decode accepts.
        const std::uint32_t n = std::uint32_t(std::min(b->size(), kKeptMaxBlock));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(std::uint8_t(n >> shift));
        bytes.insert(bytes.end(), b->begin(), b->begin() + n);
    }
    return bytes;
}

PluginHost::KeptState readKeptState(const std::string& name) {
    PluginHost::KeptState kept;
    const std::string folder = configFolder();
    if (folder.empty()) return kept;
    FILE* f = std::fopen((folder + "/" + name).c_str(), "rbe");
    if (!f) return kept;
    // One byte more than the largest file, so a longer one is seen as damaged.
    std::vector<std::uint8_t> bytes(kKeptMaxFile + 1);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // A damaged or foreign file counts as no kept state.
    decodeKeptState(bytes.data(), n, &kept);
    return kept;
}

bool writeKeptState(const std::string& name, const PluginHost::KeptState& kept, std::string* why) {
    const std::string folder = configFolder();
    if (folder.empty()) {
        *why = "no configuration folder (HOME is not set)";
        return false;
    }
    if (!makeFolders(folder)) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = folder + "/" + name;
    const std::vector<std::uint8_t> bytes = encodeKeptState(kept);
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces XXXXXX with a unique suffix in the same folder, so the rename below
    // replaces the old file in a single step.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    // close runs even after a failed write, so the descriptor is not left open; a close failure
    // also fails the save.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and an existing kept file is left as it was;
    // errno comes from the step that failed.
    if (!ok) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
    }
    return ok;
}

}  // namespace klhost
