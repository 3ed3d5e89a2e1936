// TIFF through libtiff. libtiff returns error codes, so no jump is needed;
// its messages go to per-file handlers (set through the open options) that
// keep the first error text for the failure we raise.
//
// Loading reads the raw strips or tiles of the first image, whichever
// compression they use, and converts samples straight into the host rows, so
// 16-bit precision is kept and no whole-file scratch copy is made.
#include "image_common.h"
#include "inorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

#include <tiffio.h>

namespace klio {
namespace {

struct TiffMessages {
    char error[256] = "";
    int systemError = 0; // errno when the first error was raised
};

// Only the first message is kept, since later errors usually follow from it. errno is read before
// vsnprintf, which may itself change errno, so the saved reason belongs to the error being
// reported. The module name is not part of the stored text.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error[0] == '\0') {
        messages->systemError = errno;
        std::vsnprintf(messages->error, sizeof messages->error, fmt, ap);
    }
    return 1; // handled; keep libtiff's global handler quiet
}

// Warnings are dropped entirely; only errors ever reach a Failure's text.
int onWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Owns one set of libtiff open options, freed when the scope ends after the open call has used
// them. Allocation can return null, and each user checks opts before setting handlers.
struct Options {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    ~Options() { TIFFOpenOptionsFree(opts); }
};

