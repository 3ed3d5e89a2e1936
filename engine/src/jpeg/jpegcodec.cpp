/*
 * Encodes an interleaved 8-bit RGB canvas into a caller's memory buffer with libjpeg, then decodes
 * the stream back into the same canvas, so the canvas ends up holding what that JPEG save gives.
 * Both public overloads go through roundTrip, which checks the arguments, runs encode and then
 * decode, and frees the block libjpeg allocates when the stream outgrows the buffer. Each codec
 * call installs an error manager whose error_exit jumps back to a setjmp in the same function;
 * that function then destroys the codec object and returns false. Messages are discarded.
 */
#include "jpeg/jpegcodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kl {

namespace {

// The libjpeg struct comes first, so the pointer libjpeg keeps in cinfo->err can be cast back to
// the whole manager to reach the jump buffer.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Runs in place of libjpeg's error exit: control goes back to the setjmp in encode or decode and
// never returns into the library.
void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Discards every message libjpeg would print, warnings included.
void quiet(j_common_ptr) {}

// Sets all three components to 1x1, then widens the first to 2 for H2V1 and H2V2 and heightens it
// to 2 for H2V2 only. Factors are relative, so the other two components end up at half resolution.
// This must run after jpeg_set_colorspace, which sets its own factors.
void setSampling(jpeg_compress_struct& c, Subsampling s) {
    for (int k = 0; k < 3; ++k) {
        c.comp_info[k].h_samp_factor = 1;
        c.comp_info[k].v_samp_factor = 1;
    }
    if (s != Subsampling::None) c.comp_info[0].h_samp_factor = 2;
    if (s == Subsampling::H2V2) c.comp_info[0].v_samp_factor = 2;
}

// Both halves use only plain C state between setjmp and longjmp.
// Steps from `quality`, or the given tables when `luma` is set.
bool encode(std::uint8_t* canvas, int rowBytes, int width, int height, unsigned char** out,
            unsigned long* outSize, bool storeYCbCr, Subsampling subsampling, int quality,
            const unsigned* luma, const unsigned* chroma) {
    jpeg_compress_struct c;
    ErrorManager err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = quiet;
    // Nonzero only when onError jumps here; c may be half built, and destroying it releases what
    // it holds.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // Writes into *out for up to *outSize bytes; a longer stream moves to a block libjpeg
    // allocates, and both are updated.
    jpeg_mem_dest(&c, out, outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Defaults need in_color_space set first. Colour space, sampling and tables come after,
    // because the defaults would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, storeYCbCr ? JCS_YCbCr : JCS_RGB);
    setSampling(c, subsampling);
    if (luma) {
        // Scale 100 keeps the given steps as they are; TRUE limits them to 1..255 for baseline.
        jpeg_add_quant_table(&c, 0, luma, 100, TRUE);
        jpeg_add_quant_table(&c, 1, chroma, 100, TRUE);
    } else {
        jpeg_set_quality(&c, quality, TRUE);
    }
    // The accurate integer DCT on both sides; Huffman optimisation stays off, so the default
    // tables are used.
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // One row per call, rowBytes apart, so the canvas rows may be padded.
        JSAMPROW row = canvas + std::ptrdiff_t(c.next_scanline) * rowBytes;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

bool decode(const unsigned char* stream, unsigned long size, std::uint8_t* canvas, int rowBytes,
            int width, int height, bool storeYCbCr) {
    jpeg_decompress_struct d;
    ErrorManager err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream, size);
    // A stream whose size or component count differs from the canvas is rejected, so decoding
    // cannot write outside it.
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width != JDIMENSION(width) ||
        d.image_height != JDIMENSION(height) || d.num_components != 3) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Sets the colour space the encoder stored. For RGB storage this keeps libjpeg from treating
    // the components as YCbCr and converting them.
    d.jpeg_color_space = storeYCbCr ? JCS_YCbCr : JCS_RGB;
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = canvas + std::ptrdiff_t(d.output_scanline) * rowBytes;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

bool roundTrip(std::uint8_t* canvas, int rowBytes, int width, int height, std::uint8_t* buffer,
               std::size_t bufferBytes, bool storeYCbCr, Subsampling subsampling, int quality,
               const unsigned* luma, const unsigned* chroma) {
    // Each row must hold three bytes per pixel.
    if (!canvas || !buffer || width <= 0 || height <= 0 || rowBytes < 3 * width) return false;
    unsigned char* out = buffer;
    unsigned long outSize = bufferBytes;
    bool ok = encode(canvas, rowBytes, width, height, &out, &outSize, storeYCbCr, subsampling,
                     quality, luma, chroma);
    // Decoding starts only after a successful encode; a decode failure partway through can leave
    // the canvas partly overwritten.
    if (ok) ok = decode(out, outSize, canvas, rowBytes, width, height, storeYCbCr);
    // libjpeg moves to a block of its own when the stream outgrows ours.
    if (out != buffer) std::free(out);
    return ok;
}

}  // namespace

bool jpegRoundTrip(std::uint8_t* canvas, int rowBytes, int width, int height,
                   std::uint8_t* buffer, std::size_t bufferBytes, bool storeYCbCr,
                   Subsampling subsampling, int quality) {
    return roundTrip(canvas, rowBytes, width, height, buffer, bufferBytes, storeYCbCr, subsampling,
                     quality, nullptr, nullptr);
}

bool jpegRoundTrip(std::uint8_t* canvas, int rowBytes, int width, int height,
                   std::uint8_t* buffer, std::size_t bufferBytes, bool storeYCbCr,
                   Subsampling subsampling, const unsigned luma[64], const unsigned chroma[64]) {
    // Null tables are refused here because roundTrip takes a null luma to mean "use quality".
    if (!luma || !chroma) return false;
    return roundTrip(canvas, rowBytes, width, height, buffer, bufferBytes, storeYCbCr, subsampling, 0,
                     luma, chroma);
}

}  // namespace kl
