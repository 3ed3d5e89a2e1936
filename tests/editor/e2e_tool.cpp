// Helper of the main-job test.
//
//   kl_e2e_tool degrade IN OUT QUALITY BITS    JPEG-degrade IN (4:2:0), write
//                                              OUT with 8 or 16 bits a channel
//   kl_e2e_tool reference IN OUT KEY=VALUE...  run the engine directly on IN
//                                              with the editor's argument
//                                              mapping, write OUT
//   kl_e2e_tool compare A B same|different     compare the pixels of two files
//   kl_e2e_tool jpeg IN OUT QUALITY            write IN as a JPEG file (4:2:0)
//   kl_e2e_tool gain ORIGINAL A B              PSNR of B against ORIGINAL less
//                                              that of A; 0 when B gains
//
// Exit 0 when done (or as expected), 1 otherwise, 2 on a usage error.
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "klImageIO.h"
#include "klimosvel40.h"
#include "document/klparams.h"

using namespace kl;

namespace {

// Wraps one loaded file record; the record is zeroed before any load, so the destructor frees the
// same record whether or not a load ran or succeeded.
struct Image {
    ImageFileRecord rec;
    Image() { std::memset(&rec, 0, sizeof rec); }
    ~Image() { klImageFree(&rec); }
    bool load(const char* path) {
        char error[KL_IMAGEIO_ERROR_TEXT_SIZE] = {};
        // A zero result means success; any other result leaves the library's message in the error
        // buffer, which is then printed with the path.
        if (klImageLoad(path, &rec, nullptr, error) == 0) return true;
        std::fprintf(stderr, "kl_e2e_tool: %s: %s\n", path, error);
        return false;
    }
    unsigned char* rows() const {
        // Returns the pixels as bytes at either depth, so callers can step by rowBytes and compare
        // or copy without knowing the depth.
        return rec.bitsPerChannel == 8 ? rec.pixels8 : reinterpret_cast<unsigned char*>(rec.pixels16);
    }
    // Counts only the pixel bytes of a row (3 a pixel at 8 bits, 6 at 16) and leaves out the row
    // padding. For example, width 100 at 16 bits gives 600.
    int rowPixelBytes() const { return rec.width * (rec.bitsPerChannel == 8 ? 3 : 6); }
};

bool save(const char* path, const ImageFileRecord& rec) {
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE] = {};
    if (klImageSave(path, &rec, error) == 0) return true;
    std::fprintf(stderr, "kl_e2e_tool: %s: %s\n", path, error);
    return false;
}