// Closes the handle on every way out of loadTiff or saveTiff, including a thrown Failure.
struct TiffFile {
    TIFF* tif = nullptr;
    ~TiffFile()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// Opens a duplicate of fd, which libtiff closes with the file.
TIFF* openTiff(int fd, const char* mode, TiffMessages& messages, uint64_t maxAlloc)
{
    // The handlers are given a pointer to the caller's messages, so that record must outlive the
    // returned TIFF handle.
    Options options;
    if (!options.opts)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the TIFF library");
    TIFFOpenOptionsSetErrorHandlerExtR(options.opts, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.opts, onWarning, nullptr);
    // Zero keeps libtiff's own allocation limit. Otherwise the value is clamped to INT64_MAX
    // because tmsize_t is signed.
    if (maxAlloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.opts, tmsize_t(std::min<uint64_t>(maxAlloc, INT64_MAX)));
    // Fd owns the duplicate, so it is closed if the open fails. release() runs only on success,
    // handing the duplicate to libtiff, so TIFFClose never touches the caller's fd.
    Fd copy(::dup(fd));
    if (copy.get() < 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot duplicate a file descriptor: " + errnoText(errno));
    // On a null result the reason, if libtiff gave one, is already in messages for the caller to
    // report.
    TIFF* tif = TIFFFdOpenExt(copy.get(), "image", mode, options.opts);
    if (tif)
        copy.release();
    return tif;
}

// Falls back to a generic phrase when libtiff failed without calling the error handler.
std::string tiffText(const TiffMessages& messages)
{
    return messages.error[0] ? messages.error : "damaged file";
}

// How file samples map to the host channels of one pixel.
struct SampleMap {
    int colourChannels = 3;   // 1 for grey and palette, 3 for RGB
    bool invert = false;      // white is zero
    // The red, green and blue colormap arrays, which point into the TIFF handle and so are valid
    // only while it stays open. They are set only for palette images, and a non-null palette[0] is
    // how the loader and storeBlock recognise one.
    const uint16_t* palette[3] = {nullptr, nullptr, nullptr};
    bool palette8 = false;    // colormap written with 8-bit values
    int alpha = -1;           // the sample index of an unassociated alpha, or -1
};

// Scales a 16-bit entry to 8 bits as v·255/65535, rounded: 510/131070 is 2·255 over 2·65535, and
// adding 65535 adds half the divisor. For example 32768 gives (16711680+65535)/131070 = 128, and
// 65535 gives 255. Entries known to be 8-bit pass through unchanged.
uint8_t paletteTo8(uint16_t v, bool palette8)
{
    return palette8 ? uint8_t(v) : uint8_t((uint32_t(v) * 510u + 65535u) / 131070u);
}

// Copies one decoded strip or tile into the host rows. block holds `rows`
// rows of `blockRowBytes` bytes, each starting at image column x0 with
// `columns` usable pixels of `samplesInBlock` samples. plane is the sample
// index the block carries when planes are separate, or -1 when interleaved.
template <typename Sample>
void storeBlock(DecodedImage& img, const SampleMap& map, const uint8_t* block, int64_t blockRowBytes,
                int64_t samplesInBlock, int plane, int64_t x0, int64_t y0, int64_t columns, int64_t rows)
{
    // The largest sample value, used to flip min-is-white samples so that zero becomes white.
    const uint32_t maxValue = sizeof(Sample) == 1 ? 255u : 65535u;
    for (int64_t r = 0; r < rows; ++r) {
        // Each block row starts blockRowBytes into the block. An edge tile is padded wider than
        // the image, so only the first `columns` pixels of a row are read.
        const Sample* source = reinterpret_cast<const Sample*>(block + r * blockRowBytes);
        for (int64_t c = 0; c < columns; ++c) {
            const Sample* pixel = source + c * samplesInBlock;
            const int64_t x = x0 + c;
            const int64_t y = y0 + r;
            // Alpha is at index map.alpha of each pixel when samples are interleaved, and at index
            // 0 when this block is the separate alpha plane; an alpha-plane block carries nothing
            // else and so skips the colour code.
            if (map.alpha >= 0 && (plane < 0 || plane == map.alpha)) {
                const Sample a = pixel[plane < 0 ? map.alpha : 0];
                // The alpha plane is one sample per pixel at y·width+x, sizeof(Sample) bytes each,
                // matching the size loadTiff assigned to it.
                std::memcpy(img.metadata->alpha.data() + (size_t(y) * size_t(img.width) + size_t(x)) * sizeof a, &a,
                            sizeof a);
                if (plane == map.alpha)
                    continue;
            }
            // Palette pixels are indexed by their single sample and always written as 8-bit RGB,
            // because loadTiff allocates 8-bit pixels for palette images.
            if (map.palette[0]) {
                const uint32_t index = pixel[0];
                uint8_t* out = img.row8(y) + x * 3;
                for (int ch = 0; ch < 3; ++ch)
                    out[ch] = paletteTo8(map.palette[ch][index], map.palette8);
                continue;
            }
            // Channels this block supplies: all of them when interleaved,
            // one when planes are separate; grey fills all three.
            const int first = plane < 0 ? 0 : plane;
            // Example: grey interleaved gives first 0 and count 1, and the loop below writes
            // channels 0 to 2 with one value. An RGB block of separate plane 2 gives first 2 and
            // count 1, and writes only channel 2.
            const int count = plane < 0 ? map.colourChannels : 1;
            for (int k = 0; k < count; ++k) {
                uint32_t v = pixel[plane < 0 ? k : 0];
                if (map.invert)
                    v = maxValue - v;
                const int channel = first + k;
                const int fromChannel = map.colourChannels == 1 ? 0 : channel;
                const int toChannel = map.colourChannels == 1 ? 3 : channel + 1;
                for (int ch = fromChannel; ch < toChannel; ++ch) {
                    if (img.bits == 8)
                        img.row8(y)[x * 3 + ch] = uint8_t(v);
                    else
                        img.row16(y)[x * 3 + ch] = fileToHost16(v);
                }
            }
        }
    }
}

// TIFFGetFieldDefaulted supplies libtiff's default for a tag the file lacks; fallback is used only
// when libtiff has no value either. Suits tags whose value is one scalar of type T.
template <typename T>
T field(TIFF* tif, ttag_t tag, T fallback)
{
    T value = fallback;
    if (!TIFFGetFieldDefaulted(tif, tag, &value))
        return fallback;
    return value;
}

} // namespace

void loadTiff(int fd, DecodedImage& img)
{
    TiffMessages messages;
    // One limit serves twice: as libtiff's cap on single allocations and as the cap on the strip
    // or tile buffer below.
    const uint64_t limit = maxPixelBytes();
    TiffFile file;
    // No memory mapping: a file shrinking under us must give an error, not a
    // bus fault.
    file.tif = openTiff(fd, "rm", messages, limit);
    TIFF* tif = file.tif;
    if (!tif)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "Cannot read the TIFF image: " + tiffText(messages));

