/*
 * Builds degraded inputs of each report photograph and scores how well they are restored. libjpeg
 * saves and decodes each photo under one variant at one level: standard tables at several
 * qualities and samplings, tables shaped by a rule on frequency, a double save, or a crop that has
 * no file. The high-fidelity engine then restores each input twice, once with the file's
 * coefficients and once from the pixels alone. When ffmpeg is present, its spp filter runs at
 * every qp in kQps. encodersReport loops over variant, level and photo, and prints the mean PSNR-Y
 * and PSNR-RGB gains over the decoded input as markdown rows; in tables-only mode it prints
 * instead how close the pixel estimate came to the true steps.
 */
#include "quality_encoders.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include <jpeglib.h>

#include "klimosvel40.h"

namespace klbench {

namespace {

using Table = std::array<unsigned, 64>;  // natural order

// libjpeg's tables at a quality (its own scaling of the Annex K example).
void standardTables(int quality, Table& luma, Table& chroma) {
    // The Annex K example tables in natural row order; for quality q the scale is 5000 / q below
    // 50 and 200 - 2q from 50 up. At q30 the scale is 166, and the luma DC step becomes (16 * 166
    // + 50) / 100 = 27; at q75 it is 8. Callers here pass 10 to 90, so q is never 0.
    static const unsigned kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const unsigned kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int k = 0; k < 64; ++k) {
        // The clamp keeps steps in 1 to 255; at q10 (scale 500) a 99 would give 495 and becomes
        // 255.
        luma[std::size_t(k)] = unsigned(std::clamp((long(kLuma[k]) * scale + 50) / 100, 1L, 255L));
        chroma[std::size_t(k)] = unsigned(std::clamp((long(kChroma[k]) * scale + 50) / 100, 1L, 255L));
    }
}

// A table from a rule on the frequency (u across, v down).
Table tableOf(const std::function<double(int u, int v)>& step) {
    Table t{};
    // k % 8 is the column u and k / 8 the row v; the rule's value is rounded and clamped to 1 to
    // 255. E.g. the ramp at strength 4 gives 4 * (1 + 1.5 * 14) = 88 at u = v = 7.
    for (int k = 0; k < 64; ++k) t[std::size_t(k)] = unsigned(std::clamp(std::lround(step(k % 8, k / 8)), 1L, 255L));
    return t;
}

// error_exit must not return, so onError jumps back to the setjmp in the calling function; the
// cast works because mgr is the first member, so c->err points at the whole JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// The JPEG of an RGB image with the given tables and chroma sampling
// (sampling factors of the luma: 2, 2 for 4:2:0, 1, 1 for 4:4:4).
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, int w, int h, const Table& luma,
                                 const Table& chroma, int hs, int vs) {
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // On an error, setjmp returns 1 here: the compressor is destroyed, the buffer the memory
    // destination allocated is freed, and the result is empty.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults resets the tables and sampling factors, so it has to run before the custom
    // tables and factors are set. Slot 0 serves luma and slot 1 both chroma components; a scale of
    // 100 keeps the steps as given.
    jpeg_set_defaults(&c);
    jpeg_add_quant_table(&c, 0, luma.data(), 100, TRUE);
    jpeg_add_quant_table(&c, 1, chroma.data(), 100, TRUE);
    // Only luma's factors change and chroma stays at 1, so 2, 2 gives 4:2:0, 2, 1 gives 4:2:2 and
    // 1, 1 gives 4:4:4.
    c.comp_info[0].h_samp_factor = hs;
    c.comp_info[0].v_samp_factor = vs;
    // Optimised Huffman tables change only the file size, not the decoded pixels.
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are packed, w * 3 bytes apart, with no padding.
        JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) + std::size_t(c.next_scanline) * std::size_t(w) * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// The decoded RGB of a JPEG (libjpeg's defaults: accurate DCT, fancy
