/*
 * Shared helpers for the codecs: printf-style and errno text for failures, the checks and
 * allocation every decoded pixel buffer passes through, ICC profile tests, and owners for a
 * descriptor and a stdio stream. allocatePixels checks the dimensions, asks the caller's callback,
 * computes padded rows, compares the total with maxPixelBytes and gets zeroed memory from
 * allocateLarge before it writes any field of the image. StdioStream works on a duplicate of the
 * descriptor, so closing its FILE leaves the caller's fd open. Only finish reports write errors;
 * the destructor closes without reporting.
 */
#include "image_common.h"

#include <lcms2.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace klio {

// Text longer than 511 characters is cut off, since vsnprintf writes at most sizeof buffer bytes
// including the terminator.
std::string format(const char* fmt, ...)
{
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

std::string errnoText(int e)
{
    char buffer[128];
    // GNU strerror_r may return a static string instead of filling buffer.
    const char* text = strerror_r(e, buffer, sizeof buffer);
    return text ? text : "unknown error";
}

uint64_t maxPixelBytes()
{
    const char* value = std::getenv("KL_IMAGEIO_MAX_BYTES");
    // An empty variable counts as unset.
    if (value && *value) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // A malformed or zero value falls back to the default rather than
        // refusing every image.
        if (errno == 0 && end && *end == '\0' && parsed > 0 && value[0] != '-')
            return parsed;
    }
    return KL_IMAGEIO_DEFAULT_MAX_BYTES;
}

void allocatePixels(DecodedImage& img, uint64_t width, uint64_t height, int bits)
{
    if (width == 0 || height == 0)
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("The image has no pixels (%" PRIu64 " x %" PRIu64 ")", width, height));
    // Past this check the int32_t casts below are exact.
    if (width > INT32_MAX || height > INT32_MAX)
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("The image dimensions %" PRIu64 " x %" PRIu64 " are too large", width,
                             height));
    if (img.check) {
        char why[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
        if (img.check(int32_t(width), int32_t(height), bits, img.checkUser, why) != 0) {
            // The callback may fill the buffer without a terminator.
            why[sizeof why - 1] = '\0';
            throw Failure(KL_IMAGEIO_ERR_LIMIT,
                          why[0] ? why : format("The image of %" PRIu64 " x %" PRIu64
                                                " pixels is refused",
                                                width, height));
        }
    }
    const uint64_t pixelBytes = bits == 8 ? 3 : 6;
    // Rows are rounded down to 16 bytes and then given 16 more. Width 100 at 8 bits gives 300
    // bytes, so 288 + 16 = 304. Width 1 gives 16.
    const uint64_t rowBytes = width * pixelBytes / 16 * 16 + 16;
    // rowBytes is stored as int32_t. width * 6 cannot overflow 64 bits, since width is at most
    // INT32_MAX.
    if (rowBytes >= (uint64_t(1) << 31))
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("The image is too wide: a row of %" PRIu64
                             " pixels takes %" PRIu64 " bytes, rows must stay below 2^31 bytes",
                             width, rowBytes));
    // Below 2^31 * 2^31, so the product cannot wrap.
    const uint64_t total = rowBytes * height;
    const uint64_t limit = maxPixelBytes();
    if (total > limit)
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("The image of %" PRIu64 " x %" PRIu64 " pixels needs %" PRIu64
                             " bytes, more than the limit of %" PRIu64
                             " bytes (KL_IMAGEIO_MAX_BYTES)",
                             width, height, total, limit));
    // This can only fail where size_t is narrower than 64 bits.
    if (total > SIZE_MAX)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "The image does not fit in memory");
    // Zeroed, so row padding never holds stale heap bytes.
    void* block = allocateLarge(static_cast<size_t>(total), true);
    if (!block)
        throw Failure(KL_IMAGEIO_ERR_MEMORY,
                      format("Not enough memory for an image of %" PRIu64 " bytes", total));
    // Fields are set only after every check and the allocation have succeeded, so a throw leaves
    // the dimensions of img as they were.
    img.pixels.reset(block);
    img.width = static_cast<int32_t>(width);
    img.height = static_cast<int32_t>(height);
    img.rowBytes = static_cast<int32_t>(rowBytes);
    img.bits = bits;
}

