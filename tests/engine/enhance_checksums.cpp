// Prints a checksum of klEnhJpegRGB's output for each shared photograph
// (JPEG-degraded at quality 30, 4:2:0, in 8 and 16 bits) at three settings,
// then of the high-fidelity method's (klEnhFidelityRGB and its region entry,
// from the pixels' estimated steps and from the file's coefficients). The identity
// test compares the lines with those recorded in enhance_checksums.txt,
// under every thread count and kernel set.
//   kl_enhance_checksums TESTDATA_DIR
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "klimosvel40.h"

namespace {

// Reads the PNG through libpng's simplified API and returns an empty vector if opening or decoding
// fails, in which case w and h are left as they were. Asking for PNG_FORMAT_RGB makes libpng
// convert grey or alpha files to three 8-bit samples per pixel.
std::vector<std::uint8_t> loadPng(const std::string& path, int* w, int* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE is taken after the format is set, so the buffer holds exactly width × height
    // × 3 bytes.
    std::vector<std::uint8_t> buf(PNG_IMAGE_SIZE(img));
    // A row stride of 0 asks for packed rows. The null background and colormap are allowed because
    // RGB output has neither alpha nor a palette.
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return {};
    *w = int(img.width);
    *h = int(img.height);
    return buf;
}

// A JPEG file in memory and its decoded pixels.
struct Jpeg {
    // The compressed bytes are kept so readCoefficients can read the same file. The decoded pixels
    // are what both methods take as their source.
    std::vector<std::uint8_t> file, rgb;
};

// Through libjpeg-turbo in memory, at the given quality, 4:2:0.
Jpeg degrade(const std::vector<std::uint8_t>& rgb, int w, int h, int quality) {
    // With the standard error manager, a libjpeg error prints a message and exits the process
    // rather than returning, so a failure here ends the run.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself and sets mem and size when compression
    // finishes. That buffer is released with free below, after it has been copied.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // jpeg_set_defaults picks YCbCr with 2×2 luma sampling, which gives 4:2:0. The quality is
    // forced to baseline tables.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        // JSAMPROW is a non-const pointer type, but the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(y) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_decompress_struct d{};
    // The same error manager serves the decompressor, since the compressor has already been
    // destroyed.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, mem, size);
    jpeg_read_header(&d, TRUE);
    // Asking for RGB output gives interleaved rows in the same layout as the input.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = out.data() + std::size_t(y) * w * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The malloc'd buffer is copied into a vector, so it can be freed at once and the struct owns
    // all of its data.
    Jpeg j{std::vector<std::uint8_t>(mem, mem + size), std::move(out)};
    free(mem);
    return j;
}

// The file's quantised coefficients, as the engine takes them.
struct Coefficients {
    // Each component's blocks are stored contiguously, 64 coefficients per block.
    // components[k].coefficients points into blocks[k], so a Coefficients value must stay alive
    // while the engine reads it.
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<KlJpegComponent> components;
};

// jpeg_read_coefficients returns the quantised DCT blocks without running the inverse transform.
// Each component is copied block row by block row into a flat vector in raster order of blocks.
Coefficients readCoefficients(const std::vector<std::uint8_t>& file) {
    Coefficients c;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int k = 0; k < d.num_components; ++k) {
        const jpeg_component_info& ci = d.comp_info[k];
        const int bw = int(ci.width_in_blocks), bh = int(ci.height_in_blocks);
        std::vector<std::int16_t> b(std::size_t(bw) * bh * 64);
        for (int by = 0; by < bh; ++by) {
            // Only one block row at a time is requested, and not for writing. The returned row is
            // valid until the next access.
            JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[k],
                                                        JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < bw; ++bx)
                for (int i = 0; i < 64; ++i) b[(std::size_t(by) * bw + bx) * 64 + i] = row[0][bx][i];
        }
        KlJpegComponent comp{};
        comp.blocksWide = bw;
        comp.blocksHigh = bh;
        comp.samplingX = ci.h_samp_factor;
        comp.samplingY = ci.v_samp_factor;
        // quantval is in natural order as well, so table[i] is the step for coefficient i of every
        // block of this component.
        for (int i = 0; i < 64; ++i) comp.table[i] = ci.quant_table->quantval[i];
        c.blocks.push_back(std::move(b));
        c.components.push_back(comp);
    }
    // The pointers are set only after every component has been pushed, each pointing at its own
    // buffer in c.
    for (std::size_t k = 0; k < c.components.size(); ++k) c.components[k].coefficients = c.blocks[k].data();
    // Finishing releases the decompressor's state. The coefficients already copied are unaffected.
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return c;
}