    // Width and height stay zero if the tags are missing; the layout check further down rejects
    // zero-sized blocks.
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint16_t bits = field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
    const uint16_t samples = field<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    const uint16_t sampleFormat = field<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const uint16_t planar = field<uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const uint16_t compression = field<uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Without the tag, three or more samples are taken as RGB and anything fewer as min-is-black
    // grey.
    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    float resX = 0, resY = 0;
    // Centimetre values are scaled by 2.54, so 118.11 pixels per cm becomes 300 dpi. With no
    // usable unit or value the metadata is left as it was.
    const uint16_t unit = field<uint16_t>(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resY) &&
        resX > 0 && resY > 0 && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        img.metadata->dpiX = resX * scale;
        img.metadata->dpiY = resY * scale;
    }

    if (bits != 8 && bits != 16)
        throw Failure(KL_IMAGEIO_ERR_FORMAT,
                      format("TIFF images with %u bits per sample are not supported; 8 or 16 are",
                             unsigned(bits)));
    // SAMPLEFORMAT_VOID (untyped data) is read as unsigned too.
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "Only unsigned integer TIFF samples are supported");

    SampleMap map;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        map.colourChannels = 1;
        break;
    case PHOTOMETRIC_MINISWHITE:
        map.colourChannels = 1;
        map.invert = true;
        break;
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_YCBCR:
        // JPEG-compressed TIFFs usually store YCbCr; the codec converts.
        if (compression != COMPRESSION_JPEG || planar != PLANARCONFIG_CONTIG)
            throw Failure(KL_IMAGEIO_ERR_FORMAT,
                          "YCbCr TIFF images are only supported with JPEG compression and interleaved samples");
        // Asks libtiff's JPEG codec to deliver RGB. The strip and tile sizes are queried only
        // after this call, so they describe the RGB output that the RGB path then stores.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            throw Failure(KL_IMAGEIO_ERR_FORMAT, "Cannot read the TIFF image: " + tiffText(messages));
        break;
    case PHOTOMETRIC_PALETTE: {
        map.colourChannels = 1;
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        // Requiring 8 bits keeps every index below 256, the entries the scan below reads.
        if (bits != 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            throw Failure(KL_IMAGEIO_ERR_FORMAT, "Unsupported TIFF palette image");
        map.palette[0] = red;
        map.palette[1] = green;
        map.palette[2] = blue;
        // Some writers put 8-bit values in the 16-bit colormap.
        map.palette8 = true;
        // If all of the first 256 entries fit in 8 bits the map is read as 8-bit values; a single
        // larger entry makes it scaled as 16-bit.
        for (int i = 0; i < 256 && map.palette8; ++i)
            map.palette8 = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        break;
    }
    case PHOTOMETRIC_SEPARATED:
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "CMYK TIFF images are not supported");
    default:
        throw Failure(KL_IMAGEIO_ERR_FORMAT,
                      format("TIFF colour model %u is not supported; grey and RGB are", unsigned(photometric)));
    }
    // Samples beyond the colour ones are allowed; only an alpha among them is used.
    if (samples < map.colourChannels)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "The TIFF image has too few samples per pixel");

    allocatePixels(img, width, height, map.palette[0] ? 8 : bits);

    // An unassociated alpha right after the colour samples is kept apart.
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // Only an unassociated alpha in the first extra sample is kept. Associated alpha and other
    // extras are skipped, and palette and YCbCr images never get alpha.
    if (!map.palette[0] && photometric != PHOTOMETRIC_YCBCR && samples > map.colourChannels &&
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra &&
        extra[0] == EXTRASAMPLE_UNASSALPHA) {
        map.alpha = map.colourChannels;
        // Zero-filled, bits/8 bytes per pixel, matching the indexing in storeBlock.
        img.metadata->alpha.assign(size_t(width) * size_t(height) * size_t(bits / 8), 0);
        img.metadata->alphaBits = bits;
    }

    uint32_t count = 0;
    void* profile = nullptr;
    // The profile is copied only if isRgbIccProfile accepts it, since the pointer belongs to the
    // open handle.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile) &&
        isRgbIccProfile(static_cast<const uint8_t*>(profile), count))
        img.profile.assign(static_cast<const uint8_t*>(profile), static_cast<const uint8_t*>(profile) + count);

    // A single-sample image with separate planes reads the same as an interleaved one.
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const bool tiled = TIFFIsTiled(tif);
    const int64_t bytesPerSample = bits / 8;
    const int64_t samplesInBlock = separate ? 1 : samples;
    int64_t blockWidth, blockHeight, blockSize, blockRowBytes;
    if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        blockWidth = tw;
        blockHeight = th;
        blockSize = int64_t(TIFFTileSize64(tif));
        blockRowBytes = int64_t(TIFFTileRowSize64(tif));
    } else {
        // The default is the whole height. max(…,1) turns a zero into one row, and the min clamps
        // oversized values: height 100 with 4294967295 rows per strip gives blockHeight 100.
        const uint32_t rowsPerStrip = field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, height);
        blockWidth = width;
        blockHeight = std::min<int64_t>(std::max<uint32_t>(rowsPerStrip, 1), height);
        blockSize = int64_t(TIFFStripSize64(tif));
        blockRowBytes = int64_t(TIFFScanlineSize64(tif));
    }
    // Checked before the block buffer is allocated, so a file cannot make the loader allocate past
    // the limit.
    if (blockSize > 0 && uint64_t(blockSize) > limit)
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("A TIFF strip or tile of %lld bytes exceeds the limit of %llu bytes",
                             (long long)blockSize, (unsigned long long)limit));
    // The copy below reads blockHeight rows of blockRowBytes; the block must
    // hold them (computed without overflow, the sizes come from the file).
    const int64_t usedRowBytes = blockWidth * samplesInBlock * bytesPerSample;
    // spanned is blockRowBytes·(blockHeight−1)+usedRowBytes, the furthest byte a full block's copy
    // reads. For a 256×256 tile of 3 8-bit samples: 768·255+768 = 196608, which must not exceed
    // blockSize.
    int64_t spanned = 0;
    if (blockWidth <= 0 || blockHeight <= 0 || blockSize <= 0 || blockRowBytes < usedRowBytes ||
        __builtin_mul_overflow(blockRowBytes, blockHeight - 1, &spanned) ||
        __builtin_add_overflow(spanned, usedRowBytes, &spanned) || spanned > blockSize)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "Inconsistent TIFF strip or tile layout");
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));

    // With separate planes there is one pass per colour plane plus one for alpha; other extra
    // planes are never read.
    const int planes = separate ? map.colourChannels + (map.alpha >= 0 ? 1 : 0) : 1;
    for (int plane = 0; plane < planes; ++plane) {
        // For strips the inner loop runs once, since blockWidth is the full width.
        for (int64_t y0 = 0; y0 < height; y0 += blockHeight) {
            for (int64_t x0 = 0; x0 < width; x0 += blockWidth) {
                const int64_t rows = std::min<int64_t>(blockHeight, height - y0);
                const int64_t columns = std::min<int64_t>(blockWidth, width - x0);
                tmsize_t got;
                if (tiled) {
                    const uint32_t index = TIFFComputeTile(tif, uint32_t(x0), uint32_t(y0), 0, uint16_t(plane));
                    got = TIFFReadEncodedTile(tif, index, block.data(), blockSize);
                } else {
                    const uint32_t index = TIFFComputeStrip(tif, uint32_t(y0), uint16_t(plane));
                    got = TIFFReadEncodedStrip(tif, index, block.data(), blockSize);
                }
                // rows <= blockHeight, so this stays within the checked span.
                if (got < 0 || int64_t(got) < blockRowBytes * (rows - 1) + columns * samplesInBlock * bytesPerSample)
                    throw Failure(KL_IMAGEIO_ERR_FORMAT,
                                  "Cannot read the TIFF image: " +
                                      (messages.error[0] ? std::string(messages.error) : "the pixel data is cut short"));
                // -1 tells storeBlock the samples of a pixel are interleaved.
                const int storePlane = separate ? plane : -1;
                if (bits == 8)
                    storeBlock<uint8_t>(img, map, block.data(), blockRowBytes, samplesInBlock, storePlane, x0, y0,
                                        columns, rows);
                else
                    storeBlock<uint16_t>(img, map, block.data(), blockRowBytes, samplesInBlock, storePlane, x0,
                                         y0, columns, rows);
            }
        }
    }
}

