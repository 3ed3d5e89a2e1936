// The three exports. Each one is a single try block; whatever escapes the
// codecs is turned into a result code and a text by failureResult, so no
// exception crosses the C boundary.
#include "image_common.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace klio;

// The editor reads these fields at fixed offsets.
static_assert(offsetof(ImageFileRecord, pixels8) == 0, "record layout");
static_assert(offsetof(ImageFileRecord, pixels16) == 8, "record layout");
static_assert(offsetof(ImageFileRecord, rowBytes) == 16, "record layout");
static_assert(offsetof(ImageFileRecord, width) == 20, "record layout");
static_assert(offsetof(ImageFileRecord, height) == 24, "record layout");
// The jump from height at 24 to profile at 32 leaves padding so the 8-byte pointer stays aligned;
// the editor's layout must keep that gap.
static_assert(offsetof(ImageFileRecord, profile) == 32, "record layout");
static_assert(offsetof(ImageFileRecord, profileSize) == 40, "record layout");
static_assert(offsetof(ImageFileRecord, bitsPerChannel) == 44, "record layout");
static_assert(offsetof(ImageFileRecord, metadata) == 48, "record layout");

namespace {

enum class Format { Jpeg, Png, Tiff };

// snprintf truncates to KL_IMAGEIO_ERROR_TEXT_SIZE and always terminates, so the caller's buffer
// must be at least that size. A null buffer means the caller wants no text.
void setText(char* errorText, const char* text) noexcept
{
    if (errorText)
        std::snprintf(errorText, KL_IMAGEIO_ERROR_TEXT_SIZE, "%s", text);
}

// Called from a catch (...) block: maps the exception in flight to a code.
int failureResult(char* errorText) noexcept
{
    // Rethrows the exception in flight so the handlers below can sort it. Failure comes first so
    // its own code is kept. bad_alloc comes before std::exception because it is one, and would
    // otherwise be reported as an internal failure.
    try {
        throw;
    } catch (const Failure& failure) {
        setText(errorText, failure.what());
        return failure.code();
    } catch (const std::bad_alloc&) {
        setText(errorText, "Not enough memory");
        return KL_IMAGEIO_ERR_MEMORY;
    } catch (const std::exception& e) {
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        std::snprintf(text, sizeof text, "Unexpected failure: %s", e.what());
        setText(errorText, text);
        return KL_IMAGEIO_ERR_INTERNAL;
    } catch (...) {
        setText(errorText, "Unexpected failure");
        return KL_IMAGEIO_ERR_INTERNAL;
    }
}

// size may be -1 when the read failed; every test demands a minimum length, so a failed or short
// read matches nothing. JPEG needs only three bytes, so a three-byte file can still be recognised.
bool detectFormat(const uint8_t* head, ssize_t size, Format& format)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        format = Format::Jpeg;
        return true;
    }
    if (size >= 8 && std::memcmp(head, png, 8) == 0) {
        format = Format::Png;
        return true;
    }
    // Classic and BigTIFF, either byte order.
    if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        format = Format::Tiff;
        return true;
    }
    return false;
}

// Whether the open file starts as a JPEG does.
bool isJpegFile(int fd)
{
    uint8_t head[8];
    Format format;
    // The raw pread result goes straight in as the size; -1 or a short read makes detectFormat
    // return false rather than throw.
    return detectFormat(head, ::pread(fd, head, sizeof head, 0), format) && format == Format::Jpeg;
}

// The dot counts only after the last slash, so "dir.v2/file" has no extension. Letters are lowered
// for ASCII only: "Photo.JPG" gives "jpg". Anything else throws, and the echoed extension is cut
// to 32 characters.
Format formatFromExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (extension == "jpg" || extension == "jpeg")
        return Format::Jpeg;
    if (extension == "png")
        return Format::Png;
    if (extension == "tif" || extension == "tiff")
        return Format::Tiff;
    const std::string what =
        extension.empty() ? "The file name has no extension" : "Unknown file extension '." + extension.substr(0, 32) + "'";
    throw Failure(KL_IMAGEIO_ERR_ARGUMENT, what + "; use .jpg, .jpeg, .png, .tif or .tiff");
}

