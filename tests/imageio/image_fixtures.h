// Test fixtures for klImageIO: synthetic images, reference writers and
// readers built straight on libjpeg, libpng and libtiff (so the library is
// checked against the codecs, not against itself), crafted headers and
// scratch folders. Writers abort on codec errors; they only see valid input.
#pragma once

#include "klImageIO.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace fx {

using Bytes = std::vector<uint8_t>;

inline Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The file is truncated, so it holds exactly these bytes afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder under the temporary directory, removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "klImageIO-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Grants owner rwx to every entry and to the folder itself before removing, so entries whose
    // permissions were taken away can still be deleted. The error_code overloads keep the
    // destructor from throwing.
    ~ScratchDir()
    {
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        // Sorted, so comparisons do not depend on the order of directory listing.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Samples as stored in a file: `channels` interleaved samples a pixel,
// 8- or 16-bit values (0..255 or 0..65535).
struct FileImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    int bits = 8;
    std::vector<uint16_t> samples;

    // Row-major with interleaved channels; with width 4 and 3 channels, (1, 2, 0) is sample (2 * 4
    // + 1) * 3 = 27.
    uint16_t& at(int x, int y, int c) { return samples[(size_t(y) * width + x) * channels + c]; }
    uint16_t at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
    uint32_t maxValue() const { return bits == 8 ? 255u : 65535u; }
};

// Smooth ramps (so lossy codecs stay close) that reach both extremes;
// `levels` > 0 quantises each channel to that many values (for palettes).
inline FileImage gradient(int width, int height, int channels, int bits, int levels = 0)
{
    FileImage img{width, height, channels, bits, {}};
    img.samples.resize(size_t(width) * height * channels);
    const double max = img.maxValue();
    // Width and height must be at least 2, or the ramps divide by zero.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double t;
                // Channel c % 4 picks a horizontal, vertical, diagonal or reversed horizontal
                // ramp, each running from 0 to max.
                switch (c % 4) {
                case 0: t = double(x) / (width - 1); break;
                case 1: t = double(y) / (height - 1); break;
                case 2: t = double(x + y) / (width + height - 2); break;
                default: t = 1.0 - double(x) / (width - 1); break;
                }
                if (levels > 0)
                    t = std::round(t * (levels - 1)) / (levels - 1);
                img.at(x, y, c) = uint16_t(std::lround(t * max));
            }
    return img;
}

// Reference mapping of a 16-bit file sample to the host range.
inline uint16_t hostFrom16(uint32_t v)
{
    // Scales 0..65535 onto 0..32768 with rounding. For example, 65535 becomes 32768 and 32768
    // becomes round(16384.25) = 16384.
    return uint16_t(std::lround(v * 32768.0 / 65535.0));
}

// ---- ICC profiles ----

inline Bytes srgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call only reports the size; the second fills the buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An sRGB profile padded past one JPEG marker's capacity, so it takes
// several APP2 chunks; the header's size field follows the padding.
inline Bytes largeProfile(size_t size = 150000)
{
    Bytes bytes = srgbProfile();
    const size_t original = bytes.size();
    bytes.resize(size);
    for (size_t i = original; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + 7);
    // The first four bytes are the ICC header's big-endian size field. At the default size, 150000
    // = 0x000249F0, and about 64 KB per APP2 marker means three markers.
    bytes[0] = uint8_t(size >> 24);
    bytes[1] = uint8_t(size >> 16);
    bytes[2] = uint8_t(size >> 8);
    bytes[3] = uint8_t(size);
    return bytes;
}

// ---- PNG ----

struct PngOptions {
    bool palette = false;     // index the image's colours
    bool transparent = false; // with a tRNS chunk (palette only)
    bool interlace = false;
    // An empty profile writes no iCCP chunk.
    Bytes icc;
};

