// Writes the fuzz corpus: for each PNG given, crops in every layout the
// loader knows (PNG, JPEG and TIFF variants, 8 and 16 bits, with profiles
// and metadata) plus the whole picture in the three formats.
//   klImageIO_seeds OUTPUT_FOLDER INPUT.png...
#include "../image_fixtures.h"

#include <iostream>

using namespace fx;

namespace {

// Copies a width by height window whose top-left corner is (x0, y0) out of a loaded host record
// into an 8-bit RGB FileImage, row by row. The window must lie inside the record, because
// hostSample reads without bounds checks.
FileImage fromRecord(const ImageFileRecord& r, int x0, int y0, int width, int height)
{
    FileImage img{width, height, 3, 8, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                img.samples.push_back(uint16_t(hostSample(r, x0 + x, y0 + y, c)));
    return img;
}

FileImage reshape(const FileImage& rgb, int channels, int bits, int levels = 0)
{
    FileImage out{rgb.width, rgb.height, channels, bits, {}};
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            // Integer luma: the weights 77 + 150 + 29 add up to 256, so the shift by 8 averages
            // them. For example, white (255, 255, 255) gives 255 * 256 >> 8 = 255.
            const uint32_t grey = (rgb.at(x, y, 0) * 77 + rgb.at(x, y, 1) * 150 + rgb.at(x, y, 2) * 29) >> 8;
            for (int c = 0; c < channels; ++c) {
                // One or two channels give grey, then its inverse as alpha. Three or four channels
                // copy RGB, and the fourth channel is an alpha ramp of x * 4, which stays within
                // 188 for the 48-pixel crop.
                uint32_t v = channels < 3 ? (c == 0 ? grey : 255 - grey) : (c < 3 ? rgb.at(x, y, c) : x * 4);
                if (levels)
                    v = v * (levels - 1) / 255 * 255 / (levels - 1);
                // Spreads 0..255 over the 16-bit range with * 257, then adds the column's low byte
                // so the low byte is not just a copy of the high byte.
                out.samples.push_back(uint16_t(bits == 16 ? v * 257 + (x & 0xFF) : v));
            }
        }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means a usage error; a load or save failure returns 1.
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " OUTPUT_FOLDER INPUT.png...\n";
        return 2;
    }
    const std::string out = argv[1];
    const Bytes icc = srgbProfile();
    // The Exif APP1 payload is its identifier followed by a little-endian TIFF header whose first
    // directory, at offset 8, has zero entries.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    // std::end of the literal includes its terminating zero, which separates the XMP identifier
    // from the packet appended below.
    Bytes xmp(std::begin("http://ns.adobe.com/xap/1.0/"), std::end("http://ns.adobe.com/xap/1.0/"));
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    xmp.insert(xmp.end(), packet.begin(), packet.end());

    for (int i = 2; i < argc; ++i) {
        ImageFileRecord record{};
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        if (klImageLoad(argv[i], &record, nullptr, text) != KL_IMAGEIO_OK) {
            std::cerr << argv[i] << ": " << text << "\n";
            return 1;
        }
        // Seed names are numbered from the first input, for example OUT/s1_rgb8.png.
        const std::string base = out + "/s" + std::to_string(i - 1) + "_";
        // A 48 x 32 crop starting a third of the way into the picture keeps every seed small.
        const FileImage rgb = fromRecord(record, record.width / 3, record.height / 3, 48, 32);

        // The PngOptions fields are palette, transparent, interlace and icc, in that order.
        writePng(base + "rgb8.png", rgb, PngOptions{false, false, false, icc});
        writePng(base + "rgb16_interlaced.png", reshape(rgb, 3, 16), PngOptions{false, false, true, {}});
        writePng(base + "grey_alpha8.png", reshape(rgb, 2, 8));
        writePng(base + "grey16.png", reshape(rgb, 1, 16));
        writePng(base + "rgba8.png", reshape(rgb, 4, 8));
        // Indexed with a tRNS chunk; the 6-level reshape keeps the colour count under 256.
        writePng(base + "palette.png", reshape(rgb, 3, 8, 6), PngOptions{true, true, false, {}});

        JpegOptions plain;
        writeJpeg(base + "baseline.jpg", rgb, plain);
        JpegOptions rich;
        rich.progressive = true;
        rich.icc = icc;
        // Two APP1 markers are written after the header, Exif first and then XMP, before the ICC
        // profile's APP2 chunks.
        rich.markers = {{0xE1, exif}, {0xE1, xmp}};
        writeJpeg(base + "progressive_meta.jpg", rgb, rich);
        writeJpeg(base + "grey.jpg", reshape(rgb, 1, 8));

        auto tiff = [&](const std::string& name, const FileImage& img, uint16_t compression, bool separate,
                        bool tiled, bool bigEndian = false) {
            TiffOptions o;
            o.compression = compression;
            o.separate = separate;
            o.tiled = tiled;
            o.bigEndian = bigEndian;
            // Only colour images get the sRGB profile; grey variants carry none.
            if (img.channels >= 3)
                o.icc = icc;
            writeTiff(base + name, img, o);
        };
        tiff("rgb8_lzw.tif", rgb, COMPRESSION_LZW, false, false);
        tiff("rgb16_deflate_planes.tif", reshape(rgb, 3, 16), COMPRESSION_ADOBE_DEFLATE, true, false);
        tiff("rgba8_tiled.tif", reshape(rgb, 4, 8), COMPRESSION_PACKBITS, false, true);
        tiff("grey16_be.tif", reshape(rgb, 1, 16), COMPRESSION_NONE, false, false, true);
        tiff("rgb8_jpeg.tif", rgb, COMPRESSION_JPEG, false, false);
        TiffOptions palette;
        palette.palette = true;
        writeTiff(base + "palette.tif", reshape(rgb, 3, 8, 6), palette);

        // The whole picture once per format, through the library's writer.
        if (i == 2)
            for (const char* extension : {".jpg", ".png", ".tif"})
                if (klImageSave((base + "full" + extension).c_str(), &record, text) != KL_IMAGEIO_OK) {
                    // Only the first input (i == 2) also gets the full-size saves, and a failed
                    // save ends the run with status 1.
                    std::cerr << text << "\n";
                    return 1;
                }
        klImageFree(&record);
    }
    return 0;
}