// The image file at path, opened for reading (a descriptor the caller
// owns); only regular files.
int openImageFile(const char* path)
{
    if (!path || !*path)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No file path was given");
    // Non-blocking open so that a FIFO cannot hang us before we refuse it.
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot open the image file: " + errnoText(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot examine the image file: " + errnoText(errno));
    if (S_ISDIR(st.st_mode))
        throw Failure(KL_IMAGEIO_ERR_IO, "The path names a folder, not an image file");
    if (!S_ISREG(st.st_mode))
        throw Failure(KL_IMAGEIO_ERR_IO, "The path does not name a regular file");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

// The format is chosen from the file's first bytes, not from its name. Metadata is read separately
// by path after decoding, and the caller's record is written only once every step that can throw
// has passed.
void load(const char* path, ImageFileRecord* record, KlImageSizeCheck check, void* checkUser)
{
    if (!path || !*path)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No file path was given");
    if (!record)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No image record was given");
    Fd fd(openImageFile(path));

    uint8_t head[8];
    const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
    if (got < 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot read the image file: " + errnoText(errno));
    // A file of 1 to 7 bytes still goes to detectFormat; only a truly empty file gets this
    // message.
    if (got == 0)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "The file is empty");
    Format format;
    if (!detectFormat(head, got, format))
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "The file is not a JPEG, PNG or TIFF image");

    DecodedImage img;
    // The size check and its user pointer reach the codec unchanged; klImageLoad passes none.
    img.check = check;
    img.checkUser = checkUser;
    img.metadata = std::make_unique<Metadata>();
    switch (format) {
    case Format::Jpeg:
        loadJpeg(fd.get(), img);
        break;
    case Format::Png:
        loadPng(fd.get(), img);
        break;
    case Format::Tiff:
        loadTiff(fd.get(), img);
        break;
    }

    readExiv(path, *img.metadata);
    // An empty metadata block becomes a null record->metadata rather than an object holding
    // nothing.
    if (img.metadata->empty())
        img.metadata.reset();

    // A damaged profile would be carried into every file written from this
    // image, and some writers refuse it: it goes now, and the user is told.
    if (!img.profile.empty() && !isUsableIccProfile(img.profile.data(), img.profile.size())) {
        std::fprintf(stderr, "klImageIO: warning: %s: the embedded colour profile is damaged; it was dropped\n",
                     path);
        img.profile.clear();
    }

    // The profile is the last allocation; after it nothing can fail, so the
    // record is either filled completely or left as it was.
    MallocPtr profile;
    // profileSize is int32_t, so a profile longer than INT32_MAX is not copied and the record
    // reports no profile.
    if (!img.profile.empty() && img.profile.size() <= size_t(INT32_MAX)) {
        profile.reset(std::malloc(img.profile.size()));
        if (!profile)
            throw std::bad_alloc();
        std::memcpy(profile.get(), img.profile.data(), img.profile.size());
    }
    record->rowBytes = img.rowBytes;
    record->width = img.width;
    record->height = img.height;
    record->bitsPerChannel = img.bits;
    record->profileSize = profile ? int32_t(img.profile.size()) : 0;
    record->profile = static_cast<uint8_t*>(profile.release());
    record->metadata = img.metadata.release();
    std::memcpy(record->jpegLumaTable, img.jpegLumaTable, sizeof img.jpegLumaTable);
    std::memcpy(record->jpegChromaTable, img.jpegChromaTable, sizeof img.jpegChromaTable);
    record->jpegSamplingX = img.jpegSamplingX;
    record->jpegSamplingY = img.jpegSamplingY;
    // Only the pointer matching bitsPerChannel is set; the other is null, which lets klImageFree
    // free both without checking the depth.
    if (img.bits == 8) {
        record->pixels8 = static_cast<uint8_t*>(img.pixels.release());
        record->pixels16 = nullptr;
    } else {
        record->pixels8 = nullptr;
        record->pixels16 = static_cast<uint16_t*>(img.pixels.release());
    }
}