namespace {

// Rows a strip holds: about this many bytes.
constexpr size_t kStripBytes = size_t(1) << 18;

// `rows` rows from y0 as the file holds them, one after the other: the
// channels the file has, samples in the machine's byte order.
void fileRows(const ImageView& view, int channels, int64_t y0, int64_t rows, uint8_t* out)
{
    const bool alpha = channels == 4;
    const int step = view.grey ? 3 : 1; // a grey row takes the first of each pixel's samples
    const int64_t samples = int64_t(view.width) * channels;
    const size_t rowSize = size_t(samples) * size_t(view.bits / 8);
    // out moves on by rowSize per row, so the caller's buffer must hold rows·rowSize bytes.
    for (int64_t y = y0; y < y0 + rows; ++y, out += rowSize) {
        if (alpha) {
            for (int64_t x = 0; x < view.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    const uint32_t v = c == 3 ? alphaSample(view, x, y)
                                       : view.bits == 8 ? view.row8(y)[x * 3 + c]
                                                        : hostToFile16(view.row16(y)[x * 3 + c]);
                    if (view.bits == 8)
                        out[size_t(x * 4 + c)] = uint8_t(v);
                    else
                        reinterpret_cast<uint16_t*>(out)[x * 4 + c] = uint16_t(v);
                }
        } else if (view.bits == 8 && !view.grey) {
            // An 8-bit RGB host row already has the file's layout, so it is copied whole.
            std::memcpy(out, view.row8(y), rowSize);
        } else if (view.bits == 8) {
            for (int64_t i = 0; i < samples; ++i)
                out[size_t(i)] = view.row8(y)[i * step];
        } else {
            const uint16_t* source = view.row16(y);
            uint16_t* target = reinterpret_cast<uint16_t*>(out);
            for (int64_t i = 0; i < samples; ++i)
                target[i] = hostToFile16(source[i * step]);
        }
    }
}

// A file in memory, for libtiff to code one strip into. No exception
// leaves these procedures: libtiff is C.
struct MemoryFile {
    // position may lie past the end after a seek: reading there returns nothing, and writing grows
    // the vector, zero-filling the gap.
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // Zero bytes read at or past the end signals end of data to libtiff.
    if (size < 0 || file->position >= file->bytes.size())
        return 0;
    const size_t n = std::min<size_t>(size_t(size), file->bytes.size() - size_t(file->position));
    std::memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}

tmsize_t memoryWrite(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0)
        return -1;
    // resize may throw bad_alloc; it is turned into -1, libtiff's write failure, so no exception
    // crosses into C.
    try {
        const size_t end = size_t(file->position) + size_t(size);
        if (end > file->bytes.size())
            file->bytes.resize(end);
    } catch (...) {
        return -1;
    }
    std::memcpy(file->bytes.data() + file->position, data, size_t(size));
    file->position += uint64_t(size);
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // Any whence other than SEEK_CUR and SEEK_END counts from zero.
    const uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}