inline void writePng(const std::string& path, const FileImage& img, const PngOptions& options = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // Indexed by channel count from 1 to 4; entry 0 is never used.
    const int colorTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    const int colorType = options.palette ? PNG_COLOR_TYPE_PALETTE : colorTypes[img.channels];
    png_set_IHDR(png, info, img.width, img.height, img.bits, colorType,
                 options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<Bytes> rows(img.height);
    if (options.palette) {
        std::map<uint32_t, uint8_t> index;
        std::vector<png_color> colours;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // Packs 8-bit RGB into one key. Colours are numbered in the order first met in
                // raster order, and the index is a single byte.
                const uint32_t key = (img.at(x, y, 0) << 16) | (img.at(x, y, 1) << 8) | img.at(x, y, 2);
                if (!index.count(key)) {
                    index[key] = uint8_t(colours.size());
                    colours.push_back(png_color{png_byte(key >> 16), png_byte(key >> 8), png_byte(key)});
                }
                rows[y].push_back(index[key]);
            }
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        if (options.transparent) {
            Bytes alpha(colours.size());
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = uint8_t(i * 13);
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
    } else {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                for (int c = 0; c < img.channels; ++c) {
                    const uint16_t v = img.at(x, y, c);
                    // PNG stores 16-bit samples big-endian, so the high byte goes first.
                    if (img.bits == 16)
                        rows[y].push_back(uint8_t(v >> 8));
                    rows[y].push_back(uint8_t(v));
                }
    }
    if (!options.icc.empty())
        png_set_iCCP(png, info, "icc", 0, options.icc.data(), png_uint_32(options.icc.size()));
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // The header chunks, including PLTE, tRNS and iCCP, must go out before the pixel rows.
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Reads an RGB PNG as stored, without any transformation.
inline FileImage readPngRaw(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // PNG_TRANSFORM_IDENTITY keeps the file's depth, channels and palette indices unchanged.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    FileImage img{int(png_get_image_width(png, info)), int(png_get_image_height(png, info)),
                  int(png_get_channels(png, info)), int(png_get_bit_depth(png, info)), {}};
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < img.height; ++y)
        for (int i = 0; i < img.width * img.channels; ++i)
            img.samples.push_back(img.bits == 16 ? uint16_t((rows[y][2 * i] << 8) | rows[y][2 * i + 1])
                                                 : rows[y][i]);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return img;
}

inline void putBe32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

