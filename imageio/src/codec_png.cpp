// PNG through libpng. libpng reports errors through our error hook, which
// records the text and longjmps back into the stage that called the library;
// as in the JPEG codec, the stages hold only trivially destructible locals and
// the C++ code around them owns every resource.
#include "image_common.h"
#include "inorder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <png.h>
#include <zlib.h>

namespace klio {
namespace {

struct PngErrors {
    char text[256] = "";
    int systemError = 0; // errno when the error was raised, for write failures
};

void onError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->systemError = errno;
    std::snprintf(errors->text, sizeof errors->text, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// ---- reading ----

struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors;
    int passes = 1;
    ~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool readHeader(Decoder& d, FILE* file)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_init_io(d.png, file);
    // Our own pixel-buffer limit decides; libpng's default would refuse
    // widths over a million with a less helpful text.
    png_set_user_limits(d.png, 0x7fffffff, 0x7fffffff);
    png_read_info(d.png, d.info);
    return true;
}

// Asks libpng for 8- or 16-bit RGB rows (16-bit in host byte order).
bool setTransforms(Decoder& d, bool keepAlpha)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    const int colorType = png_get_color_type(d.png, d.info);
    const int bitDepth = png_get_bit_depth(d.png, d.info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(d.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(d.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(d.png);
    if (!keepAlpha)
        png_set_strip_alpha(d.png);
    if (bitDepth == 16)
        png_set_swap(d.png);
    d.passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    return true;
}

// Interlaced images come in several passes over every row, each pass
// completing the pixels the previous ones left.
bool readRows(Decoder& d, uint8_t* first, int64_t stride, int64_t height)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    for (int pass = 0; pass < d.passes; ++pass)
        for (int64_t y = 0; y < height; ++y)
            png_read_row(d.png, first + y * stride, nullptr);
    // Reading to the end catches files cut short after the pixel data.
    png_read_end(d.png, nullptr);
    return true;
}

Failure readFailure(const Decoder& d)
{
    return Failure(KL_IMAGEIO_ERR_FORMAT, std::string("Cannot read the PNG image: ") + d.errors.text);
}

// ---- writing ----
//
// libpng writes the chunks around the pixels; the pixel data itself is
// filtered and deflated here, band by band on several threads, as
// independent raw deflate streams. Every band but the last ends on a byte
// boundary with a sync flush, so the bands joined behind one zlib header
// and the Adler-32 of the whole form one valid zlib stream.
// (libdeflate's level 1 is faster still, but every buffer it compresses
// ends in a final block, so its bands cannot be joined into one stream.)

// Rows a band holds: about this many bytes of filtered rows.
constexpr size_t kBandBytes = size_t(1) << 19;
// Largest IDAT chunk written; chunk lengths must stay below 2^31.
constexpr size_t kMaxChunk = size_t(1) << 30;

struct Encoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors;
    ~Encoder() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// How the rows of the file are laid out.
struct PngRows {
    bool alpha = false;
    int channels = 3;
    size_t bytes = 0; // bytes of one row, without its filter type
    int pixelBytes = 3;
};

PngRows pngRows(const ImageView& view)
{
    PngRows r;
    r.alpha = hasAlpha(view);
    r.channels = r.alpha ? 4 : view.grey ? 1 : 3;
    r.pixelBytes = r.channels * (view.bits / 8);
    r.bytes = size_t(view.width) * size_t(r.pixelBytes);
    return r;
}

// Row y as the file holds it: the channels the file has, 16-bit samples
// big-endian. The caller's row itself when it already is (8-bit RGB),
// otherwise made in scratch.
const uint8_t* fileRow(const ImageView& view, const PngRows& rows, int64_t y, uint8_t* scratch)
{
    if (view.bits == 8 && rows.channels == 3)
        return view.row8(y);
    const int step = view.grey ? 3 : 1; // a grey row takes the first of each pixel's samples
    if (rows.alpha) {
        for (int64_t x = 0; x < view.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t v = c < 3 ? (view.bits == 8 ? view.row8(y)[x * 3 + c]
                                                           : hostToFile16(view.row16(y)[x * 3 + c]))
                                         : alphaSample(view, x, y);
                if (view.bits == 8) {
                    scratch[x * 4 + c] = uint8_t(v);
                } else {
                    scratch[(x * 4 + c) * 2] = uint8_t(v >> 8);
                    scratch[(x * 4 + c) * 2 + 1] = uint8_t(v & 0xFF);
                }
            }
    } else if (view.bits == 8) {
        const int64_t samples = int64_t(view.width) * rows.channels;
        for (int64_t i = 0; i < samples; ++i)
            scratch[i] = view.row8(y)[i * step];
    } else {
        const int64_t samples = int64_t(view.width) * rows.channels;
        const uint16_t* source = view.row16(y);
        for (int64_t i = 0; i < samples; ++i) {
            const uint16_t v = hostToFile16(source[i * step]);
            scratch[2 * i] = uint8_t(v >> 8);
            scratch[2 * i + 1] = uint8_t(v & 0xFF);
        }
    }
    return scratch;
}

// The Paeth filter (type 4) of a row of n bytes; prior is the row above,
// zeros for the first row. Branch-free, so the compiler vectorises it.
void paethRow(const uint8_t* row, const uint8_t* prior, uint8_t* out, size_t n, size_t pixelBytes)
{
    const size_t head = std::min(n, pixelBytes);
    for (size_t i = 0; i < head; ++i)
        out[i] = uint8_t(row[i] - prior[i]);
    for (size_t i = head; i < n; ++i) {
        const int a = row[i - pixelBytes], b = prior[i], c = prior[i - pixelBytes];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = uint8_t(row[i] - predictor);
    }
}

// Level 1 matches runs only (deflate's run-length strategy): on filtered
// photographs that is as fast as zlib's own level 1 and a few per cent
// smaller. Level 0 stores the rows unfiltered.
constexpr int kDefaultPngLevel = 1;

struct Band {
    std::vector<uint8_t> bytes; // raw deflate data
    uLong adler = 1;            // Adler-32 of the filtered rows
    uint64_t length = 0;        // bytes of filtered rows
};

// What one worker reuses from band to band.
struct BandWorker {
    z_stream stream{};
    bool ready = false;
    std::vector<uint8_t> prior, current, filtered;
    ~BandWorker()
    {
        if (ready)
            deflateEnd(&stream);
    }
};

// Runs deflate on what the stream holds, growing out as needed.
void deflateInto(z_stream& z, std::vector<uint8_t>& out, size_t& used, int flush)
{
    for (;;) {
        if (out.size() - used < 64)
            out.resize(out.size() + out.size() / 2 + 4096);
        const size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
        z.next_out = out.data() + used;
        z.avail_out = uInt(room);
        const int rc = deflate(&z, flush);
        used += room - z.avail_out;
        if (rc == Z_STREAM_ERROR)
            throw Failure(KL_IMAGEIO_ERR_INTERNAL, "The PNG compressor failed");
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0)
            return;
    }
}

void compressBand(const ImageView& view, const PngRows& rows, int level, int64_t y0, int64_t y1, bool last,
                  BandWorker& w, Band& band)
{
    if (!w.ready) {
        const int strategy = level == 1 ? Z_RLE : Z_DEFAULT_STRATEGY;
        if (deflateInit2(&w.stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
            throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the PNG compressor");
        w.ready = true;
        w.prior.resize(rows.bytes);
        w.current.resize(rows.bytes);
        w.filtered.resize(rows.bytes + 1);
    } else if (deflateReset(&w.stream) != Z_OK) {
        throw Failure(KL_IMAGEIO_ERR_INTERNAL, "The PNG compressor failed");
    }
    const uint64_t length = uint64_t(y1 - y0) * (rows.bytes + 1);
    band.bytes.resize(deflateBound(&w.stream, uLong(length)) + 64);
    size_t used = 0;
    band.adler = adler32(0, nullptr, 0);
    band.length = length;

    const uint8_t* prior = nullptr;
    if (y0 > 0)
        prior = fileRow(view, rows, y0 - 1, w.prior.data());
    else
        std::fill(w.prior.begin(), w.prior.end(), uint8_t(0));
    if (!prior)
        prior = w.prior.data();
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = fileRow(view, rows, y, w.current.data());
        if (level == 0) {
            w.filtered[0] = 0;
            std::memcpy(w.filtered.data() + 1, row, rows.bytes);
        } else {
            w.filtered[0] = 4;
            paethRow(row, prior, w.filtered.data() + 1, rows.bytes, size_t(rows.pixelBytes));
        }
        // Rows are shorter than 2^32 bytes (the record's rowBytes is 32-bit).
        band.adler = adler32_z(band.adler, w.filtered.data(), w.filtered.size());
        w.stream.next_in = w.filtered.data();
        w.stream.avail_in = uInt(w.filtered.size());
        deflateInto(w.stream, band.bytes, used, Z_NO_FLUSH);
        // The row above the next one: the caller's row, or keep this scratch.
        if (row == w.current.data()) {
            std::swap(w.prior, w.current);
            prior = w.prior.data();
        } else {
            prior = row;
        }
    }
    deflateInto(w.stream, band.bytes, used, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.bytes.resize(used);
}

// The chunks before the pixel data: signature, header, profile, resolution.
bool writeHead(Encoder& e, FILE* file, const ImageView& view, const PngRows& rows)
{
    if (setjmp(png_jmpbuf(e.png)))
        return false;
    png_init_io(e.png, file);
    png_set_IHDR(e.png, e.info, png_uint_32(view.width), png_uint_32(view.height), view.bits,
                 rows.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : view.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (view.profileSize > 0)
        png_set_iCCP(e.png, e.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, view.profile,
                     png_uint_32(view.profileSize));
    const Metadata* metadata = view.strip ? nullptr : view.metadata;
    if (metadata && metadata->dpiX > 0 && metadata->dpiY > 0)
        png_set_pHYs(e.png, e.info, png_uint_32(std::lround(metadata->dpiX / 0.0254)),
                     png_uint_32(std::lround(metadata->dpiY / 0.0254)), PNG_RESOLUTION_METER);
    png_write_info(e.png, e.info);
    return true;
}

// An IDAT chunk of prefix, data and suffix (each may be empty).
bool writeIdat(Encoder& e, const uint8_t* prefix, size_t prefixSize, const uint8_t* data, size_t size,
               const uint8_t* suffix, size_t suffixSize)
{
    if (setjmp(png_jmpbuf(e.png)))
        return false;
    static const png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
    png_write_chunk_start(e.png, kIdat, png_uint_32(prefixSize + size + suffixSize));
    if (prefixSize > 0)
        png_write_chunk_data(e.png, prefix, prefixSize);
    if (size > 0)
        png_write_chunk_data(e.png, data, size);
    if (suffixSize > 0)
        png_write_chunk_data(e.png, suffix, suffixSize);
    png_write_chunk_end(e.png);
    return true;
}

bool writeEnd(Encoder& e)
{
    if (setjmp(png_jmpbuf(e.png)))
        return false;
    static const png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};
    png_write_chunk(e.png, kIend, nullptr, 0);
    return true;
}

} // namespace

void loadPng(int fd, DecodedImage& img)
{
    StdioStream stream(fd, "rb");
    Decoder d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.errors, onError, onWarning);
    if (d.png)
        d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the PNG decoder");

    if (!readHeader(d, stream.get()))
        throw readFailure(d);

    const png_uint_32 width = png_get_image_width(d.png, d.info);
    const png_uint_32 height = png_get_image_height(d.png, d.info);
    const int bits = png_get_bit_depth(d.png, d.info) == 16 ? 16 : 8;

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(d.png, d.info, &name, &compression, &profile, &profileSize) &&
        isRgbIccProfile(profile, profileSize))
        img.profile.assign(profile, profile + profileSize);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(d.png, d.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0 &&
        resY > 0) {
        img.metadata->dpiX = resX * 0.0254;
        img.metadata->dpiY = resY * 0.0254;
    }