// Checks a record the caller may have filled by hand before any writer reads it. Any
// bitsPerChannel other than 8 is read as 16.
ImageView viewOf(const ImageFileRecord& record)
{
    ImageView view;
    if (record.width <= 0 || record.height <= 0)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, format("The record holds no pixels (%d x %d)", record.width,
                                                      record.height));
    view.width = record.width;
    view.height = record.height;
    view.bits = record.bitsPerChannel == 8 ? 8 : 16;
    view.pixels = view.bits == 8 ? record.pixels8 : reinterpret_cast<const uint8_t*>(record.pixels16);
    if (!view.pixels)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT,
                      format("The record has no %d-bit pixel rows", view.bits));
    // Three samples per pixel: width 100 needs at least 300 bytes per row at 8 bits, or 600 at 16
    // bits. The 16-bit stride must be even so every row starts on a uint16_t.
    const int64_t minRow = int64_t(record.width) * (view.bits == 8 ? 3 : 6);
    if (record.rowBytes < minRow || (view.bits == 16 && record.rowBytes % 2 != 0))
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT,
                      format("The record's rowBytes %d does not hold a row of %lld bytes", record.rowBytes,
                             (long long)minRow));
    view.rowBytes = record.rowBytes;
    if (record.profileSize < 0 || (record.profileSize > 0 && !record.profile))
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "The record's colour profile fields disagree");
    if (record.profileSize > 0) {
        if (!isRgbIccProfile(record.profile, size_t(record.profileSize)))
            throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "The record's colour profile is not an RGB ICC profile");
        view.profile = record.profile;
        view.profileSize = size_t(record.profileSize);
    }
    if (record.metadata) {
        const auto* metadata = static_cast<const Metadata*>(record.metadata);
        // The tag rejects a metadata pointer that did not come from klImageLoad before it is used
        // as a Metadata.
        if (metadata->tag != Metadata::kTag)
            throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "The record's metadata was not set by klImageLoad");
        view.metadata = metadata;
    }
    return view;
}

// Permission bits for a new file: what open(2) with 0666 would give.
mode_t newFileMode()
{
    // Used when the status file cannot be read. The Umask field is octal: a mask of 027 gives 0666
    // & ~027 = 0640.
    mode_t mask = 022;
    // Reading the mask through umask() would briefly change it for every
    // thread; the status file reports it without side effects.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// A temporary file beside the target; removed unless committed.
class TemporaryFile {
public:
    // mkostemp replaces the XXXXXX in path_ in place, so path_ must be declared, and thus built,
    // before fd_. Creating the file in the target's folder keeps the later rename within one
    // filesystem, where it replaces the target in a single step.
    explicit TemporaryFile(const std::string& folder)
        : path_(folder + "/.klImageIO-XXXXXX"), fd_(::mkostemp(&path_[0], O_CLOEXEC))
    {
        if (fd_.get() < 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot create a file in the target folder: " + errnoText(errno));
    }
    // Any exception before commit leaves committed_ false, so the partial file is removed and the
    // target stays as it was.
    ~TemporaryFile()
    {
        fd_.close();
        if (!committed_)
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int fd() const { return fd_.get(); }

    // Makes the written bytes durable, then puts the file in target's place.
    void commit(const std::string& target)
    {
        // The data is flushed before the rename, so the name never points at unwritten bytes.
        // close is checked because a delayed write error can surface there.
        if (::fsync(fd_.get()) != 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the file: " + errnoText(errno));
        if (fd_.close() != 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the file: " + errnoText(errno));
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot replace the target file: " + errnoText(errno));
        committed_ = true;
    }

private:
    std::string path_;
    Fd fd_;
    bool committed_ = false;
};

// Steps three samples per pixel and stops at the first pixel whose channels differ. applyOptions
// calls this only when hasAlpha is false, so the three-sample stride fits the rows it sees.
bool allGrey(const ImageView& view)
{
    for (int64_t y = 0; y < view.height; ++y) {
        const int64_t n = int64_t(view.width) * 3;
        if (view.bits == 8) {
            const uint8_t* row = view.row8(y);
            for (int64_t i = 0; i < n; i += 3)
                if (row[i] != row[i + 1] || row[i] != row[i + 2])
                    return false;
        } else {
            const uint16_t* row = view.row16(y);
            for (int64_t i = 0; i < n; i += 3)
                if (row[i] != row[i + 1] || row[i] != row[i + 2])
                    return false;
        }
    }
    return true;
}

// Every field is checked before any is copied, so a bad option leaves the view untouched. A
// jpegQuality or jpegSampling of 0 keeps the view's default; pngLevel needs pngLevelSet because 0
// is itself a valid level.
void applyOptions(const KlImageSaveOptions* options, ImageView& view)
{
    if (!options)
        return;
    if (options->jpegQuality < 0 || options->jpegQuality > 100)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, format("The JPEG quality %d is not within 1 to 100", options->jpegQuality));
    if (options->jpegSampling != 0 && options->jpegSampling != 444 && options->jpegSampling != 422 &&
        options->jpegSampling != 420)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT,
                      format("The JPEG sampling %d is not 444, 422 or 420", options->jpegSampling));
    if (options->pngLevelSet && (options->pngLevel < 0 || options->pngLevel > 9))
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, format("The PNG level %d is not within 0 to 9", options->pngLevel));
    if (options->tiffCompression != KL_IMAGEIO_TIFF_DEFLATE && options->tiffCompression != KL_IMAGEIO_TIFF_NONE &&
        options->tiffCompression != KL_IMAGEIO_TIFF_LZW)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT,
                      format("The TIFF compression %d is not a KL_IMAGEIO_TIFF_* value", options->tiffCompression));
    if (options->threads < 0 || options->threads > 1024)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, format("The thread count %d is not within 0 to 1024", options->threads));
    if (options->pngLevelSet)
        view.pngLevel = options->pngLevel;
    view.tiffCompression = options->tiffCompression;
    view.threads = options->threads;
    if (options->jpegQuality > 0)
        view.jpegQuality = options->jpegQuality;
    if (options->jpegSampling > 0)
        view.jpegSampling = options->jpegSampling;
    view.strip = options->strip != 0;
    // A grey file cannot carry an RGB profile.
    view.grey = options->greyWhenGrey && view.profileSize == 0 && !hasAlpha(view) && allGrey(view);
}