// upsampling).
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& file) {
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    std::vector<std::uint8_t> rgb;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // out_color_space is RGB, so each output row is output_width * 3 bytes.
    rgb.resize(std::size_t(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb.data() + std::size_t(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return rgb;
}

// The quantised coefficients of a JPEG, as the engine takes them.
struct Coefficients {
    std::vector<std::int16_t> data[3];
    KlJpegComponent component[3]{};
};

// Reads the quantised blocks without decoding pixels and copies them, per component, into one
// int16 array of 64 values per block, row after row of blocks. Each component's pointer points
// into out.data, so out must outlive the engine calls and its vectors must not be resized. Exactly
// three components are read, with the table each one used.
bool readCoefficients(const std::vector<std::uint8_t>& file, Coefficients& out) {
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < 3; ++ci) {
        jpeg_component_info* comp = d.comp_info + ci;
        const int bw = int(comp->width_in_blocks), bh = int(comp->height_in_blocks);
        out.data[ci].resize(std::size_t(bw) * bh * 64);
        for (int by = 0; by < bh; ++by) {
            // One row of blocks at a time, read-only (the last argument is FALSE).
            JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci],
                                                        JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < bw; ++bx)
                for (int k = 0; k < 64; ++k)
                    out.data[ci][(std::size_t(by) * bw + bx) * 64 + k] = std::int16_t(row[0][bx][k]);
        }
        KlJpegComponent& c = out.component[ci];
        c.coefficients = out.data[ci].data();
        c.blocksWide = bw;
        c.blocksHigh = bh;
        c.samplingX = comp->h_samp_factor;
        c.samplingY = comp->v_samp_factor;
        for (int k = 0; k < 64; ++k) c.table[k] = std::uint16_t(comp->quant_table->quantval[k]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// One input of a variant: the decoded pixels (w x h), the file they came
// from when they are its pixels unchanged, and the steps the last save (or,
// saved twice, the first) used.
struct Input {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // fromFile reads this; when it is empty, the "from the file" cell of the whole level becomes
    // "-".
    std::vector<std::uint8_t> file;  // empty when the pixels are not the file's
    Table luma{}, chroma{};          // the steps that made the artifacts
    // Luma's sampling factors: 2, 2 for 4:2:0 and 1, 1 for 4:4:4.
    int chromaX = 2, chromaY = 2;
};

struct Variant {
    std::string name;
    // Labels for the report; make takes the index of one of them.
    std::vector<std::string> levels;
    // The input at a level from the photograph.
    std::function<Input(const ReportPhoto&, int level)> make;
};

// Saves the photo with the given tables and sampling and decodes that file, so rgb holds exactly
// the file's pixels.
Input saved(const ReportPhoto& p, const Table& luma, const Table& chroma, int hs, int vs) {
    Input in;
    in.width = p.width;
    in.height = p.height;
    in.file = encode(*p.rgb, p.width, p.height, luma, chroma, hs, vs);
    in.rgb = decode(in.file);
    in.luma = luma;
    in.chroma = chroma;
    in.chromaX = hs;
    in.chromaY = vs;
    return in;
}

std::vector<Variant> variants() {
    std::vector<Variant> v;
    // qs is captured by value, so make can still index it after this lambda has returned; e.g.
    // level 2 of standard 4:2:0 is q30.
    auto standard = [](int hs, int vs, std::vector<int> qs, const char* name) {
        Variant var;
        var.name = name;
        for (int q : qs) var.levels.push_back("q" + std::to_string(q));
        var.make = [hs, vs, qs](const ReportPhoto& p, int level) {
            Table l, c;
            standardTables(qs[std::size_t(level)], l, c);
            return saved(p, l, c, hs, vs);
        };
        return var;
    };
    v.push_back(standard(2, 2, {10, 20, 30, 50, 75, 90}, "standard 4:2:0"));
    v.push_back(standard(1, 1, {10, 30, 50, 75}, "standard 4:4:4"));
    v.push_back(standard(2, 1, {30}, "standard 4:2:2"));
    // A shaped variant uses the same table for luma and chroma and always saves 4:2:0.
    auto shaped = [](const char* name, std::vector<double> strengths,
                     std::function<double(double s, int u, int v)> rule) {
        Variant var;
        var.name = name;
        for (double s : strengths) {
            char b[32];
            // %g gives short labels, e.g. "12" for 12.0.
            std::snprintf(b, sizeof b, "%g", s);
            var.levels.push_back(b);
        }
        var.make = [strengths, rule](const ReportPhoto& p, int level) {
            const double s = strengths[std::size_t(level)];
            const Table t = tableOf([&](int u, int w) { return rule(s, u, w); });
            return saved(p, t, t, 2, 2);
        };
        return var;
    };
    // Steps growing linearly with the frequency.
    v.push_back(shaped("ramp", {4, 8, 12}, [](double s, int u, int w) { return s * (1 + 1.5 * (u + w)); }));
    // One step for every frequency.
    v.push_back(shaped("flat", {12, 24, 48}, [](double s, int, int) { return s; }));
    // High frequencies kept finer than the standard tables keep them.
    v.push_back(shaped("fine high", {10, 20, 30}, [](double s, int u, int w) { return s * (1 + 0.2 * (u + w)); }));
    // Saved, decoded and saved again 20 higher.
    Variant twice;
    twice.name = "saved twice";
    for (int q : {10, 30, 50}) twice.levels.push_back("q" + std::to_string(q) + ">" + std::to_string(q + 20));
    // Levels 0, 1 and 2 give q10, q30 and q50, then q30, q50 and q70 for the second save, matching
    // the labels built above.
    twice.make = [](const ReportPhoto& p, int level) {
        const int q = 10 + 20 * level;
        Table l1, c1, l2, c2;
        standardTables(q, l1, c1);
        standardTables(q + 20, l2, c2);
        const Input first = saved(p, l1, c1, 2, 2);
        // The second save reads first's decoded pixels through a pointer, so first stays alive
        // until saved returns.
        const ReportPhoto again{p.name, p.width, p.height, &first.rgb};
        Input in = saved(again, l2, c2, 2, 2);
        in.luma = l1;
        in.chroma = c1;
        return in;
    };
    v.push_back(twice);
    // Decoded, then cropped by 3 pixels at the left and top: no file.
    Variant cropped;
    cropped.name = "cropped by 3";
    cropped.levels = {"q20", "q50"};
    // The 3-pixel crop at the left and top moves the 8 x 8 grid off the image's corner. A 768 x
    // 512 photo becomes 765 x 509, and row y copies row y + 3 of the decode from pixel 3 on; the
    // tables stay, so the steps can still be checked.
    cropped.make = [](const ReportPhoto& p, int level) {
        Table l, c;
        standardTables(level == 0 ? 20 : 50, l, c);
        const Input full = saved(p, l, c, 2, 2);
        Input in = full;
        in.file.clear();
        in.width = p.width - 3;
        in.height = p.height - 3;
        in.rgb.resize(std::size_t(in.width) * in.height * 3);
        for (int y = 0; y < in.height; ++y)
            std::memcpy(in.rgb.data() + std::size_t(y) * in.width * 3,
                        full.rgb.data() + (std::size_t(y + 3) * p.width + 3) * 3, std::size_t(in.width) * 3);
        return in;
    };
    v.push_back(cropped);
    return v;
}

// --- Measures -------------------------------------------------------------

double psnr(double se, std::size_t n) {
    // Zero error gives 99 dB instead of infinity; an MSE of 25 gives 10 * log10(65025 / 25) =
    // 34.15 dB.
    const double mse = se / double(n);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Psnr {
    double y = 0, rgb = 0;
};

// The reference cropped like the input (the crop is at the left and top).
Psnr measure(const ReportPhoto& ref, const Input& in, const std::vector<std::uint8_t>& out) {
    // dx and dy are the crop sizes, 0 when uncropped and 3 for the cropped variant, so output
    // pixel (x, y) is compared with reference pixel (x + dx, y + dy).
    const int dx = ref.width - in.width, dy = ref.height - in.height;
    double sy = 0, srgb = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const std::uint8_t* a = ref.rgb->data() + (std::size_t(y + dy) * ref.width + x + dx) * 3;
            const std::uint8_t* b = out.data() + (std::size_t(y) * in.width + x) * 3;
            // Luma uses the BT.601 weights on both images, so PSNR-Y compares brightness only.
            const double ya = 0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2];
            const double yb = 0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2];
            sy += (ya - yb) * (ya - yb);
            for (int c = 0; c < 3; ++c) srgb += double(a[c] - b[c]) * double(a[c] - b[c]);
        }
    const std::size_t n = std::size_t(in.width) * in.height;
    // RGB error is averaged over all n * 3 samples.
    return Psnr{psnr(sy, n), psnr(srgb, n * 3)};
}

// --- The method -------------------------------------------------------------

// The automatic high-fidelity method (strength 1, the later stages at the
// values the automatic choice gives it).
std::vector<std::uint8_t> restore(const Input& in, const KlFidelitySettings& f) {
    // If the engine fails, the input comes back unchanged, so its gain counts as 0 rather than the
    // row going missing.
    std::vector<std::uint8_t> out(in.rgb.size());
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = in.rgb.data();
    job.srcStride = in.width * 3;
    job.dstPixels = out.data();
    job.dstStride = in.width * 3;
    job.width = in.width;
    job.height = in.height;
    if (klEnhFidelityRGB(&job, &f, 0.0f, 0.5f, 1.0f, 0.8f, 2.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.5f, 0.0025f, 1.0f,
                         0.0f) != KL_ENH_DONE)
        return in.rgb;
    return out;
}

// From the file: its coefficients and the tables estimated with them.
std::vector<std::uint8_t> fromFile(const Input& in, KlJpegTables* tables, int level) {
    Coefficients c;
    // The cropped variant has no file, and an unreadable file gives false; either way the result
    // is empty, which the report shows as "-".
    if (in.file.empty() || !readCoefficients(in.file, c)) return {};
    const PSImage img{PixRGB8, const_cast<std::uint8_t*>(in.rgb.data()), in.width * 3, in.width, in.height, 1};
    // If the estimate fails, the input comes back unchanged, giving a gain of 0.
    if (klEstimateJpegTables(&img, c.component, tables) != KL_EST_OK) return in.rgb;
    // f points into c's arrays, which stay alive until restore returns at the end of this
    // function.
    const KlFidelitySettings f{tables->quality, 0, 0, 2, 1.0f, c.component, tables, level};
    return restore(in, f);
}

std::vector<std::uint8_t> fromPixels(const Input& in, KlJpegTables* tables, int level) {
    const PSImage img{PixRGB8, const_cast<std::uint8_t*>(in.rgb.data()), in.width * 3, in.width, in.height, 1};
    // With no components, the tables are estimated from the pixels alone.
    if (klEstimateJpegTables(&img, nullptr, tables) != KL_EST_OK) return in.rgb;
    const KlFidelitySettings f{tables->quality, 0, 0, 2, 1.0f, nullptr, tables, level};
    return restore(in, f);
}

// --- ffmpeg's spp -----------------------------------------------------------

// spp over the decoded image's Y, Cb and Cr (full range, as the JPEG held
// them), stacked into one grey picture with 16 rows of the edge repeated
// between them; the RGB result, or empty when ffmpeg fails.
std::vector<std::uint8_t> spp(const Input& in, int qp, const std::string& folder) {
    // The stack puts Y at rows 0 to h-1, Cb from h + gap and Cr from 2 * (h + gap), so H = 3h +
    // 32; with h = 512, H = 1568, and Cb starts at 528 and Cr at 1056.
    const int w = in.width, h = in.height, gap = 16, H = 3 * h + 2 * gap;
    std::vector<std::uint8_t> planes(std::size_t(w) * H);
    std::vector<float> ycc(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const float r = in.rgb[3 * i], g = in.rgb[3 * i + 1], b = in.rgb[3 * i + 2];
        // JPEG's full-range YCbCr, with chroma centred on 128.
        ycc[3 * i] = 0.299f * r + 0.587f * g + 0.114f * b;
        ycc[3 * i + 1] = -0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f;
        ycc[3 * i + 2] = 0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f;
    }
    for (int y = 0; y < H; ++y) {
        // c is the plane a row falls in; the gap rows after a plane clamp to its last row h - 1,
        // so they repeat that plane's bottom edge. E.g. h = 512, y = 520 gives c = 0 and sy = 511.
        const int c = std::min(y / (h + gap), 2);
        const int sy = std::clamp(y - c * (h + gap), 0, h - 1);
        for (int x = 0; x < w; ++x)
            planes[std::size_t(y) * w + x] = std::uint8_t(
                std::lround(std::clamp(ycc[(std::size_t(sy) * w + x) * 3 + std::size_t(c)], 0.0f, 255.0f)));
    }
    const std::string src = folder + "/in.raw", dst = folder + "/out.raw";
    if (FILE* f = std::fopen(src.c_str(), "wb")) {
        std::fwrite(planes.data(), 1, planes.size(), f);
        std::fclose(f);
    }
    // spp runs on one thread over gray frames; -y overwrites out.raw from an earlier qp, and stdin
    // comes from /dev/null.
    const std::string cmd = "ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt gray -s " +
                            std::to_string(w) + "x" + std::to_string(H) + " -i " + src +
                            " -vf spp=quality=6:qp=" + std::to_string(qp) + " -f rawvideo -pix_fmt gray " + dst +
                            " </dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    FILE* f = std::fopen(dst.c_str(), "rb");
    if (!f) return {};
    // A short read gives an empty result, the same as an ffmpeg failure.
    const bool ok = std::fread(planes.data(), 1, planes.size(), f) == planes.size();
    std::fclose(f);
    if (!ok) return {};
    std::vector<std::uint8_t> out(in.rgb.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float Y = planes[std::size_t(y) * w + x];
            // Cb and Cr are read back from the same offsets they were written to, then turned back
            // to RGB with the inverse full-range transform, rounded and clamped.
            const float cb = planes[std::size_t(y + h + gap) * w + x] - 128.0f;
            const float cr = planes[std::size_t(y + 2 * (h + gap)) * w + x] - 128.0f;
            const float rgb[3] = {Y + 1.402f * cr, Y - 0.344136f * cb - 0.714136f * cr, Y + 1.772f * cb};
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::lround(std::clamp(rgb[c], 0.0f, 255.0f)));
        }
    return out;
}

