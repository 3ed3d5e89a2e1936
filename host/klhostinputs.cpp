/*
 * Path helpers and POSIX file work for klhost's inputs and outputs. File names are classified by
 * their lowercased extension, and folders are listed in sorted name order with hidden entries left
 * out. Output folders are made one level at a time, and standard input and output are copied
 * through files with a loop that retries after interruptions. walk recurses through isFolder and
 * isImageName, collecting Found entries whose path and label are the same and whose subfolder
 * grows by one name per level. ScratchFolder makes a unique folder under TMPDIR or /tmp when
 * constructed, and empties and removes it when destroyed.
 */
#include "klhostinputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace klhost {

namespace {

const char* const kImageExtensions[] = {"jpg", "jpeg", "png", "tif", "tiff"};

}  // namespace

std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so "a.d/file" has no extension,
    // "photo.tar.gz" gives "gz" and ".hidden" gives "hidden".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "dir/sub/x.jpg" gives "dir/sub"; for "/x.jpg" the slash is at 0, and the root is returned as
    // "/" rather than as an empty string.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool isImageName(const std::string& name) {
    // The extension is lowercased before the comparison, so "IMG.JPG" matches, while
    // "photo.jpg.bak" does not.
    const std::string ext = lowerCase(extensionOf(name));
    return std::find_if(std::begin(kImageExtensions), std::end(kImageExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kImageExtensions);
}

std::string absolutePath(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed below; any failure, such as
    // a missing file, returns the path unchanged.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isFolder(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder here and a link to a regular
    // file counts for isFile.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat, unlike the stat of isFolder and isFile, does not follow a link, so a link whose
    // target is gone still exists.
    return ::lstat(path.c_str(), &st) == 0;
}

void walk(const std::string& folder, const std::string& subfolder, bool recursive, std::vector<Found>* found) {
    std::vector<std::string> names;
    // An unreadable folder adds nothing; every name starting with '.' is dropped, which also drops
    // "." and "..".
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(dir);
    }
    // Sorting makes the results come in byte order of names, whatever order readdir returns them
    // in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (isFolder(path)) {
            // The subfolder records the path below the folder first given: walking "root" finds
            // "root/a/b/x.jpg" with subfolder "a/b". Without recursion, subfolders are passed
            // over.
            if (recursive) walk(path, subfolder.empty() ? name : subfolder + "/" + name, true, found);
        } else if (isImageName(name) && isFile(path)) {
            found->push_back(Found{path, path, subfolder});
        }
    }
}

bool makeOutputFolders(const std::string& path) {
    // Each prefix that ends before a slash is made in turn, and then the whole path: "out/a/b"
    // tries "out", "out/a" and "out/a/b". Starting at 1 skips the empty prefix of an absolute
    // path.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // A prefix that already exists (EEXIST) is not an error, so this last check is what catches a
    // path that exists as a file.
    return isFolder(path);
}

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp as an unset one does; mkdtemp fills in the XXXXXX in
    // place and makes the folder readable by its owner only.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/klhost-XXXXXX";
    if (::mkdtemp(pattern.data())) m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (m_path.empty()) return;
    // Entries are unlinked and then the folder is removed; failures are not reported.
    if (DIR* dir = ::opendir(m_path.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((m_path + "/" + e->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(m_path.c_str());
}

bool copyStream(int from, int to) {
    char buffer[65536];
    // Reading stops at end of file (0). A short write is continued from where it stopped, and
    // EINTR on either call retries that call. Any other error, or a write of nothing, returns
    // false.
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

bool saveStandardInput(const std::string& path) {
    // O_EXCL makes the open fail when something is already at path; the result of close counts
    // too, since write errors may first show there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = copyStream(STDIN_FILENO, fd);
    return ::close(fd) == 0 && ok;
}

bool writeStandardOutput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && copyStream(fd, STDOUT_FILENO);
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace klhost