// This is 64-bit FNV-1a with the standard offset basis and prime. The h parameter lets one hash be
// continued over several buffers.
std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The photograph's samples at the depth (1 or 2 bytes), 16 bits on the
// host's 0..32768 scale.
std::vector<std::uint8_t> atDepth(const std::vector<std::uint8_t>& rgb, int depth) {
    // At depth 2 each sample becomes two bytes, so the vector doubles in size and the pixel layout
    // stays interleaved RGB.
    std::vector<std::uint8_t> px(rgb.size() * std::size_t(depth));
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        if (depth == 1) {
            px[i] = rgb[i];
        } else {
            // This maps 0..255 onto 0..32768 with rounding. For example, 255 gives (8355840 + 127)
            // / 255 = 32768, and 128 gives 4194431 / 255 = 16448.
            const std::uint16_t v = std::uint16_t((rgb[i] * 32768u + 127u) / 255u);
            // The low byte is written first, so the samples are little-endian 16-bit values.
            px[2 * i] = std::uint8_t(v);
            px[2 * i + 1] = std::uint8_t(v >> 8);
        }
    }
    return px;
}

// One row of the checksum table: a label for the printed line plus the fixed arguments of the
// export.
struct Setting {
    const char* name;
    // v[0] is reduce and v[1] is chromaSampling. The remaining 13 values follow klEnhJpegRGB's
    // order (lumaNoise through grain). The fidelity entries take only v[2] onwards.
    float v[15];  // the export's arguments after the job (chromaSampling as a float)
};

// The editor's defaults, a medium JPEG setting, and everything on.
const Setting kSettings[] = {
    {"defaults", {0.0f, 1, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f}},
    {"medium", {0.7f, 2, 0.02f, 0.5f, 1.0f, 0.8f, 2.0f, 0.02f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f, 0.0f}},
    {"all", {0.9f, 2, 0.05f, 0.5f, 1.8f, 1.2f, 2.0f, 0.05f, 0.02f, 0.02f, 0.6f, 2.0f, 0.01f, 1.3f, 0.2f}},
};

}  // namespace