int memoryClose(thandle_t)
{
    return 0;
}

toff_t memorySize(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

// Reporting no mapping makes libtiff use memoryRead instead.
int memoryMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

// Deflate level of TIFF strips: libtiff's default level costs half as
// much time again for files 2 % smaller.
constexpr int kDeflateLevel = 5;

// What a strip's coding depends on.
struct StripLayout {
    // The tags codeStrip sets on its in-memory file. They must match what saveTiff sets on the
    // real file, or the raw strips copied there would decode wrongly.
    uint32_t width = 0;
    uint16_t bits = 8, channels = 3, photometric = PHOTOMETRIC_RGB, compression = COMPRESSION_NONE;
};

// Codes one strip of `rows` rows with libtiff's own coder (and predictor),
// as the single strip of a TIFF file in memory, and returns the coded
// bytes as they go into the real file. raw may be rewritten.
std::vector<uint8_t> codeStrip(const StripLayout& layout, uint8_t* raw, size_t size, uint32_t rows)
{
    // memory, messages and options are declared before cleanup, so they are destroyed after it and
    // outlive the handle.
    MemoryFile memory;
    TiffMessages messages;
    Options options;
    if (!options.opts)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the TIFF library");
    TIFFOpenOptionsSetErrorHandlerExtR(options.opts, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.opts, onWarning, nullptr);
    TIFF* tif = TIFFClientOpenExt("strip", "w", &memory, memoryRead, memoryWrite, memorySeek, memoryClose,
                                  memorySize, memoryMap, memoryUnmap, options.opts);
    if (!tif)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot code a TIFF strip: " + tiffText(messages));
    struct Cleanup {
        TIFF* tif;
        ~Cleanup() { TIFFCleanup(tif); } // frees without writing a directory
    } cleanup{tif};
    // The chain stops at the first failing call. The write buffer is the raw size plus an eighth
    // plus 64 KiB: 256 KiB of rows gives 352 KiB.
    const bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width) &&
                    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows) &&
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
                    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.channels) &&
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric) &&
                    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
                    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression) &&
                    TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL)) &&
                    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows) &&
                    (layout.compression != COMPRESSION_ADOBE_DEFLATE ||
                     TIFFSetField(tif, TIFFTAG_ZIPQUALITY, kDeflateLevel)) &&
                    TIFFWriteBufferSetup(tif, nullptr, tmsize_t(size + size / 8 + 65536)) &&
                    TIFFWriteEncodedStrip(tif, 0, raw, tmsize_t(size)) >= 0;
    // After TIFFWriteEncodedStrip the coded strip lies at this offset in memory; the header bytes
    // before it are dropped, and only the strip is returned.
    const uint64_t offset = ok ? TIFFGetStrileOffset(tif, 0) : 0;
    const uint64_t count = ok ? TIFFGetStrileByteCount(tif, 0) : 0;
    if (!ok || offset + count > memory.bytes.size())
        throw Failure(KL_IMAGEIO_ERR_INTERNAL, "Cannot code a TIFF strip: " + tiffText(messages));
    return std::vector<uint8_t>(memory.bytes.begin() + ptrdiff_t(offset),
                                memory.bytes.begin() + ptrdiff_t(offset + count));
}

} // namespace