// Unlike load, the format comes from the file name. The record and options are validated before
// the filesystem is touched, and the new file is built beside the target, then renamed over it.
void save(const char* path, const ImageFileRecord* record, const KlImageSaveOptions* options)
{
    if (!path || !*path)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No file path was given");
    if (!record)
        throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No image record was given");
    const Format format = formatFromExtension(path);
    ImageView view = viewOf(*record);
    applyOptions(options, view);

    // Replace what a symbolic link points to, not the link itself.
    std::string target = path;
    // realpath fails when the file does not exist yet; the path is then used as given.
    if (char* resolved = ::realpath(path, nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    mode_t mode;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw Failure(KL_IMAGEIO_ERR_IO, "The path names a folder, not an image file");
        if (!S_ISREG(st.st_mode))
            throw Failure(KL_IMAGEIO_ERR_IO, "The path does not name a regular file");
        // The rename would replace a read-only file; honour the protection.
        if (::access(target.c_str(), W_OK) != 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the target file: " + errnoText(errno));
        // Only the permission bits are carried over to the replacement, so set-id and sticky bits
        // are not copied.
        mode = st.st_mode & 0777;
    } else if (errno == ENOENT) {
        mode = newFileMode();
    } else {
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot reach the target file: " + errnoText(errno));
    }

    // "a.jpg" gives ".", "/a.jpg" gives "/", and "/x/a.jpg" gives "/x".
    const size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));

    TemporaryFile temporary(folder);
    ::fchmod(temporary.fd(), mode);
    switch (format) {
    case Format::Jpeg:
        saveJpeg(temporary.fd(), view);
        // The codec writes the image first; writeExiv then adds the metadata to the same
        // descriptor before commit.
        writeExiv(temporary.fd(), FileKind::Jpeg, view);
        break;
    case Format::Png:
        savePng(temporary.fd(), view);
        writeExiv(temporary.fd(), FileKind::Png, view);
        break;
    case Format::Tiff:
        saveTiff(temporary.fd(), view);
        writeExiv(temporary.fd(), FileKind::Tiff, view);
        break;
    }
    temporary.commit(target);

    // Make the rename itself durable; the file is already in place, so a
    // failure here is not worth reporting.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

// Loads with no size check. On success the error text is set to an empty string, so a reused
// buffer holds no stale message.
extern "C" KL_IMAGEIO_API int klImageLoad(const char* path, ImageFileRecord* record, char** argv,
                                          char* errorText)
{
    try {
        load(path, record, nullptr, nullptr);
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

// Same as klImageLoad, but the caller's size check and user pointer reach the decoder.
extern "C" KL_IMAGEIO_API int klImageLoadChecked(const char* path, ImageFileRecord* record,
                                                 KlImageSizeCheck check, void* user, char* errorText)
{
    try {
        load(path, record, check, user);
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

// Saves with the view's default options.
extern "C" KL_IMAGEIO_API int klImageSave(const char* path, const ImageFileRecord* record, char* errorText)
{
    try {
        save(path, record, nullptr);
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

extern "C" KL_IMAGEIO_API int klImageSaveWith(const char* path, const ImageFileRecord* record,
                                              const KlImageSaveOptions* options, char* errorText)
{
    try {
        save(path, record, options);
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

// The file must start as a JPEG by content. On success the caller owns the coefficient planes and
// releases them with klImageFreeJpegCoefficients.
extern "C" KL_IMAGEIO_API int klImageReadJpegCoefficients(const char* path, KlJpegCoefficients* coefficients,
                                                          char* errorText)
{
    try {
        if (!coefficients)
            throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No coefficient record was given");
        Fd fd(openImageFile(path));
        if (!isJpegFile(fd.get()))
            throw Failure(KL_IMAGEIO_ERR_FORMAT, "The file is not a JPEG image");
        JpegCoefficients read;
        readJpegCoefficients(fd.get(), read);
        // Nothing can fail from here: the record is filled whole.
        KlJpegCoefficients result{};
        result.width = read.width;
        result.height = read.height;
        result.components = read.components;
        for (int c = 0; c < read.components; ++c) {
            result.plane[c] = read.plane[c];
            // After the pointer is copied into the result, ownership passes to the caller. Planes
            // beyond read.components stay zero from value initialisation.
            read.blocks[c].release();
        }
        *coefficients = result;
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

extern "C" KL_IMAGEIO_API int klImageJpegMatchesPixels(const char* path, const void* pixels, int64_t rowBytes,
                                                       int32_t width, int32_t height, int32_t bitsPerChannel,
                                                       int32_t tolerance, int32_t* matches, char* errorText)
{
    try {
        // At 16 bits a width of 10 needs rowBytes of at least 10 * 3 * 2 = 60.
        if (!pixels || !matches || width <= 0 || height <= 0 || tolerance < 0 || tolerance > 255 ||
            (bitsPerChannel != 8 && bitsPerChannel != 16) ||
            rowBytes < int64_t(width) * 3 * (bitsPerChannel / 8))
            throw Failure(KL_IMAGEIO_ERR_ARGUMENT, "No pixels to compare, or a bad layout");
        Fd fd(openImageFile(path));
        // A file that is not a JPEG is reported as not matching with an OK result, not as an
        // error.
        const bool same = isJpegFile(fd.get()) && jpegMatches(fd.get(), static_cast<const uint8_t*>(pixels), rowBytes,
                                                               width, height, bitsPerChannel, tolerance);
        *matches = same ? 1 : 0;
        setText(errorText, "");
        return KL_IMAGEIO_OK;
    } catch (...) {
        return failureResult(errorText);
    }
}

extern "C" KL_IMAGEIO_API void klImageFreeJpegCoefficients(KlJpegCoefficients* coefficients)
{
    if (!coefficients)
        return;
    // free on a null plane does nothing, so unused planes are harmless. Zeroing the record
    // afterwards makes a second call a no-op.
    for (KlJpegCoefficientPlane& plane : coefficients->plane)
        std::free(plane.coefficients);
    *coefficients = KlJpegCoefficients{};
}

extern "C" KL_IMAGEIO_API int klImageHasAlpha(const ImageFileRecord* record)
{
    const auto* metadata = record ? static_cast<const Metadata*>(record->metadata) : nullptr;
    // A null record, a foreign metadata pointer or an empty alpha plane all read as no alpha.
    return metadata && metadata->tag == Metadata::kTag && !metadata->alpha.empty() ? 1 : 0;
}

extern "C" KL_IMAGEIO_API void klImageFree(ImageFileRecord* record)
{
    try {
        if (!record)
            return;
        // At most one pixel pointer is set and free ignores null, so both are freed without
        // checking the depth. Resetting the record afterwards makes a repeated call free nothing
        // twice.
        std::free(record->pixels8);
        std::free(record->pixels16);
        std::free(record->profile);
        delete static_cast<Metadata*>(record->metadata);
        *record = ImageFileRecord{};
    } catch (...) {
        // Releasing memory does not throw; nothing to report.
    }
}
