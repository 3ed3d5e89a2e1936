/*
 * Checks a run's output path before any work is done and writes the finished image under a hidden
 * temporary name in the same folder, which is then renamed into place. check() must run before
 * write(), because it records the input's stat that write() uses for --preserve. An interrupt seen
 * before or after the save removes the temporary file and reports a cancel. isGrey scans the
 * pixels so that a grey image can be saved as grey.
 */
#include "klhostoutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "klhostinputs.h"
#include "klhostsignals.h"

namespace klhost {

int cancelled(const Options& o) {
    std::fprintf(stderr, "klhost: cancelled; '%s' was not written\n", o.output.c_str());
    return kExitCancelled;
}

int OutputFile::check(const Options& o) {
    if (!isImageName(o.output))
        return fail("cannot write '" + o.output + "': the name must end in .jpg, .jpeg, .png, .tif or .tiff");
    // Matching device and inode catches the input even when it is reached through another path or
    // a hard link; m_input is kept for write().
    struct stat out;
    m_inputExists = ::stat(o.input.c_str(), &m_input) == 0;
    if (::stat(o.output.c_str(), &out) == 0) {
        if (m_inputExists && m_input.st_dev == out.st_dev && m_input.st_ino == out.st_ino)
            return fail("'" + o.output + "' is the input file; klhost never overwrites its input");
        if (!S_ISREG(out.st_mode)) return fail("'" + o.output + "' is not a regular file");
        if (!o.force) return fail("'" + o.output + "' exists; use --force to replace it");
    } else {
        const std::string folder = folderOf(o.output);
        if (!isFolder(folder))
            return fail("cannot write '" + o.output + "': the folder " + folder + " does not exist");
    }
    // Found out now rather than after all the processing.
    if (::access(folderOf(o.output).c_str(), W_OK | X_OK) != 0)
        return fail("cannot write '" + o.output + "': the folder " + folderOf(o.output) + " is not writable (" +
                    std::strerror(errno) + ")");
    return kExitOk;
}

int OutputFile::write(const Options& o, ImageFileRecord& record, const KlImageSaveOptions& options) const {
    // With no slash, npos + 1 wraps to 0 and the whole path is the name. For example,
    // "out/a.b.jpg" gives the name "a.b.jpg" and, for pid 1234, "out/.a.b.klhost-1234.jpg". The
    // extension is kept so the name still chooses the format.
    const std::string name = o.output.substr(o.output.find_last_of('/') + 1);
    const std::string temporary = folderOf(o.output) + "/." + name.substr(0, name.find_last_of('.')) + ".klhost-" +
                                  std::to_string(::getpid()) + name.substr(name.find_last_of('.'));
    if (interrupted()) return cancelled(o);
    char errorText[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
    // A failed save may leave a partial temporary file, so it is removed.
    if (klImageSaveWith(temporary.c_str(), &record, &options, errorText) != KL_IMAGEIO_OK) {
        ::unlink(temporary.c_str());
        return interrupted() ? cancelled(o) : fail("cannot write '" + o.output + "': " + errorText);
    }
    if (interrupted()) {
        ::unlink(temporary.c_str());
        return cancelled(o);
    }
    if (o.preserve && m_inputExists) {
        // The input's access and modification times, set before the file is in place.
        const struct timespec times[2] = {m_input.st_atim, m_input.st_mtim};
        ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
    }
    // The temporary file is in the output's folder, so the rename replaces the output in one step
    // and never across filesystems.
    if (::rename(temporary.c_str(), o.output.c_str()) != 0) {
        // errno is saved because unlink may overwrite it.
        const int e = errno;
        ::unlink(temporary.c_str());
        return fail("cannot write '" + o.output + "': " + std::strerror(e));
    }
    return kExitOk;
}

// Each row starts rowBytes apart and is read as three samples per pixel; the scan returns at the
// first pixel whose samples differ. An image with no rows or no columns counts as grey.
bool isGrey(const ImageFileRecord& r) {
    const bool eight = r.bitsPerChannel == 8;
    for (std::int64_t y = 0; y < r.height; ++y) {
        const std::uint8_t* row8 = eight ? r.pixels8 + y * r.rowBytes : nullptr;
        const std::uint16_t* row16 =
            eight ? nullptr
                  : reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(r.pixels16) +
                                                           y * r.rowBytes);
        for (std::int64_t i = 0; i < std::int64_t(r.width) * 3; i += 3) {
            const bool grey = eight ? row8[i] == row8[i + 1] && row8[i] == row8[i + 2]
                                    : row16[i] == row16[i + 1] && row16[i] == row16[i + 2];
            if (!grey) return false;
        }
    }
    return true;
}

}  // namespace klhost