    // An alpha channel is read too and kept beside the pixels.
    const bool alpha = (png_get_color_type(d.png, d.info) & PNG_COLOR_MASK_ALPHA) != 0;
    if (!setTransforms(d, alpha))
        throw readFailure(d);
    const int channels = alpha ? 4 : 3;
    const size_t sampleBytes = size_t(bits / 8);
    const size_t rowSize = size_t(width) * channels * sampleBytes;
    if (png_get_channels(d.png, d.info) != channels || png_get_rowbytes(d.png, d.info) != rowSize)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "Unsupported PNG pixel layout");

    allocatePixels(img, width, height, bits);
    if (!alpha) {
        if (!readRows(d, img.row8(0), img.rowBytes, img.height))
            throw readFailure(d);
    } else {
        std::vector<uint8_t> rgba(rowSize * height);
        if (!readRows(d, rgba.data(), int64_t(rowSize), img.height))
            throw readFailure(d);
        std::vector<uint8_t>& plane = img.metadata->alpha;
        plane.resize(size_t(width) * height * sampleBytes);
        for (int64_t y = 0; y < img.height; ++y) {
            const uint8_t* source = rgba.data() + size_t(y) * rowSize;
            uint8_t* row = img.row8(y);
            for (int64_t x = 0; x < img.width; ++x) {
                std::memcpy(row + x * 3 * sampleBytes, source + x * 4 * sampleBytes, 3 * sampleBytes);
                std::memcpy(plane.data() + (size_t(y) * width + x) * sampleBytes,
                            source + (x * 4 + 3) * sampleBytes, sampleBytes);
            }
        }
        img.metadata->alphaBits = bits;
    }