inline void appendPngChunk(Bytes& out, const char* type, const Bytes& data)
{
    putBe32(out, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and the data, not the length field.
    putBe32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose header claims the given size (with valid checksums), followed
// by a little pixel data.
inline Bytes craftPng(uint32_t width, uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    // Bit depth 8, colour type 2 (RGB), and default compression, filter and interlace.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    appendPngChunk(out, "IHDR", ihdr);
    // 64 zero bytes compress to well under 128. They decode to only a few rows; at width 1, a row
    // is 1 filter byte plus 3 samples, so 16 rows.
    Bytes raw(64, 0), packed(128);
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    appendPngChunk(out, "IDAT", packed);
    appendPngChunk(out, "IEND", {});
    return out;
}

// ---- JPEG ----

struct JpegOptions {
    bool progressive = false;
    int quality = 95;
    // 2, 2 gives 4:2:0 subsampling, and 1, 1 gives none.
    int chromaX = 2, chromaY = 2; // luminance sampling factors (chroma is 1, 1)
    std::vector<std::pair<int, Bytes>> markers; // (marker code, payload) after the header
    Bytes icc;
};

// 8-bit images of 1 (grey), 3 (RGB) or 4 (CMYK) channels.
inline void writeJpeg(const std::string& path, const FileImage& img, const JpegOptions& options = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = img.width;
    cinfo.image_height = img.height;
    cinfo.input_components = img.channels;
    // The colour space must be set before jpeg_set_defaults, which picks its defaults from it.
    cinfo.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : img.channels == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (img.channels == 3) {
        cinfo.comp_info[0].h_samp_factor = options.chromaX;
        cinfo.comp_info[0].v_samp_factor = options.chromaY;
    }
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers are only accepted after jpeg_start_compress and before the first scanline.
    for (const auto& marker : options.markers)
        jpeg_write_marker(&cinfo, marker.first, marker.second.data(), unsigned(marker.second.size()));
    if (!options.icc.empty())
        jpeg_write_icc_profile(&cinfo, options.icc.data(), unsigned(options.icc.size()));
    Bytes row(size_t(img.width) * img.channels);
    for (int y = 0; y < img.height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(img.samples[size_t(y) * row.size() + i]);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// The markers between SOI and the first frame header, in file order.
inline std::vector<std::pair<int, Bytes>> jpegMarkers(const Bytes& file)
{
    std::vector<std::pair<int, Bytes>> markers;
    size_t i = 2;
    // The loop stops at the first marker outside E0..FE, normally a quantisation table or frame
    // header. Grey and YCbCr output from writeJpeg begins with the JFIF APP0 that
    // jpeg_set_defaults enables.
    while (i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] >= 0xE0 && file[i + 1] <= 0xFE) {
        const size_t length = (size_t(file[i + 2]) << 8) | file[i + 3];
        // The length field counts its own two bytes, so the payload is length - 2 bytes. For
        // example, APP0 with length 16 holds 14 bytes, and the next marker is at i + 18.
        markers.emplace_back(file[i + 1], Bytes(file.begin() + i + 4, file.begin() + i + 2 + length));
        i += 2 + length;
    }
    return markers;
}

// A valid small JPEG whose frame header then claims the given size.
inline Bytes craftJpeg(const std::string& scratchPath, uint16_t width, uint16_t height)
{
    writeJpeg(scratchPath, gradient(8, 8, 3, 8));
    Bytes bytes = readBytes(scratchPath);
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = uint8_t(height >> 8);
            bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8);
            bytes[i + 8] = uint8_t(width);
            break;
        }
    return bytes;
}

// ---- TIFF ----

struct TiffOptions {
    uint16_t compression = COMPRESSION_NONE;
    bool separate = false;   // one plane per sample
    bool tiled = false;      // 16 x 16 tiles instead of strips
    bool minIsWhite = false; // grey stored inverted
    bool palette = false;    // 8-bit indices into a colormap
    bool bigEndian = false;
    Bytes icc;
};

inline void writeTiff(const std::string& path, const FileImage& img, const TiffOptions& options = {})
{
    // The "b" and "l" mode letters make libtiff write big- or little-endian files.
    TIFF* tif = TIFFOpen(path.c_str(), options.bigEndian ? "wb" : "wl");
    // A palette TIFF stores one index per pixel whatever the image's channel count.
    const int samples = options.palette ? 1 : img.channels;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(img.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(options.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options.compression);
    uint16_t photometric = img.channels >= 3 ? PHOTOMETRIC_RGB
                           : options.minIsWhite ? PHOTOMETRIC_MINISWHITE
                                                : PHOTOMETRIC_MINISBLACK;
    if (options.palette)
        photometric = PHOTOMETRIC_PALETTE;
    // JPEG compression overrides the photometric choice. With JPEGCOLORMODE_RGB set below, libtiff
    // takes RGB rows and converts them to YCbCr itself.
    if (options.compression == COMPRESSION_JPEG)
        photometric = PHOTOMETRIC_YCBCR;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (options.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (!options.palette && (img.channels == 2 || img.channels == 4)) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    std::vector<uint8_t> indices;
    if (options.palette) {
        // TIFF colormaps hold 2^bits entries per channel, which is 256 here. Entries stay 0 where
        // no colour is used, and values are 16-bit, so 255 * 257 = 65535.
        std::vector<uint16_t> map[3];
        std::map<uint32_t, uint8_t> index;
        for (auto& m : map)
            m.assign(256, 0);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint32_t key = (img.at(x, y, 0) << 16) | (img.at(x, y, 1) << 8) | img.at(x, y, 2);
                if (!index.count(key)) {
                    const uint8_t i = uint8_t(index.size());
                    index[key] = i;
                    for (int c = 0; c < 3; ++c)
                        map[c][i] = uint16_t(img.at(x, y, c) * 257);
                }
                indices.push_back(index[key]);
            }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (!options.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(options.icc.size()), options.icc.data());

    const int bytes = img.bits / 8;
    auto sample = [&](int x, int y, int s) -> uint32_t {
        if (options.palette)
            return indices[size_t(y) * img.width + x];
        const uint32_t v = img.at(x, y, s);
        // MinIsWhite inverts the stored value, so at 8 bits, 0 is written as 255.
        return options.minIsWhite ? img.maxValue() - v : v;
    };
    auto put = [&](uint8_t* out, uint32_t v) {
        const uint16_t wide = uint16_t(v);
        if (bytes == 2)
            std::memcpy(out, &wide, 2);
        else
            *out = uint8_t(v);
    };
    // Separate planes write each sample as its own pass of one-sample pixels; contiguous storage
    // is a single plane with every sample interleaved.
    const int planes = options.separate ? samples : 1;
    const int perPixel = options.separate ? 1 : samples;
    if (options.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // TIFFTileSize depends on the tile dimensions, so it must come after they are set.
        Bytes tile(size_t(TIFFTileSize(tif)));
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < img.height; ty += 16)
                for (int tx = 0; tx < img.width; tx += 16) {
                    // Cleared for every tile, so edge tiles hold zeros beyond the image. A 48 x 32
                    // image makes 3 x 2 tiles per plane.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = ty; y < std::min(ty + 16, img.height); ++y)
                        for (int x = tx; x < std::min(tx + 16, img.width); ++x)
                            for (int s = 0; s < perPixel; ++s)
                                put(&tile[(size_t((y - ty) * 16 + (x - tx)) * perPixel + s) * bytes],
                                    sample(x, y, options.separate ? plane : s));
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane));
                }
    } else {
        // JPEG strips use 16 rows to match whole MCUs. Otherwise 5 rows make several strips with a
        // short last one; 32 rows give 7 strips, the last holding 2 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, options.compression == COMPRESSION_JPEG ? 16u : 5u);
        Bytes row(size_t(img.width) * perPixel * bytes);
        // With separate planes, all rows of plane 0 are written before any row of plane 1, the
        // order in which TIFFWriteScanline accepts them.
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < img.height; ++y) {
                for (int x = 0; x < img.width; ++x)
                    for (int s = 0; s < perPixel; ++s)
                        put(&row[(size_t(x) * perPixel + s) * bytes], sample(x, y, options.separate ? plane : s));
                TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(plane));
            }
    }
    TIFFClose(tif);
}