void saveTiff(int fd, const ImageView& view)
{
    TiffMessages messages;
    const bool alpha = hasAlpha(view);
    const int channels = alpha ? 4 : view.grey ? 1 : 3;
    // Four channels are counted whatever the image has, so BigTIFF is chosen early. For example,
    // 30000×30000 at 8 bits is 3.6·10⁹ bytes, above 3 GiB, and gives "w8".
    const uint64_t rawBytes = uint64_t(view.width) * uint64_t(view.height) * 4 * uint64_t(view.bits / 8);
    // Classic TIFF offsets are 32-bit; very large images need BigTIFF.
    const char* mode = rawBytes > (uint64_t(3) << 30) ? "w8" : "w";
    TiffFile file;
    // Zero keeps libtiff's default allocation limit for writing.
    file.tif = openTiff(fd, mode, messages, 0);
    TIFF* tif = file.tif;
    if (!tif)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the TIFF image: " + tiffText(messages));

    const size_t rowSize = size_t(view.width) * size_t(channels) * size_t(view.bits / 8);
    // About 256 KiB per strip, at least one row and at most the height. A 4000-pixel 8-bit RGB row
    // is 12000 bytes, giving 21 rows.
    const int64_t stripRows = std::min<int64_t>(view.height, int64_t(std::max<size_t>(1, kStripBytes / rowSize)));
    // Any setting other than none or LZW selects deflate.
    const uint16_t compression = view.tiffCompression == KL_IMAGEIO_TIFF_NONE ? COMPRESSION_NONE
                                 : view.tiffCompression == KL_IMAGEIO_TIFF_LZW ? COMPRESSION_LZW
                                                                               : COMPRESSION_ADOBE_DEFLATE;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(view.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(view.height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(view.bits)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           uint16_t(view.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(stripRows));
    // Uncompressed strips get no predictor. codeStrip sets the same horizontal predictor, so the
    // strips it codes agree with this tag.
    if (ok && compression != COMPRESSION_NONE)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    if (ok && view.profileSize > 0)
        ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(view.profileSize), view.profile);
    const uint16_t unassociated[1] = {EXTRASAMPLE_UNASSALPHA};
    // Declares alpha as the first extra sample, the layout loadTiff recognises.
    if (ok && alpha)
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), unassociated);
    const Metadata* metadata = view.strip ? nullptr : view.metadata;
    if (ok && metadata && metadata->dpiX > 0 && metadata->dpiY > 0)
        ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(metadata->dpiX)) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(metadata->dpiY)) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (!ok)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the TIFF image: " + tiffText(messages));

    // errno is cleared so that a reason found at the first error belongs to it.
    auto writeFailure = [&messages]() {
        std::string text = "Cannot write the TIFF image: " + tiffText(messages);
        if (messages.systemError != 0)
            text += " (" + errnoText(messages.systemError) + ")";
        return Failure(KL_IMAGEIO_ERR_IO, text);
    };
    errno = 0;
    // Rounded up: height 100 with 21-row strips gives 5 strips, the last holding 16 rows.
    const int64_t stripCount64 = (int64_t(view.height) + stripRows - 1) / stripRows;
    const int stripCount = int(stripCount64);
    auto rowsOf = [&](int strip) {
        return std::min<int64_t>(stripRows, int64_t(view.height) - int64_t(strip) * stripRows);
    };

    if (compression != COMPRESSION_NONE) {
        // Strips are coded apart on several threads (see codeStrip) and
        // written as they stand, in order.
        StripLayout layout;
        layout.width = uint32_t(view.width);
        layout.bits = uint16_t(view.bits);
        layout.channels = uint16_t(channels);
        layout.photometric = uint16_t(view.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        layout.compression = compression;
        // Never more threads than strips. Each worker reuses its own scratch buffer, sized for a
        // full strip even when coding the shorter last one.
        const int threads = std::min(writerThreads(view.threads), stripCount);
        std::vector<std::vector<uint8_t>> scratch(size_t(std::max(threads, 1)));
        std::vector<std::vector<uint8_t>> strips(static_cast<size_t>(stripCount));
        runInOrder(
            stripCount, threads,
            [&](int i, int worker) {
                std::vector<uint8_t>& raw = scratch[size_t(worker)];
                const int64_t rows = rowsOf(i);
                raw.resize(size_t(stripRows) * rowSize);
                fileRows(view, channels, int64_t(i) * stripRows, rows, raw.data());
                strips[size_t(i)] = codeStrip(layout, raw.data(), size_t(rows) * rowSize, uint32_t(rows));
            },
            [&](int i) {
                std::vector<uint8_t>& out = strips[size_t(i)];
                // The bytes were already coded with the compression and predictor this file
                // declares, so they are stored as they are, at strip index i.
                if (TIFFWriteRawStrip(tif, uint32_t(i), out.data(), tmsize_t(out.size())) < 0)
                    throw writeFailure();
                // Swapping with an empty vector frees the coded bytes, so written strips do not
                // pile up in memory.
                std::vector<uint8_t>().swap(out);
            });
    } else {
        // Without compression one thread fills one scratch buffer strip by strip, and libtiff
        // writes the rows as given.
        std::vector<uint8_t> scratch(size_t(stripRows) * rowSize);
        for (int i = 0; i < stripCount; ++i) {
            const int64_t rows = rowsOf(i);
            fileRows(view, channels, int64_t(i) * stripRows, rows, scratch.data());
            if (TIFFWriteEncodedStrip(tif, uint32_t(i), scratch.data(), tmsize_t(size_t(rows) * rowSize)) < 0)
                throw writeFailure();
        }
    }
    // Writes the tags and strip offsets; the file is complete only after this, and TiffFile then
    // closes the handle.
    if (!TIFFWriteDirectory(tif))
        throw writeFailure();
}

} // namespace klio
