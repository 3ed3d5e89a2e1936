// Pieces shared by the three codecs: the failure type, the decoded image the
// codecs fill, the view of caller pixels they write, sample mapping and
// descriptor guards. A codec either fills a whole DecodedImage or throws;
// the exports hand the result to the caller's record only on success.
#pragma once

#include "klImageIO.h"
#include "klhostrange.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace klio {

class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// printf-style text for a Failure.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text of errno value e.
std::string errnoText(int e);

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<void, FreeDeleter>;

// What Exiv2 read of a file's metadata (EXIF, XMP, IPTC, comment); opaque
// outside metadata.cpp.
struct ExivData;
struct ExivDataDeleter {
    void operator()(ExivData* data) const noexcept;
};

// What a loaded file says besides its pixels and profile. Reached through
// ImageFileRecord::metadata.
struct Metadata {
    static constexpr uint32_t kTag = 0x4B4C4D44; // "KLMD"
    uint32_t tag = kTag;
    // APP1 blocks (EXIF, XMP) of a JPEG, in file order, written back
    // unchanged into a JPEG.
    std::vector<std::vector<uint8_t>> app1;
    std::unique_ptr<ExivData, ExivDataDeleter> exiv;
    // Resolution in dots per inch; 0 when the file gives none.
    double dpiX = 0, dpiY = 0;
    // The alpha channel of a PNG or TIFF: width * height file samples of
    // alphaBits (8: one byte, 16: host-order uint16_t), row after row.
    std::vector<uint8_t> alpha;
    int alphaBits = 0;

    bool empty() const { return app1.empty() && !exiv && dpiX <= 0 && alpha.empty(); }
};

struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    int bits = 8; // 8 or 16
    MallocPtr pixels;
    std::vector<uint8_t> profile;
    std::unique_ptr<Metadata> metadata;
    // The caller's size check, asked before the pixels are allocated.
    KlImageSizeCheck check = nullptr;
    void* checkUser = nullptr;
    // What a JPEG file says of its compression (ImageFileRecord's jpeg fields).
    uint16_t jpegLumaTable[64] = {};
    uint16_t jpegChromaTable[64] = {};
    int32_t jpegSamplingX = 0;
    int32_t jpegSamplingY = 0;

    uint8_t* row8(int64_t y) { return static_cast<uint8_t*>(pixels.get()) + y * rowBytes; }
    uint16_t* row16(int64_t y) { return reinterpret_cast<uint16_t*>(row8(y)); }
};

// Caller pixels for a save, already checked.
struct ImageView {
    const uint8_t* pixels = nullptr; // first row, 8- or 16-bit samples
    int64_t rowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    const uint8_t* profile = nullptr;
    size_t profileSize = 0;
    const Metadata* metadata = nullptr;
    // Save settings.
    int jpegQuality = 95;
    int jpegSampling = 444;
    int pngLevel = -1; // deflate level 0..9, or -1 for the codec's default
    int tiffCompression = KL_IMAGEIO_TIFF_DEFLATE;
    int threads = 0; // compressing threads; 0 for one per processor
    bool grey = false; // every pixel is grey: written with one channel
    bool strip = false;

    const uint8_t* row8(int64_t y) const { return pixels + y * rowBytes; }
    const uint16_t* row16(int64_t y) const { return reinterpret_cast<const uint16_t*>(row8(y)); }
};

// Whether the image carries an alpha channel of its size to write.
inline bool hasAlpha(const ImageView& view)
{
    const Metadata* m = view.metadata;
    return m && (m->alphaBits == 8 || m->alphaBits == 16) &&
           m->alpha.size() == size_t(view.width) * size_t(view.height) * size_t(m->alphaBits / 8);
}

// Alpha of pixel (x, y) as a file sample of view.bits bits.
inline uint32_t alphaSample(const ImageView& view, int64_t x, int64_t y)
{
    const Metadata& m = *view.metadata;
    const size_t i = size_t(y) * size_t(view.width) + size_t(x);
    uint32_t a;
    if (m.alphaBits == 8) {
        a = m.alpha[i];
        return view.bits == 8 ? a : a * 257u;
    }
    uint16_t wide;
    std::memcpy(&wide, m.alpha.data() + 2 * i, 2);
    return view.bits == 16 ? wide : (uint32_t(wide) + 128u) / 257u;
}

// A block of bytes for pixels or coefficients, released with std::free;
// zeroed when asked. Null when memory runs out.
void* allocateLarge(size_t bytes, bool zeroed);

// Largest pixel buffer a load may allocate: KL_IMAGEIO_MAX_BYTES or the default.
uint64_t maxPixelBytes();

// Checks the dimensions against the limits, sets width, height, rowBytes and
// bits of img and allocates its zeroed pixel rows. Throws on refusal.
void allocatePixels(DecodedImage& img, uint64_t width, uint64_t height, int bits);

// True for a well-formed ICC header describing an RGB colour space; the
// record only carries RGB pixels, so other profiles are of no use to it.
bool isRgbIccProfile(const uint8_t* data, size_t size);

// True when every tag of the profile's table lies inside it and Little CMS
// can build a conversion from it.
bool isUsableIccProfile(const uint8_t* data, size_t size);

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, reporting the result.
    int close();

private:
    int fd_;
};

// A stdio stream over a duplicate of fd, for the codecs that write through
// stdio. finish() flushes and closes it and throws when anything failed.
class StdioStream {
public:
    StdioStream(int fd, const char* mode);
    ~StdioStream();
    StdioStream(const StdioStream&) = delete;
    StdioStream& operator=(const StdioStream&) = delete;
    FILE* get() const { return file_; }
    void finish();

private:
    FILE* file_ = nullptr;
};

// Metadata through Exiv2. readExiv fills metadata.exiv from the file at
// path (nothing when it holds none or Exiv2 cannot read it) and takes the
// resolution from the EXIF when the codec found none. writeExiv adds what
// view.metadata holds to the complete file written to fd.
enum class FileKind { Jpeg, Png, Tiff };
void readExiv(const char* path, Metadata& metadata);
void writeExiv(int fd, FileKind kind, const ImageView& view);

// Codecs. Loads read from fd (positioned anywhere; they seek as needed) and
// fill img; saves write a complete file to fd, which is empty and writable.
void loadJpeg(int fd, DecodedImage& img);
void loadPng(int fd, DecodedImage& img);
void loadTiff(int fd, DecodedImage& img);
void saveJpeg(int fd, const ImageView& view);

// A JPEG file's quantised coefficients; the planes own their blocks.
struct JpegCoefficients {
    int32_t width = 0, height = 0, components = 0;
    MallocPtr blocks[3];
    KlJpegCoefficientPlane plane[3] = {};
};
void readJpegCoefficients(int fd, JpegCoefficients& out);
// Whether the 3-component JPEG at fd decodes to the given width x height RGB
// pixels (bits 8, or 16 on the 0..32768 scale), every sample within
// tolerance levels of 255. Throws when the file cannot be read.
bool jpegMatches(int fd, const uint8_t* pixels, int64_t rowBytes, int width, int height, int bits,
                 int tolerance);
void savePng(int fd, const ImageView& view);
void saveTiff(int fd, const ImageView& view);

} // namespace klio
