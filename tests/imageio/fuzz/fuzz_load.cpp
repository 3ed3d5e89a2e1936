// libFuzzer entry: each input is loaded as an image file; what loads is
// saved again in one of the three formats and released. Inputs live in a
// memory file, so the library sees an ordinary path and no disk is touched
// for reading.
#include "klImageIO.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string g_saveFolder;

} // namespace

static void removeSaveFolder()
{
    for (const char* name : {"/out.jpg", "/out.png", "/out.tif"})
        unlink((g_saveFolder + name).c_str());
    rmdir(g_saveFolder.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keep each allocation well under the fuzzer's memory ceiling.
    setenv("KL_IMAGEIO_MAX_BYTES", "33554432", 1);
    // scripts/fuzz.sh names a memory folder it removes whatever way the run
    // ends; run alone, the target makes one and removes it at its exit.
    if (const char* scratch = std::getenv("KL_FUZZ_SCRATCH")) {
        g_saveFolder = scratch;
        return 0;
    }
    char pattern[] = "/dev/shm/klImageIO-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_saveFolder = pattern;
    std::atexit(removeSaveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    ImageFileRecord record{};
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    if (klImageLoad(path.c_str(), &record, nullptr, text) == KL_IMAGEIO_OK) {
        // Saving is slower than loading; only small images go round.
        if (int64_t(record.width) * record.height <= 256 * 256) {
            static const char* const names[] = {"/out.jpg", "/out.png", "/out.tif"};
            const std::string target = g_saveFolder + names[size % 3];
            klImageSave(target.c_str(), &record, text);
        }
        klImageFree(&record);
    }
    close(fd);
    return 0;
}