// Reads a contiguous RGB TIFF as stored.
inline FileImage readTiffRaw(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    FileImage img;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    img = FileImage{int(width), int(height), samples, bits, {}};
    Bytes row(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; ++y) {
        // Reads plane 0 only; 16-bit samples arrive in host order and are copied out whole.
        TIFFReadScanline(tif, row.data(), y, 0);
        for (size_t i = 0; i < size_t(width) * samples; ++i) {
            uint16_t v = row[i];
            if (bits == 16)
                std::memcpy(&v, &row[2 * i], 2);
            img.samples.push_back(v);
        }
    }
    TIFFClose(tif);
    return img;
}

// A little-endian TIFF of one strip whose directory claims the given
// layout; the strip holds `dataBytes` bytes at `dataOffset` (0: right
// after the directory).
inline Bytes craftTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                       uint32_t dataBytes = 16, uint32_t dataOffset = 0)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint16_t photometric = samples >= 3 ? 2 : 1;
    // Tags go in ascending order as TIFF requires. Types 3 and 4 are SHORT and LONG, compression 1
    // means none, and photometric 2 is RGB while 1 is BlackIsZero. One strip covers the whole
    // height, with at least 1 row.
    std::vector<Entry> entries = {
        {256, 4, 1, width},      {257, 4, 1, height},     {258, 3, 1, bits},
        {259, 3, 1, 1},          {262, 3, 1, photometric}, {273, 4, 1, 0},
        {277, 3, 1, samples},    {278, 4, 1, std::max(height, 1u)},     {279, 4, 1, dataBytes},
    };
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The 8-byte header, 2-byte count, 12 bytes per entry and 4-byte next offset give 122 for the
    // nine entries. Strip data then starts there, so the default file is 138 bytes.
    const uint32_t directoryEnd = uint32_t(8 + 2 + entries.size() * 12 + 4);
    entries[5].value = dataOffset ? dataOffset : directoryEnd;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    le(uint32_t(entries.size()), 2);
    for (const auto& e : entries) {
        le(e.tag, 2);
        le(e.type, 2);
        le(e.count, 4);
        // Values are written low byte first, so a SHORT fills the first two bytes of its 4-byte
        // field, as little-endian TIFF expects.
        le(e.value, 4);
    }
    le(0, 4);
    // Inline data is filled with 0x80. An explicit dataOffset adds no bytes, so the strip points
    // wherever the caller chose.
    out.resize(out.size() + (dataOffset ? 0 : dataBytes), 0x80);
    return out;
}

