// JPEG through the libjpeg API. libjpeg reports errors by calling error_exit,
// which must not return: ours longjmps back into the stage that called the
// library. Each stage below is a small function whose frame holds only
// trivially destructible objects, so the jump skips no destructor; the C++
// code around the stages owns every resource and turns a failed stage into
// a Failure.
#include "image_common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace klio {
namespace {

// A progressive file can hold any number of scans; past this many it is
// either broken or built to stall the decoder.
constexpr int kMaxScans = 500;

// An EXIF block starts with "Exif" and two zero bytes; the literal's own terminator supplies the
// second zero, so comparisons use 6 bytes.
const char kExifSignature[] = "Exif\0"; // followed by a second zero byte
// XMP comparisons use sizeof, which includes the terminating zero that separates the namespace
// from the packet in the APP1 block.
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
const char kXmpExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";

// pub must stay the first member: libjpeg hands back cinfo->err, a pointer to pub, and the
// handlers cast it to the whole struct to reach jump and text.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    int systemError; // errno when the error was raised, for write failures
};

// Saves errno before format_message can change it, stores the message, and jumps to the setjmp of
// the stage that called libjpeg. It never returns, as libjpeg requires of error_exit.
void onError(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->systemError = errno;
    cinfo->err->format_message(cinfo, errors->text);
    std::longjmp(errors->jump, 1);
}

// Warnings about damaged data mean the decoder is inventing pixels, so they
// fail the load; only warnings about harmless oddities are let through.
void onMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes a negative level for warnings and zero or more for trace messages.
    if (level >= 0)
        return; // trace output
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
        // Counted as libjpeg's own handler counts them, and decoding goes on.
        cinfo->err->num_warnings++;
        return;
    default:
        onError(cinfo);
    }
}

// Called by libjpeg during decoding; input_scan_number counts the scans read so far, so a file
// past kMaxScans ends the stage as an error. Compression passes through unchecked.
void onProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->text, sizeof errors->text, "The JPEG file has more than %d scans",
                      kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// Starts from libjpeg's default handlers and replaces the fatal one and the message one. text is
// cleared so a failure without a message reports an empty reason rather than stale bytes.
void installErrors(JpegErrors& errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.emit_message = onMessage;
    errors.text[0] = '\0';
    errors.systemError = 0;
}

// Checks the length before memcmp, so a marker shorter than the signature is never read past its
// end.
bool startsWith(const jpeg_saved_marker_ptr marker, const char* signature, size_t length)
{
    return marker->data_length >= length && std::memcmp(marker->data, signature, length) == 0;
}

// ---- reading ----

struct Decoder {
    // Zeroed so the destructor and the setjmp stages see defined fields. created tells the
    // destructor whether jpeg_destroy_decompress is needed. icc comes from jpeg_read_icc_profile,
    // which allocates with malloc, hence free.
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    FILE* file = nullptr;
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    bool created = false;

    Decoder()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
        installErrors(errors);
        cinfo.err = &errors.pub;
        progress.progress_monitor = onProgress;
    }
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        std::free(icc);
    }
};

bool readHeader(Decoder& d)
{
    if (setjmp(d.errors.jump))
        return false;
    // Set before the create call, so the destructor also destroys an object whose creation raised
    // the error.
    d.created = true;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.progress = &d.progress;
    jpeg_stdio_src(&d.cinfo, d.file);
    // APP1 (EXIF, XMP) and APP2 markers are kept at full length. They must be saved before
    // jpeg_read_header; jpeg_read_icc_profile rebuilds the profile from the saved APP2 markers.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    // TRUE makes a file that holds only tables an error rather than a header without an image.
    jpeg_read_header(&d.cinfo, TRUE);
    jpeg_read_icc_profile(&d.cinfo, &d.icc, &d.iccSize);
    return true;
}