void* allocateLarge(size_t bytes, bool zeroed)
{
    // Large blocks on 2 MiB boundaries and asked for as huge pages: a photo's
    // buffer is then a few dozen page faults instead of thousands, which is
    // most of the time a first touch of fresh memory takes.
    constexpr size_t kHuge = size_t(2) << 20;
    // Blocks under 4 MiB use plain malloc or calloc. A request for zero bytes asks for one, so a
    // non-null result always means success.
    if (bytes < 2 * kHuge)
        return zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    // Keeps the rounding addition below from wrapping.
    if (bytes > SIZE_MAX - kHuge)
        return nullptr;
    // Rounds up to a whole number of 2 MiB pages, which aligned_alloc needs as a multiple of its
    // alignment; 5 MiB becomes 6 MiB.
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* block = std::aligned_alloc(kHuge, rounded);
    if (!block)
        return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failure changes nothing
#endif
    if (zeroed)
        std::memset(block, 0, bytes);
    return block;
}

bool isRgbIccProfile(const uint8_t* data, size_t size)
{
    // 132 bytes is the 128-byte header plus the 4-byte tag count.
    if (!data || size < 132)
        return false;
    // The big-endian size in the header must match the buffer exactly.
    const uint64_t declared = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) |
                              (uint64_t(data[2]) << 8) | uint64_t(data[3]);
    return declared == size && std::memcmp(data + 36, "acsp", 4) == 0 &&
           std::memcmp(data + 16, "RGB ", 4) == 0;
}

bool isUsableIccProfile(const uint8_t* data, size_t size)
{
    // cmsOpenProfileFromMem takes a 32-bit size.
    if (!data || size < 132 || size > UINT32_MAX)
        return false;
    auto be32 = [&](size_t at) {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
               (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]);
    };
    // Little CMS skips tags that lie outside the profile; other readers refuse them.
    const uint64_t tags = be32(128);
    // 64-bit arithmetic, so a huge tag count cannot wrap. Ten tags need 132 + 120 = 252 bytes.
    if (132 + tags * 12 > size)
        return false;
    for (uint64_t i = 0; i < tags; ++i) {
        const uint64_t offset = be32(132 + i * 12 + 4), length = be32(132 + i * 12 + 8);
        // Both values are 32-bit, so their 64-bit sum cannot wrap.
        if (offset + length > size)
            return false;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (!profile)
        return false;
    // Usable means the engine can convert from it, as it does for previews.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The transform is built only to learn whether it can be built, then freed.
    cmsHTRANSFORM transform =
        srgb ? cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_NOCACHE)
             : nullptr;
    const bool ok = transform != nullptr;
    if (transform)
        cmsDeleteTransform(transform);
    if (srgb)
        cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    return ok;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::close()
{
    // The object gives up the descriptor even when close fails. It returns 0 when nothing was
    // owned.
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

StdioStream::StdioStream(int fd, const char* mode)
{
    // fdopen gets a duplicate, so fclose closes only the copy. If fdopen fails, the Fd closes the
    // copy.
    Fd copy(::dup(fd));
    if (copy.get() < 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot duplicate a file descriptor: " + errnoText(errno));
    file_ = ::fdopen(copy.get(), mode);
    if (!file_)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot open a file stream: " + errnoText(errno));
    // From here on the FILE owns the duplicate.
    copy.release();
}

StdioStream::~StdioStream()
{
    if (file_)
        std::fclose(file_);
}

void StdioStream::finish()
{
    FILE* file = file_;
    // Cleared first, so the destructor never closes the stream a second time, even after a throw.
    file_ = nullptr;
    errno = 0;
    const bool failed = std::fflush(file) != 0 || std::ferror(file);
    // Saved before fclose can overwrite errno.
    const int flushErrno = errno;
    const bool closeFailed = std::fclose(file) != 0;
    if (failed || closeFailed)
        throw Failure(KL_IMAGEIO_ERR_IO,
                      "Cannot write the file: " + errnoText(flushErrno ? flushErrno : errno));
}

} // namespace klio