// The qp values tried; the best one is chosen separately for each variant and level.
constexpr int kQps[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 28};

// spp's scores kept in the file KL_SPP_CACHE names, by a hash of the input
// and the qp: the report's long part, the same from run to run.
class SppCache {
public:
    // Without KL_SPP_CACHE, path_ stays empty, so nothing loads and add keeps nothing, and every
    // spp run happens. Reading stops at the first line without four fields, and a later line for
    // the same key replaces an earlier one.
    SppCache() {
        const char* path = std::getenv("KL_SPP_CACHE");
        if (!path) return;
        path_ = path;
        if (FILE* f = std::fopen(path, "r")) {
            unsigned long long h;
            int qp;
            double y, rgb;
            while (std::fscanf(f, "%llx %d %lf %lf", &h, &qp, &y, &rgb) == 4) scores_[{h, qp}] = Psnr{y, rgb};
            std::fclose(f);
        }
    }
    bool find(const Input& in, int qp, Psnr* p) const {
        const auto it = scores_.find({hash(in), qp});
        if (it == scores_.end()) return false;
        *p = it->second;
        return true;
    }
    // A new score is kept in memory and appended as one line, so the file only grows.
    void add(const Input& in, int qp, const Psnr& p) {
        if (path_.empty()) return;
        scores_[{hash(in), qp}] = p;
        if (FILE* f = std::fopen(path_.c_str(), "a")) {
            std::fprintf(f, "%llx %d %.6f %.6f\n", hash(in), qp, p.y, p.rgb);
            std::fclose(f);
        }
    }

private:
    // The hash starts from a fixed seed mixed with the width and the height shifted left 20 bits,
    // then mixes in every pixel byte by xor and multiply, so inputs with identical pixels and size
    // share cached scores.
    static unsigned long long hash(const Input& in) {
        unsigned long long h = 1469598103934665603ull ^ unsigned(in.width) ^ (unsigned long long)(in.height) << 20;
        for (std::uint8_t b : in.rgb) h = (h ^ b) * 1099511628211ull;
        return h;
    }
    std::string path_;
    std::map<std::pair<unsigned long long, int>, Psnr> scores_;
};