// ---- host records ----

// A record over pixels owned by the test, rows at the host stride.
struct HostImage {
    ImageFileRecord record{};
    std::vector<uint8_t> storage;

    HostImage(int width, int height, int bits)
    {
        const int pixelBytes = bits == 8 ? 3 : 6;
        record.width = width;
        record.height = height;
        record.bitsPerChannel = bits;
        // Rounds down to a multiple of 16 and adds 16, so every row is 16-aligned with at least
        // one byte of padding. For example, width 10 at 8 bits gives 30 → 32, and width 16 gives
        // 48 → 64.
        record.rowBytes = width * pixelBytes / 16 * 16 + 16;
        // Padding holds a marker value that must never reach a file.
        storage.assign(size_t(record.rowBytes) * height + 16, 0xEE);
        // The extra 16 bytes of storage let the pixel base move up to the next 16-byte boundary;
        // it moves 0 when already aligned.
        uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
        if (bits == 8)
            record.pixels8 = base;
        else
            record.pixels16 = reinterpret_cast<uint16_t*>(base);
    }
    // The record points into the caller's bytes without copying them, so the profile must outlive
    // any use of the record.
    void setProfile(Bytes& profile)
    {
        record.profile = profile.data();
        record.profileSize = int32_t(profile.size());
    }
};

// Host value of channel c at (x, y) of any record.
inline uint32_t hostSample(const ImageFileRecord& r, int x, int y, int c)
{
    // rowBytes is in bytes, and the row offset is computed in 64 bits so that large y * rowBytes
    // does not overflow int.
    const uint8_t* row = (r.bitsPerChannel == 8 ? r.pixels8 : reinterpret_cast<const uint8_t*>(r.pixels16)) +
                         int64_t(y) * r.rowBytes;
    return r.bitsPerChannel == 8 ? row[x * 3 + c] : reinterpret_cast<const uint16_t*>(row)[x * 3 + c];
}

inline void setHostSample(ImageFileRecord& r, int x, int y, int c, uint32_t v)
{
    uint8_t* row = (r.bitsPerChannel == 8 ? r.pixels8 : reinterpret_cast<uint8_t*>(r.pixels16)) +
                   int64_t(y) * r.rowBytes;
    if (r.bitsPerChannel == 8)
        row[x * 3 + c] = uint8_t(v);
    else
        reinterpret_cast<uint16_t*>(row)[x * 3 + c] = uint16_t(v);
}

inline int32_t hostStride(int32_t width, int bits)
{
    // The same stride rule as HostImage; for example, width 100 at 16 bits gives 600 → 592 + 16 =
    // 608.
    return width * (bits == 8 ? 3 : 6) / 16 * 16 + 16;
}

} // namespace fx