    if (bits == 16)
        for (int64_t y = 0; y < img.height; ++y) {
            uint16_t* row = img.row16(y);
            for (int64_t i = 0; i < int64_t(img.width) * 3; ++i)
                row[i] = fileToHost16(row[i]);
        }
}

void savePng(int fd, const ImageView& view)
{
    StdioStream stream(fd, "wb");
    Encoder e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.errors, onError, onWarning);
    if (e.png)
        e.info = png_create_info_struct(e.png);
    if (!e.png || !e.info)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the PNG encoder");
    auto failed = [&]() {
        const bool writeFailed = std::ferror(stream.get()) && e.errors.systemError != 0;
        return Failure(KL_IMAGEIO_ERR_IO, std::string("Cannot write the PNG image: ") +
                                              (writeFailed ? errnoText(e.errors.systemError) : e.errors.text));
    };

    const PngRows rows = pngRows(view);
    if (!writeHead(e, stream.get(), view, rows))
        throw failed();

    const int level = view.pngLevel >= 0 ? view.pngLevel : kDefaultPngLevel;
    const int64_t bandRows = int64_t(std::max<size_t>(1, kBandBytes / (rows.bytes + 1)));
    const int64_t bandCount64 = (int64_t(view.height) + bandRows - 1) / bandRows;
    const int bandCount = int(bandCount64);
    // Storing (level 0) is a copy: more threads only add their start-up.
    const int threads = level == 0 ? 1 : std::min(writerThreads(view.threads), bandCount);
    std::vector<BandWorker> workers(size_t(std::max(threads, 1)));
    std::vector<Band> bands(static_cast<size_t>(bandCount));

    // The zlib header: deflate with a 32 KiB window, the level class, and
    // the check bits that make the two bytes a multiple of 31.
    const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    uint8_t header[2] = {0x78, uint8_t(levelClass << 6)};
    header[1] = uint8_t(header[1] + 31 - ((header[0] << 8) | header[1]) % 31);
    uLong adler = adler32(0, nullptr, 0);

    runInOrder(
        bandCount, threads,
        [&](int i, int worker) {
            const int64_t y0 = int64_t(i) * bandRows;
            const int64_t y1 = std::min<int64_t>(y0 + bandRows, view.height);
            compressBand(view, rows, level, y0, y1, i == bandCount - 1, workers[size_t(worker)],
                         bands[size_t(i)]);
        },
        [&](int i) {
            Band& band = bands[size_t(i)];
            adler = adler32_combine(adler, band.adler, z_off_t(band.length));
            const bool first = i == 0, last = i == bandCount - 1;
            const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                                        uint8_t(adler)};
            size_t done = 0;
            do {
                const size_t size = std::min(kMaxChunk, band.bytes.size() - done);
                const bool end = done + size == band.bytes.size();
                if (!writeIdat(e, first && done == 0 ? header : nullptr, first && done == 0 ? 2 : 0,
                               band.bytes.data() + done, size, last && end ? trailer : nullptr,
                               last && end ? 4 : 0))
                    throw failed();
                done += size;
            } while (done < band.bytes.size());
            std::vector<uint8_t>().swap(band.bytes);
        });
    if (!writeEnd(e))
        throw failed();
    stream.finish();
}

} // namespace klio
