// PNG through libpng. libpng reports errors through our error hook, which
// records the text and longjmps back into the stage that called the library;
// as in the JPEG codec, the stages hold only trivially destructible locals and
// the C++ code around them owns every resource.
#include "image_common.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <png.h>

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

struct Encoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors;
    ~Encoder() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool encode(Encoder& e, FILE* file, const ImageView& view, uint8_t* scratch)
{
    if (setjmp(png_jmpbuf(e.png)))
        return false;
    png_init_io(e.png, file);
    const bool alpha = hasAlpha(view);
    png_set_IHDR(e.png, e.info, png_uint_32(view.width), png_uint_32(view.height), view.bits,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : view.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (view.profileSize > 0)
        png_set_iCCP(e.png, e.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, view.profile,
                     png_uint_32(view.profileSize));
    const Metadata* metadata = view.strip ? nullptr : view.metadata;
    if (metadata && metadata->dpiX > 0 && metadata->dpiY > 0)
        png_set_pHYs(e.png, e.info, png_uint_32(std::lround(metadata->dpiX / 0.0254)),
                     png_uint_32(std::lround(metadata->dpiY / 0.0254)), PNG_RESOLUTION_METER);
    png_write_info(e.png, e.info);
    const int step = view.grey ? 3 : 1; // a grey row takes the first of each pixel's samples
    const int64_t samples = int64_t(view.width) * (view.grey ? 1 : 3);
    for (int64_t y = 0; y < view.height; ++y) {
        if (alpha) {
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
            png_write_row(e.png, scratch);
        } else if (view.bits == 8 && !view.grey) {
            png_write_row(e.png, view.row8(y));
        } else if (view.bits == 8) {
            for (int64_t i = 0; i < samples; ++i)
                scratch[i] = view.row8(y)[i * step];
            png_write_row(e.png, scratch);
        } else {
            // PNG stores 16-bit samples big-endian.
            const uint16_t* source = view.row16(y);
            for (int64_t i = 0; i < samples; ++i) {
                const uint16_t v = hostToFile16(source[i * step]);
                scratch[2 * i] = uint8_t(v >> 8);
                scratch[2 * i + 1] = uint8_t(v & 0xFF);
            }
            png_write_row(e.png, scratch);
        }
    }
    png_write_end(e.png, e.info);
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
    std::vector<uint8_t> scratch(size_t(view.width) * 8);
    Encoder e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.errors, onError, onWarning);
    if (e.png)
        e.info = png_create_info_struct(e.png);
    if (!e.png || !e.info)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "Cannot set up the PNG encoder");
    if (!encode(e, stream.get(), view, scratch.data())) {
        const bool writeFailed = std::ferror(stream.get()) && e.errors.systemError != 0;
        throw Failure(KL_IMAGEIO_ERR_IO, std::string("Cannot write the PNG image: ") +
                                             (writeFailed ? errnoText(e.errors.systemError) : e.errors.text));
    }
    stream.finish();
}

} // namespace klio