// Libjpeg's defaults at the quality: 4:2:0, baseline tables. The caller
// frees the stream.
void jpegEncode(const Image& in, int quality, unsigned char** buffer, unsigned long* size) {
    // The caller must pass 8-bit pixels, because only pixels8 is read, one scanline at a time at
    // the record's own stride.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Because the caller starts with a null buffer, libjpeg allocates the stream with malloc and
    // grows it as needed. That is why the callers release it with std::free.
    jpeg_mem_dest(&c, buffer, size);
    c.image_width = JDIMENSION(in.rec.width);
    c.image_height = JDIMENSION(in.rec.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults must come before the quality is set, since jpeg_set_defaults resets the
    // quantisation tables that jpeg_set_quality then scales.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = in.rec.pixels8 + std::size_t(c.next_scanline) * in.rec.rowBytes;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

// Encodes at the given quality and decodes the result again, giving the JPEG-damaged pixels as
// packed RGB rows of width * 3 bytes with no padding.
std::vector<unsigned char> jpegRoundTrip(const Image& in, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpegEncode(in, quality, &buffer, &size);
    jpeg_error_mgr err;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The buffer is sized from the decoder's output dimensions, which match the input width and
    // height because no scaling is requested.
    std::vector<unsigned char> rgb(std::size_t(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb.data() + std::size_t(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The buffer can only be freed once decoding has finished, because the decoder reads straight
    // from it.
    std::free(buffer);
    return rgb;
}

int degrade(const char* in, const char* out, int quality, int bits) {
    Image src;
    if (!src.load(in)) return 1;
    // JPEG encoding reads 8-bit samples only, so a 16-bit input is rejected before any work is
    // done.
    if (src.rec.bitsPerChannel != 8) {
        std::fprintf(stderr, "kl_e2e_tool: %s: 8-bit input expected\n", in);
        return 1;
    }
    const std::vector<unsigned char> rgb = jpegRoundTrip(src, quality);
    const int w = src.rec.width, h = src.rec.height;
    const int bpp = bits == 8 ? 3 : 6;
    // Rounds the row down to a multiple of 16 and then adds 16, so each row has between 1 and 16
    // bytes of padding. For example, width 10 at 8 bits gives 30 pixel bytes, then 16, then a
    // stride of 32; width 32 at 6 bytes gives 192, then 208.
    const int rowBytes = w * bpp / 16 * 16 + 16;
    std::vector<unsigned char> rows(std::size_t(rowBytes) * h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) {
            const unsigned v = rgb[std::size_t(y) * w * 3 + i];
            if (bits == 8) {
                rows[std::size_t(y) * rowBytes + i] = static_cast<unsigned char>(v);
            } else {
                // Maps 0..255 onto 0..32768, rounding to the nearest value: 255 gives (255 * 32768
                // + 127) / 255 = 32768, and 1 gives 128.
                const std::uint16_t s = static_cast<std::uint16_t>((v * 32768 + 127) / 255);
                std::memcpy(&rows[std::size_t(y) * rowBytes + 2 * i], &s, 2);
            }
        }
    ImageFileRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.width = w;
    rec.height = h;
    rec.rowBytes = rowBytes;
    rec.bitsPerChannel = bits;
    if (bits == 8)
        rec.pixels8 = rows.data();
    else
        rec.pixels16 = reinterpret_cast<std::uint16_t*>(rows.data());
    return save(out, rec) ? 0 : 1;
}

// Applies each KEY=VALUE to the default parameters, then runs the engine the way the editor does.
// Unknown or malformed arguments exit with 2, before any file is read.
int reference(const char* in, const char* out, int argc, char** argv) {
    piParam params = klDefaultParams();
    for (int i = 0; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        int index = -1;
        // When an argument has no '=' this loop does not run, so the argument counts as unknown.
        // If a key is given twice, the later value wins.
        for (int k = 0; eq && k < KL_PARAM_COUNT; ++k)
            if (std::string(argv[i], std::size_t(eq - argv[i])) == kParamTable[k].key) index = k;
        if (index < 0) {
            std::fprintf(stderr, "kl_e2e_tool: unknown parameter %s\n", argv[i]);
            return 2;
        }
        params.p[index] = std::strtod(eq + 1, nullptr);
    }
    Image img;
    if (!img.load(in)) return 1;
    const std::size_t bytes = std::size_t(img.rec.rowBytes) * img.rec.height;
    // The engine reads from this copy and writes into the loaded record's own rows, so the input
    // and output buffers are separate even though the result is saved from the record.
    std::vector<unsigned char> source(img.rows(), img.rows() + bytes);
    const ImageJob job{img.rec.bitsPerChannel == 8 ? PixRGB8 : PixRGB16,
                       source.data(), img.rec.rowBytes, img.rows(), img.rec.rowBytes,
                       img.rec.width, img.rec.height, 1, nullptr, nullptr, nullptr, nullptr};
    // Converts the parameters through the same klEngineArgs mapping the editor uses, so the output
    // can be compared with the editor's output.
    const KlEngineArgs a = klEngineArgs(params);
    const auto started = std::chrono::steady_clock::now();
    const int rc = klEnhJpegRGB(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape,
                                a.sharpen, a.sharpRadius, a.edgeGain, a.colorGuide,
                                a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                                a.edgeThreshold, a.saturation, a.grain);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Only KL_ENH_DONE counts as success. The time is printed only on success, and the output file
    // is written only then.
    if (rc != KL_ENH_DONE) {
        std::fprintf(stderr, "kl_e2e_tool: engine result %d\n", rc);
        return 1;
    }
    std::printf("engine: %.3f s\n", seconds);
    return save(out, img.rec) ? 0 : 1;
}

int compare(const char* a, const char* b, bool same) {
    Image x, y;
    if (!x.load(a) || !y.load(b)) return 1;
    // A size or depth mismatch already answers the question: it fails "same" and passes
    // "different" without looking at any pixels.
    if (x.rec.width != y.rec.width || x.rec.height != y.rec.height ||
        x.rec.bitsPerChannel != y.rec.bitsPerChannel) {
        std::fprintf(stderr, "kl_e2e_tool: %s and %s differ in size or depth\n", a, b);
        return same ? 1 : 0;
    }
    long differing = 0;
    // Rows are compared one at a time over their pixel bytes only, so padding that differs between
    // the two files never counts.
    for (int r = 0; r < x.rec.height; ++r)
        differing += std::memcmp(x.rows() + std::size_t(r) * x.rec.rowBytes,
                                 y.rows() + std::size_t(r) * y.rec.rowBytes,
                                 std::size_t(x.rowPixelBytes())) != 0;
    std::printf("%ld of %d rows differ\n", differing, x.rec.height);
    return (differing == 0) == same ? 0 : 1;
}

int writeJpeg(const char* in, const char* out, int quality) {
    Image src;
    // A 16-bit input, like a load failure, returns 1 without printing a message of its own.
    if (!src.load(in) || src.rec.bitsPerChannel != 8) return 1;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpegEncode(src, quality, &buffer, &size);
    FILE* f = std::fopen(out, "wb");
    // A file that cannot be opened and a short write both give failure. The encoded buffer is
    // freed on every path.
    const bool ok = f && std::fwrite(buffer, 1, size, f) == size;
    if (f) std::fclose(f);
    std::free(buffer);
    return ok ? 0 : 1;
}

// PSNR over the R, G, B samples of two 8-bit images of one size.
double psnr(const Image& a, const Image& b) {
    double se = 0;
    for (int y = 0; y < a.rec.height; ++y)
        for (int i = 0; i < a.rowPixelBytes(); ++i) {
            const double d = double(a.rows()[std::size_t(y) * a.rec.rowBytes + i]) -
                             double(b.rows()[std::size_t(y) * b.rec.rowBytes + i]);
            se += d * d;
        }
    // The mean is taken over every R, G and B sample (height times row pixel bytes). Identical
    // images would make mse zero, so a fixed 99 dB is returned instead of a division by zero.
    const double mse = se / (double(a.rec.height) * a.rowPixelBytes());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int gain(const char* original, const char* a, const char* b) {
    Image o, x, y;
    if (!o.load(original) || !x.load(a) || !y.load(b)) return 1;
    // Both A and B must match the original in size, and all three images must be 8-bit, because
    // psnr reads bytes as samples.
    for (const Image* i : {&x, &y})
        if (i->rec.width != o.rec.width || i->rec.height != o.rec.height || i->rec.bitsPerChannel != 8 ||
            o.rec.bitsPerChannel != 8) {
            std::fprintf(stderr, "kl_e2e_tool: the images differ in size or depth\n");
            return 1;
        }
    const double g = psnr(o, y) - psnr(o, x);
    std::printf("PSNR gain %.3f dB\n", g);
    // Succeeds only on a strict gain; equal PSNR counts as failure.
    return g > 0 ? 0 : 1;
}

// Any image file as a PNG file of the same pixels.
int decode(const char* in, const char* out) {
    Image img;
    return img.load(in) && save(out, img.rec) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    // Each command needs an exact argument count. Anything else, including a missing command,
    // falls through to the usage message and exit 2.
    if (cmd == "degrade" && argc == 6) return degrade(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    // "reference" accepts zero or more KEY=VALUE arguments after IN and OUT. With none, the engine
    // runs with the default parameters.
    if (cmd == "reference" && argc >= 4) return reference(argv[2], argv[3], argc - 4, argv + 4);
    if (cmd == "compare" && argc == 5) return compare(argv[2], argv[3], std::string(argv[4]) == "same");
    if (cmd == "jpeg" && argc == 5) return writeJpeg(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "gain" && argc == 5) return gain(argv[2], argv[3], argv[4]);
    if (cmd == "decode" && argc == 4) return decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: kl_e2e_tool degrade|reference|compare|jpeg|gain|decode ...\n");
    return 2;
}