// Decodes the pixels as RGB, `count` rows at a time into rows (rowBytes
// apart), and hands each band to take(first row, rows), which returns false
// to stop early. Returns false on a decoding error.
template <class Take>
bool readPixelBands(Decoder& d, uint8_t* rows, int64_t rowBytes, int count, Take&& take)
{
    if (setjmp(d.errors.jump))
        return false;
    // Grey files are expanded to three equal channels at full scale. The check below refuses any
    // other layout, because the caller's rows hold exactly width * 3 bytes.
    d.cinfo.out_color_space = JCS_RGB;
    d.cinfo.scale_num = d.cinfo.scale_denom = 1;
    jpeg_start_decompress(&d.cinfo);
    if (d.cinfo.output_components != 3 || d.cinfo.output_width != d.cinfo.image_width ||
        d.cinfo.output_height != d.cinfo.image_height) {
        std::snprintf(d.errors.text, sizeof d.errors.text, "Unexpected JPEG decoder layout");
        return false;
    }
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const int first = int(d.cinfo.output_scanline);
        const int n = int(std::min<JDIMENSION>(JDIMENSION(count), d.cinfo.output_height - d.cinfo.output_scanline));
        for (int i = 0; i < n; ++i) {
            // Each band reuses the same rows buffer from its start; the caller's `take` reads the
            // band before the next one overwrites it.
            JSAMPROW row = rows + int64_t(i) * rowBytes;
            jpeg_read_scanlines(&d.cinfo, &row, 1);
        }
        // Stopping early is not an error: jpeg_abort_decompress ends the decode without reading
        // the rest of the file.
        if (!take(first, n)) {
            jpeg_abort_decompress(&d.cinfo);
            return true;
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// The count equals the height, so the whole image is one band decoded straight into the record's
// rows.
bool readPixels(Decoder& d, uint8_t* pixels, int64_t rowBytes)
{
    const int height = int(d.cinfo.image_height);
    return readPixelBands(d, pixels, rowBytes, height, [](int, int) { return true; });
}

// The reason is the text that onError or onProgress stored before the jump.
Failure readFailure(const Decoder& d)
{
    return Failure(KL_IMAGEIO_ERR_FORMAT, std::string("Cannot read the JPEG image: ") + d.errors.text);
}

// ---- writing ----

struct Encoder {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    FILE* file = nullptr;
    bool created = false;

    Encoder()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        installErrors(errors);
        cinfo.err = &errors.pub;
    }
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

// scratch must hold width * 3 bytes whenever the view is grey or 16-bit; saveJpeg sizes it that
// way. Every libjpeg call below sits inside this one setjmp stage.
bool encode(Encoder& e, const ImageView& view, uint8_t* scratch)
{
    if (setjmp(e.errors.jump))
        return false;
    e.created = true;
    jpeg_create_compress(&e.cinfo);
    jpeg_stdio_dest(&e.cinfo, e.file);
    e.cinfo.image_width = JDIMENSION(view.width);
    e.cinfo.image_height = JDIMENSION(view.height);
    e.cinfo.input_components = view.grey ? 1 : 3;
    e.cinfo.in_color_space = view.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    // TRUE limits the quantisation values to 8 bits, so the file stays baseline.
    jpeg_set_quality(&e.cinfo, view.jpegQuality, TRUE);
    e.cinfo.dct_method = JDCT_ISLOW;
    // The chroma's sampling is set through the luma's factors.
    for (int c = 0; c < e.cinfo.num_components; ++c) {
        e.cinfo.comp_info[c].h_samp_factor = 1;
        e.cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (!view.grey) {
        // Chroma is 1x1, so the luma factors set the ratio. 420 gives luma 2x2 (chroma at half
        // width and half height), 422 gives 2x1, and 444 gives 1x1.
        e.cinfo.comp_info[0].h_samp_factor = view.jpegSampling == 444 ? 1 : 2;
        e.cinfo.comp_info[0].v_samp_factor = view.jpegSampling == 420 ? 2 : 1;
    }
    const Metadata* metadata = view.strip ? nullptr : view.metadata;
    // JFIF density is a 16-bit count per inch, so only resolutions between 0 and 65536 are
    // written, rounded.
    if (metadata && metadata->dpiX > 0 && metadata->dpiY > 0 && metadata->dpiX < 65536 && metadata->dpiY < 65536) {
        e.cinfo.density_unit = 1;
        e.cinfo.X_density = UINT16(std::lround(metadata->dpiX));
        e.cinfo.Y_density = UINT16(std::lround(metadata->dpiY));
    }
    bool hasExif = false;
    if (metadata)
        for (const auto& block : metadata->app1)
            hasExif = hasExif || (block.size() >= 6 && std::memcmp(block.data(), kExifSignature, 6) == 0);
    // Readers expect EXIF right after the start of image, where JFIF would go.
    if (hasExif)
        e.cinfo.write_JFIF_header = FALSE;
    // Markers may only be written after jpeg_start_compress and before the first scanline, which
    // is why the APP1 and ICC writes follow it.
    jpeg_start_compress(&e.cinfo, TRUE);
    if (metadata)
        for (const auto& block : metadata->app1)
            if (!block.empty() && block.size() <= 65533)
                jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, block.data(), unsigned(block.size()));
    // jpeg_write_icc_profile splits the profile over as many APP2 markers as it needs.
    if (view.profileSize > 0)
        jpeg_write_icc_profile(&e.cinfo, view.profile, unsigned(view.profileSize));
    for (int64_t y = 0; y < view.height; ++y) {
        JSAMPROW row;
        if (view.grey) {
            for (int64_t x = 0; x < view.width; ++x)
                scratch[x] = view.bits == 8 ? view.row8(y)[3 * x] : hostTo8(view.row16(y)[3 * x]);
            row = scratch;
        } else if (view.bits == 8) {
            // jpeg_write_scanlines takes non-const rows but only reads them, so 8-bit RGB rows are
            // passed without a copy.
            row = const_cast<JSAMPROW>(view.row8(y));
        } else {
            const uint16_t* source = view.row16(y);
            for (int64_t i = 0; i < int64_t(view.width) * 3; ++i)
                scratch[i] = hostTo8(source[i]);
            row = scratch;
        }
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

// The quantisation tables of the first (luminance) and second (chrominance)
// component, and the chroma sampling. libjpeg keeps tables in natural order.
void keepCompression(const jpeg_decompress_struct& cinfo, DecodedImage& img)
{
    // Only the first two components have tables to keep. For a grey file the chrominance table
    // stays as it was, which is zero in a zeroed record.
    const int components = std::min(cinfo.num_components, 2);
    uint16_t* targets[2] = {img.jpegLumaTable, img.jpegChromaTable};
    for (int c = 0; c < components; ++c) {
        const int slot = cinfo.comp_info[c].quant_tbl_no;
        // A table number outside libjpeg's slots, or an empty slot, leaves that target untouched.
        const JQUANT_TBL* table = slot >= 0 && slot < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[slot] : nullptr;
        if (table)
            for (int k = 0; k < DCTSIZE2; ++k)
                targets[c][k] = table->quantval[k];
    }
    if (cinfo.num_components == 3 && cinfo.comp_info[1].h_samp_factor > 0 &&
        cinfo.comp_info[1].v_samp_factor > 0) {
        // Example: luma 2x2 over chroma 1x1 gives 2, 2 (4:2:0); luma 2x1 over 1x1 gives 2, 1
        // (4:2:2).
        img.jpegSamplingX = cinfo.comp_info[0].h_samp_factor / cinfo.comp_info[1].h_samp_factor;
        img.jpegSamplingY = cinfo.comp_info[0].v_samp_factor / cinfo.comp_info[1].v_samp_factor;
    }
}

bool readCoefficientArrays(Decoder& d, jvirt_barray_ptr*& arrays)
{
    if (setjmp(d.errors.jump))
        return false;
    // Takes the place of jpeg_start_decompress: it yields one virtual block array per component
    // and no pixels.
    arrays = jpeg_read_coefficients(&d.cinfo);
    return arrays != nullptr;
}

bool finishRead(Decoder& d)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// Fetches one block row at a time through the virtual array and copies blocksWide * 64
// coefficients per row; the static_assert in readJpegCoefficients keeps JCOEF at 16 bits.
bool copyCoefficients(Decoder& d, jvirt_barray_ptr array, int blocksWide, int blocksHigh, int16_t* out)
{
    if (setjmp(d.errors.jump))
        return false;
    const j_common_ptr common = reinterpret_cast<j_common_ptr>(&d.cinfo);
    for (int row = 0; row < blocksHigh; ++row) {
        JBLOCKARRAY blocks = d.cinfo.mem->access_virt_barray(common, array, JDIMENSION(row), 1, FALSE);
        std::memcpy(out + int64_t(row) * blocksWide * DCTSIZE2, blocks[0],
                    size_t(blocksWide) * DCTSIZE2 * sizeof(JCOEF));
    }
    return true;
}

} // namespace

void loadJpeg(int fd, DecodedImage& img)
{
    StdioStream stream(fd, "rb");
    Decoder d;
    d.file = stream.get();
    if (!readHeader(d))
        throw readFailure(d);

    // Refused before allocatePixels, so an unsupported file costs no pixel buffer.
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "CMYK and YCCK JPEG images are not supported");
    if (d.cinfo.num_components != 1 && d.cinfo.num_components != 3)
        throw Failure(KL_IMAGEIO_ERR_FORMAT,
                      format("JPEG images with %d components are not supported", d.cinfo.num_components));

    allocatePixels(img, d.cinfo.image_width, d.cinfo.image_height, 8);
    // The profile is kept only when isRgbIccProfile accepts it; otherwise img.profile stays empty.
    if (d.icc && isRgbIccProfile(d.icc, d.iccSize))
        img.profile.assign(d.icc, d.icc + d.iccSize);

    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        // Only EXIF and XMP APP1 blocks are kept; any other APP1 marker is dropped.
        if (startsWith(m, kExifSignature, 6) || startsWith(m, kXmpSignature, sizeof kXmpSignature) ||
            startsWith(m, kXmpExtensionSignature, sizeof kXmpExtensionSignature))
            img.metadata->app1.emplace_back(m->data, m->data + m->data_length);
    }
    // JFIF density in dots per inch (unit 1) or per centimetre (unit 2).
    if (d.cinfo.saw_JFIF_marker && (d.cinfo.density_unit == 1 || d.cinfo.density_unit == 2) &&
        d.cinfo.X_density > 0 && d.cinfo.Y_density > 0) {
        // Centimetres are converted to inches: for example, 118 dots per centimetre becomes 118 *
        // 2.54 = 299.72 dpi.
        const double scale = d.cinfo.density_unit == 2 ? 2.54 : 1.0;
        img.metadata->dpiX = d.cinfo.X_density * scale;
        img.metadata->dpiY = d.cinfo.Y_density * scale;
    }
    keepCompression(d.cinfo, img);

    // Metadata, profile and tables are taken before decoding, since they come from the header; a
    // decoding failure throws with libjpeg's reason.
    if (!readPixels(d, img.row8(0), img.rowBytes))
        throw readFailure(d);
}

void saveJpeg(int fd, const ImageView& view)
{
    StdioStream stream(fd, "wb");
    // 8-bit RGB rows go to libjpeg directly and need no scratch; a grey or 16-bit view needs one
    // converted row of width * 3 bytes.
    std::vector<uint8_t> scratch(view.bits == 8 && !view.grey ? 0 : size_t(view.width) * 3);
    Encoder e;
    e.file = stream.get();
    if (!encode(e, view, scratch.data())) {
        // A failed write is better told by the system's reason than by
        // libjpeg's guess at a full disk.
        const bool writeFailed = std::ferror(stream.get()) && e.errors.systemError != 0;
        throw Failure(KL_IMAGEIO_ERR_IO, std::string("Cannot write the JPEG image: ") +
                                             (writeFailed ? errnoText(e.errors.systemError) : e.errors.text));
    }
    stream.finish();
}

void readJpegCoefficients(int fd, JpegCoefficients& out)
{
    static_assert(sizeof(JCOEF) == sizeof(int16_t), "16-bit coefficients");
    StdioStream stream(fd, "rb");
    Decoder d;
    d.file = stream.get();
    if (!readHeader(d))
        throw readFailure(d);
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK ||
        (d.cinfo.num_components != 1 && d.cinfo.num_components != 3))
        throw Failure(KL_IMAGEIO_ERR_FORMAT, "Only grey and YCbCr JPEG images have coefficients to read");
    jvirt_barray_ptr* arrays = nullptr;
    if (!readCoefficientArrays(d, arrays))
        throw readFailure(d);

    // Example: a 1000x1000 grey file has 125 x 125 blocks, so 125 * 125 * 64 * 2 = 2,000,000
    // bytes.
    uint64_t total = 0;
    for (int c = 0; c < d.cinfo.num_components; ++c)
        total += uint64_t(d.cinfo.comp_info[c].width_in_blocks) * d.cinfo.comp_info[c].height_in_blocks *
                 DCTSIZE2 * sizeof(int16_t);
    const uint64_t limit = maxPixelBytes();
    if (total > limit)
        throw Failure(KL_IMAGEIO_ERR_LIMIT,
                      format("The coefficients need %llu bytes, more than the limit of %llu bytes "
                             "(KL_IMAGEIO_MAX_BYTES)",
                             static_cast<unsigned long long>(total), static_cast<unsigned long long>(limit)));
    // Matters where size_t is narrower than 64 bits: a total under the byte limit can still be too
    // large to allocate.
    if (total > SIZE_MAX)
        throw Failure(KL_IMAGEIO_ERR_MEMORY, "The coefficients do not fit in memory");

    out.width = int32_t(d.cinfo.image_width);
    out.height = int32_t(d.cinfo.image_height);
    out.components = d.cinfo.num_components;
    for (int c = 0; c < d.cinfo.num_components; ++c) {
        const jpeg_component_info& info = d.cinfo.comp_info[c];
        KlJpegCoefficientPlane& plane = out.plane[c];
        plane.blocksWide = int32_t(info.width_in_blocks);
        plane.blocksHigh = int32_t(info.height_in_blocks);
        plane.samplingX = info.h_samp_factor;
        plane.samplingY = info.v_samp_factor;
        // The table the component was coded with, kept by the decoder.
        const JQUANT_TBL* table = info.quant_table;
        if (!table)
            throw Failure(KL_IMAGEIO_ERR_FORMAT, "A JPEG component has no quantisation table");
        for (int k = 0; k < DCTSIZE2; ++k)
            plane.table[k] = table->quantval[k];
        const size_t bytes = size_t(plane.blocksWide) * size_t(plane.blocksHigh) * DCTSIZE2 * sizeof(int16_t);
        // out.blocks[c] owns the memory; plane.coefficients only points into it.
        out.blocks[c].reset(allocateLarge(bytes, false));
        if (!out.blocks[c])
            throw Failure(KL_IMAGEIO_ERR_MEMORY, "Not enough memory for the JPEG coefficients");
        plane.coefficients = static_cast<int16_t*>(out.blocks[c].get());
        if (!copyCoefficients(d, arrays[c], plane.blocksWide, plane.blocksHigh, plane.coefficients))
            throw readFailure(d);
    }
    // The virtual arrays stay readable only until jpeg_finish_decompress, so it comes after every
    // component has been copied.
    if (!finishRead(d))
        throw readFailure(d);
}