// Exit codes: 2 for wrong usage, 1 when a photograph cannot be read or a table estimate fails, 0
// otherwise. Results are printed to stdout one line per call, for comparison against the recorded
// file.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kl_enhance_checksums TESTDATA_DIR\n");
        return 2;
    }
    // Each photograph runs at 2 depths × 3 settings, which gives 24 standard-method lines for the
    // four photographs.
    for (const char* name : {"kodim03", "kodim05", "kodim15", "kodim23"}) {
        int w = 0, h = 0;
        const std::vector<std::uint8_t> photo = loadPng(std::string(argv[1]) + "/" + name + ".png", &w, &h);
        if (photo.empty()) {
            std::fprintf(stderr, "cannot read %s\n", name);
            return 1;
        }
        // Quality 30 matches the quality named in the header.
        const Jpeg degraded = degrade(photo, w, h, 30);
        // The standard method works from decoded pixels only, so the compressed file is not used
        // in this loop.
        const std::vector<std::uint8_t>& jpeg = degraded.rgb;
        for (int depth : {1, 2}) {
            const int bpp = 3 * depth;
            const std::vector<std::uint8_t> src = atDepth(jpeg, depth);
            // One destination buffer is reused for every setting, and each call's output is hashed
            // before the next call overwrites it.
            std::vector<std::uint8_t> dst(src.size());
            for (const Setting& s : kSettings) {
                ImageJob job{};
                job.pixelType = depth == 1 ? PixRGB8 : PixRGB16;
                job.srcPixels = src.data();
                // The rows are packed, so source and destination strides are the full width times
                // the bytes per pixel.
                job.srcStride = w * bpp;
                job.dstPixels = dst.data();
                job.dstStride = w * bpp;
                job.width = w;
                job.height = h;
                const float* v = s.v;
                // The return code is printed with the hash, so a call that refuses or stops shows
                // up as a changed line even if the buffer is not written.
                const int rc = klEnhJpegRGB(&job, v[0], int(v[1]), v[2], v[3], v[4], v[5], v[6], v[7],
                                            v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
                // The line format is: name, bit depth, setting label, return code and 16-digit
                // hash. The recorded lines must match it character for character.
                std::printf("%s %d-bit %s %d %016llx\n", name, depth * 8, s.name, rc,
                            static_cast<unsigned long long>(fnv1a(dst.data(), dst.size())));
            }
        }
    }
    // The high-fidelity method: from the estimate of the pixels (also with
    // the grid away from the corner), from the file's coefficients, whole
    // and a region, with the later stages off and all on; its Best level
    // from the estimate and from the file.
    for (const char* name : {"kodim05", "kodim23"}) {
        int w = 0, h = 0;
        const std::vector<std::uint8_t> photo = loadPng(std::string(argv[1]) + "/" + name + ".png", &w, &h);
        // Unlike the first loop, a missing photograph here ends the run without a message.
        if (photo.empty()) return 1;
        const Jpeg degraded = degrade(photo, w, h, 30);
        // The coefficients come from the same compressed bytes whose decoded pixels form the
        // source, so the pixel-based and file-based modes restore the same image.
        const Coefficients file = readCoefficients(degraded.file);
        for (int depth : {1, 2}) {
            const int bpp = 3 * depth;
            const std::vector<std::uint8_t> src = atDepth(degraded.rgb, depth);
            // Only the defaults and the "all" setting are used here. The fifth settings value
            // below is 1.0 for the first and 1.5 for the second.
            for (const Setting* s : {&kSettings[0], &kSettings[2]}) {
                const float* v = s->v;
                for (const char* mode :
                     {"estimate", "shifted", "file", "estimate-region", "file-region", "estimate-422", "estimate-444",
                      "best", "best-file-region"}) {
                    // Modes starting with 'b' ("best", "best-file-region") select the Best level.
                    const bool best = mode[0] == 'b';
                    // For the "all" setting, every mode with a hyphen or the Best level is
                    // skipped. Together with the next line, only "estimate" and "file" run for it.
                    if (s != &kSettings[0] && (std::strchr(mode, '-') || best)) continue;
                    if (s != &kSettings[0] && mode[0] == 's') continue;
                    // Three modes read the file: "file", "file-region" and "best-file-region". The
                    // others start from the tables estimated from pixels.
                    const bool fromFile = std::strstr(mode, "file") != nullptr;
                    const bool region = std::strstr(mode, "region") != nullptr;
                    const bool shifted = mode[0] == 's';
                    // Shifted: the first 3 columns and 5 rows cut off.
                    const int x0 = shifted ? 3 : 0, y0 = shifted ? 5 : 0;
                    ImageJob job{};
                    job.pixelType = depth == 1 ? PixRGB8 : PixRGB16;
                    // The source pointer is moved to column x0 and row y0, while the stride stays
                    // the full row width. The engine therefore sees a crop whose 8×8 grid no
                    // longer starts at its corner.
                    job.srcPixels = src.data() + (std::size_t(y0) * w + x0) * bpp;
                    job.srcStride = w * bpp;
                    job.width = w - x0;
                    job.height = h - y0;
                    // As if the JPEG had stored the chroma at 4:2:2 or 4:4:4:
                    // the estimated steps with the sampling set by hand.
                    const int sampling = std::strstr(mode, "422") ? 1 : std::strstr(mode, "444") ? 0 : 2;
                    // The tables stay zeroed and are not passed to the engine unless the sampling
                    // is overridden.
                    KlJpegTables tables{};
                    if (sampling != 2) {
                        const PSImage img{job.pixelType, const_cast<void*>(job.srcPixels), job.srcStride, job.width,
                                          job.height, 1};
                        // The steps and grid phase are estimated from the pixels first. Only the
                        // chroma sampling and chroma phase are then replaced by hand.
                        if (klEstimateJpegTables(&img, nullptr, &tables) != KL_EST_OK) return 1;
                        // For both overrides chroma is full height (chromaY 1). Only 4:2:2 halves
                        // it horizontally, and the chroma grid takes the luma grid's phase.
                        tables.chromaX = sampling == 0 ? 1 : 2;
                        tables.chromaY = 1;
                        tables.chromaPhaseX = tables.phaseX;
                        tables.chromaPhaseY = tables.phaseY;
                    }
                    // The coefficients are given only in the file modes, the hand-set tables only
                    // in the 422 and 444 modes, and the Best level only in the modes starting with
                    // 'b'.
                    const KlFidelitySettings f{-1, 0, 0, sampling, s == &kSettings[0] ? 1.0f : 1.5f,
                                               fromFile ? file.components.data() : nullptr,
                                               sampling != 2 ? &tables : nullptr,
                                               best ? KL_FIDELITY_BEST : KL_FIDELITY_DEFAULT};
                    std::vector<std::uint8_t> dst;
                    int rc;
                    if (region) {
                        // The rectangle is off-centre and not block-aligned. For a 768 × 512 image
                        // it is x 195, y 129, 389 × 173.
                        const int rx = w / 4 + 3, ry = h / 4 + 1, rw = w / 2 + 5, rh = h / 3 + 3;
                        // The region's output is packed at rw times the bytes per pixel per row.
                        // The region call writes there and does not use job.dstPixels, which is
                        // still null from the zeroed job.
                        dst.resize(std::size_t(rw) * rh * bpp);
                        // Only the later-stage arguments, v[2] to v[14], go to the fidelity
                        // entries; reduce and chromaSampling are not passed.
                        rc = klEnhFidelityRGBRegion(&job, rx, ry, rw, rh, dst.data(), rw * bpp, &f, v[2], v[3],
                                                    v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                                                    v[13], v[14]);
                    } else {
                        // The whole-image output covers the possibly shifted width and height, not
                        // the photograph's full size.
                        dst.resize(std::size_t(job.width) * job.height * bpp);
                        job.dstPixels = dst.data();
                        job.dstStride = job.width * bpp;
                        rc = klEnhFidelityRGB(&job, &f, v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                                              v[11], v[12], v[13], v[14]);
                    }
                    // The mode and setting label are both in the line, so each combination has its
                    // own recorded checksum.
                    std::printf("%s %d-bit fidelity %s %s %d %016llx\n", name, depth * 8, mode, s->name, rc,
                                static_cast<unsigned long long>(fnv1a(dst.data(), dst.size())));
                }
            }
        }
    }
    return 0;
}