// How the estimate from the pixels found a variant's steps: of the steps
// it measured, how many are right (within one), and the sampling.
std::string tableCheck(const Input& in, const KlJpegTables& t) {
    // Only steps whose sure value is at least 50 count as measured; a step is right within 1, and
    // worst is the largest error among the measured ones.
    int measured = 0, right = 0, worst = 0;
    for (int k = 0; k < 64; ++k)
        for (int c = 0; c < 2; ++c) {
            const int sure = c ? t.chromaSure[k] : t.lumaSure[k];
            const int got = c ? t.chroma[k] : t.luma[k];
            const int want = int(c ? in.chroma[std::size_t(k)] : in.luma[std::size_t(k)]);
            if (sure < 50) continue;
            ++measured;
            right += std::abs(got - want) <= 1;
            worst = std::max(worst, std::abs(got - want));
        }
    char b[160];
    // The true sampling is shown as 2 or 1 per axis, from the input's chroma factors.
    std::snprintf(b, sizeof b, "q%d %s%s%d/%d right, worst %d, chroma %dx%d at %d,%d (true %dx%d)", t.quality,
                  t.standard ? "standard " : "", t.twice ? "twice " : "", right, measured, worst, t.chromaX,
                  t.chromaY, t.chromaPhaseX, t.chromaPhaseY, in.chromaX == 2 ? 2 : 1, in.chromaY == 2 ? 2 : 1);
    return b;
}

}  // namespace