bool jpegMatches(int fd, const uint8_t* pixels, int64_t rowBytes, int width, int height, int bits,
                 int tolerance)
{
    StdioStream stream(fd, "rb");
    Decoder d;
    d.file = stream.get();
    if (!readHeader(d))
        throw readFailure(d);
    // A file of the wrong kind or size is a mismatch, not an error; it returns false before any
    // pixel is decoded.
    if (d.cinfo.num_components != 3 || d.cinfo.jpeg_color_space == JCS_CMYK ||
        d.cinfo.jpeg_color_space == JCS_YCCK || int64_t(d.cinfo.image_width) != width ||
        int64_t(d.cinfo.image_height) != height)
        return false;
    // A band of rows at a time: the check needs no image-sized buffer.
    constexpr int kBand = 16;
    // Samples per row. This is also the band's row stride, passed as rowBytes to readPixelBands.
    const int n = 3 * width;
    std::vector<uint8_t> band(size_t(kBand) * size_t(n));
    bool same = true;
    const auto compare = [&](int first, int rows) {
        for (int r = 0; r < rows && same; ++r) {
            const uint8_t* file = band.data() + size_t(r) * size_t(n);
            const uint8_t* row = pixels + int64_t(first + r) * rowBytes;
            // The whole row without an early exit, so that the loop vectorises.
            unsigned far = 0;
            if (bits == 8) {
                for (int i = 0; i < n; ++i)
                    far |= unsigned(int(row[i]) - int(file[i]) + tolerance) > unsigned(2 * tolerance);
            } else {
                // 16-bit host samples are mapped to 8 bits with hostTo8 before the comparison, on
                // the same scale as the decoded file.
                const auto* wide = reinterpret_cast<const uint16_t*>(row);
                for (int i = 0; i < n; ++i)
                    far |= unsigned(int(hostTo8(wide[i])) - int(file[i]) + tolerance) > unsigned(2 * tolerance);
            }
            // Once a row differs, the loop stops and the lambda returns false, so readPixelBands
            // aborts the decode without reading the rest of the file.
            same = far == 0;
        }
        return same;
    };
    if (!readPixelBands(d, band.data(), n, kBand, compare))
        throw readFailure(d);
    return same;
}

} // namespace klio