// Returns 2 when the temporary folder cannot be made, and 0 otherwise; an empty only list means
// every variant.
int encodersReport(const std::vector<ReportPhoto>& photos, bool tablesOnly, const std::vector<std::string>& only,
                   int fidelityLevel) {
    char folder[] = "/tmp/kl-encoders-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    // In tables-only mode ffmpeg is not even probed.
    const bool ffmpeg = !tablesOnly && std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    if (tablesOnly) {
        std::printf("\n### The steps found from the pixels (measured steps right within 1 of the true ones)\n\n");
        std::printf("| variant | level | photo | estimate |\n|---|---|---|---|\n");
    } else {
        std::printf("\n### Encoders: automatic High fidelity beside ffmpeg spp, mean gain over the decoded JPEG "
                    "in dB, PSNR-Y / PSNR-RGB (worst photo's PSNR-Y gain)\n\n");
        if (!ffmpeg) std::printf("(ffmpeg not found: no spp figures)\n\n");
        std::printf("| variant | level | from the file | from the pixels | spp best qp | qp Y/RGB | margin |\n");
        std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    }
    SppCache sppCache;
    for (const Variant& v : variants()) {
        if (!only.empty() && std::find(only.begin(), only.end(), v.name) == only.end()) continue;
        for (std::size_t level = 0; level < v.levels.size(); ++level) {
            Psnr file{}, pixels{};
            // The worst values start at 99, so the first photo always sets them.
            double fileWorst = 99, pixelsWorst = 99;
            bool haveFile = true;
            std::vector<Input> inputs;
            std::map<int, Psnr> sppGain;
            for (const ReportPhoto& p : photos) {
                Input in = v.make(p, int(level));
                // base is the decoded input's own score; every gain is taken relative to it.
                const Psnr base = measure(p, in, in.rgb);
                KlJpegTables t{};
                if (tablesOnly) {
                    // Only the tables t are used here; the restored pixels are discarded.
                    fromPixels(in, &t, fidelityLevel);
                    std::printf("| %s | %s | %s | %s |\n", v.name.c_str(), v.levels[level].c_str(), p.name.c_str(),
                                tableCheck(in, t).c_str());
                    std::fflush(stdout);
                    continue;
                }
                // fromFile and fromPixels share t; the pixel estimate overwrites the file's.
                const std::vector<std::uint8_t> f = fromFile(in, &t, fidelityLevel);
                if (f.empty()) {
                    // One photo without a file is enough to turn the level's file cell into "-".
                    haveFile = false;
                } else {
                    const Psnr g = measure(p, in, f);
                    file.y += g.y - base.y;
                    file.rgb += g.rgb - base.rgb;
                    fileWorst = std::min(fileWorst, g.y - base.y);
                }
                const Psnr g = measure(p, in, fromPixels(in, &t, fidelityLevel));
                pixels.y += g.y - base.y;
                pixels.rgb += g.rgb - base.rgb;
                pixelsWorst = std::min(pixelsWorst, g.y - base.y);
                for (int qp : kQps) {
                    // Without ffmpeg, the qp loop ends at once and sppGain stays empty.
                    if (!ffmpeg) break;
                    Psnr sg;
                    // A cached score skips the ffmpeg run entirely; only newly computed scores are
                    // added.
                    if (!sppCache.find(in, qp, &sg)) {
                        const std::vector<std::uint8_t> s = spp(in, qp, folder);
                        if (s.empty()) continue;
                        sg = measure(p, in, s);
                        sppCache.add(in, qp, sg);
                    }
                    sppGain[qp].y += sg.y - base.y;
                    sppGain[qp].rgb += sg.rgb - base.rgb;
                }
            }
            if (tablesOnly) continue;
            const double n = double(photos.size());
            // The bests start at -99, so any qp wins the first time; Y and RGB are chosen
            // separately and may pick different qp, e.g. 10/12.
            Psnr best{-99, -99};
            int qpY = 0, qpRgb = 0;
            for (const auto& [qp, g] : sppGain) {
                if (g.y / n > best.y) {
                    best.y = g.y / n;
                    qpY = qp;
                }
                if (g.rgb / n > best.rgb) {
                    best.rgb = g.rgb / n;
                    qpRgb = qp;
                }
            }
            char fileCell[64] = "-", pixelCell[64], sppCell[48] = "-", margin[48] = "-";
            if (haveFile)
                std::snprintf(fileCell, sizeof fileCell, "%+.3f / %+.3f (%+.2f)", file.y / n, file.rgb / n, fileWorst);
            std::snprintf(pixelCell, sizeof pixelCell, "%+.3f / %+.3f (%+.2f)", pixels.y / n, pixels.rgb / n,
                          pixelsWorst);
            // qpY stays 0 when there are no spp scores, since kQps has no 0, so the spp and margin
            // cells stay "-".
            if (qpY) {
                std::snprintf(sppCell, sizeof sppCell, "%+.3f / %+.3f", best.y, best.rgb);
                // The margin is the pixel-based gain minus spp's best; e.g. +1.20 - 0.95 = +0.25
                // dB means the engine leads.
                std::snprintf(margin, sizeof margin, "%+.3f / %+.3f", pixels.y / n - best.y, pixels.rgb / n - best.rgb);
            }
            std::printf("| %s | %s | %s | %s | %s | %d/%d | %s |\n", v.name.c_str(), v.levels[level].c_str(), fileCell,
                        pixelCell, sppCell, qpY, qpRgb, margin);
            std::fflush(stdout);
        }
    }
    // Removes the folder along with spp's in.raw and out.raw.
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}

}  // namespace klbench
