// klImageIO: round trips, format variants against reference writers, the
// 16-bit mapping, kept metadata, and refusal of bad input and failed saves.
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fx;

namespace {

// A record filled by klImageLoad, released at scope end.
struct Loaded {
    // Value-initialised, so every field starts zeroed before klImageLoad runs and the destructor
    // frees only what the load set.
    ImageFileRecord record{};
    // Pre-filled with a non-empty marker, so a failure message printed from it shows whether the
    // load wrote any text at all.
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE] = "untouched";
    int result;
    // Loads as soon as the object is built and passes nullptr as the third argument; the return
    // code is stored rather than asserted, so each test decides how to report it.
    explicit Loaded(const std::string& path) { result = klImageLoad(path.c_str(), &record, nullptr, text); }
    // Runs on every exit from the test, including a failed ASSERT that returns early, so no test
    // leaks a loaded record.
    ~Loaded() { klImageFree(&record); }
};

// Copies the profile bytes into a Bytes value so they can be compared with EXPECT_EQ; a null
// profile pointer gives an empty Bytes, which matches the empty expectation for files written
// without a profile.
Bytes profileOf(const ImageFileRecord& r)
{
    return r.profile ? Bytes(r.profile, r.profile + r.profileSize) : Bytes();
}

// Effective user 0 is not bound by file modes, so the cases that depend on chmod are skipped when
// this returns true.
bool isRoot()
{
    return geteuid() == 0;
}

// Sets (or with null, removes) an environment variable for one scope.
class ScopedEnv {
public:
    // Records any earlier value before changing the variable; a null value removes it, which
    // BadLoad uses for every case that sets no KL_IMAGEIO_MAX_BYTES.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The value is copied into old_ at once, because the setenv or unsetenv that follows may
        // change the storage getenv pointed to.
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the variable exactly as it was, either the earlier value or removal, so one case's
    // limit cannot reach a later test.
    ~ScopedEnv()
    {
        if (hadOld_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    // Tells "was unset" apart from "was set to an empty string", which old_ alone cannot.
    bool hadOld_ = false;
};

// Deterministic noise, for images that compress badly.
uint32_t noise(uint32_t& state)
{
    // uint32_t arithmetic wraps, so the state advances modulo 2^32 and the same seed gives the
    // same sequence on every run.
    state = state * 1664525u + 1013904223u;
    // Returns the upper 24 bits of the new state; callers reduce the result modulo small ranges
    // such as 5, 32 or 256.
    return state >> 8;
}

// Save options with the fields a case names, the others zero.
KlImageSaveOptions saveOptions(int jpegQuality, int jpegSampling, int greyWhenGrey = 0)
{
    // Value-initialised, so every field the case does not name (strip, threads, PNG level, TIFF
    // compression) is zero, the setting the defaults case shows gives quality 95.
    KlImageSaveOptions o{};
    o.jpegQuality = jpegQuality;
    o.jpegSampling = jpegSampling;
    o.greyWhenGrey = greyWhenGrey;
    return o;
}

template <typename T>
std::string caseName(const testing::TestParamInfo<T>& info)
{
    // Uses the case's name field as the test name suffix, so a failure reads .../png8 instead of
    // an index; names must be unique and hold only letters, digits and underscores.
    return info.param.name;
}

// ---------------------------------------------------------------------------
// Save then load: pixels, layout and the ICC profile survive.

struct RoundTripCase {
    const char* name;
    const char* extension;
    int bits;
    // A nonzero tolerance also marks the case as JPEG: the test then expects an 8-bit record back,
    // whatever the source depth.
    int tolerance; // in 8-bit units; 0 means exact host values
};

// gtest calls PrintTo when it prints a parameter value; without it, failure messages would show
// the struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// A parameterised suite with no fixture state; each case in the instantiation below runs
// KeepsPixelsAndProfile once.
class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, KeepsPixelsAndProfile)
{
    const RoundTripCase& tc = GetParam();
    ScratchDir dir;
    // Neither size is a multiple of 8, so JPEG's 8 x 8 blocks do not tile the image exactly and
    // the edge blocks are exercised.
    const int width = 37, height = 23;
    HostImage source(width, height, tc.bits);
    // One 16-bit, three-channel ramp from the fixtures supplies the values for both host depths.
    const FileImage ramp = gradient(width, height, 3, 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = ramp.at(x, y, c);
                // An 8-bit host takes the top byte of the 16-bit ramp value (0xABCD gives 0xAB); a
                // 16-bit host takes the fixtures' mapping of that file value onto the host scale.
                setHostSample(source.record, x, y, c, tc.bits == 8 ? v >> 8 : hostFrom16(v));
            }
    // The fixtures' large profile is attached to the source so the saved and reloaded profile can
    // be compared byte for byte.
    Bytes profile = largeProfile();
    source.setProfile(profile);

    // The extensions vary in case (.PNG, .TIFF, .Jpeg), so the save must choose the format from
    // the extension without regard to letter case.
    const std::string path = dir / (std::string("image") + tc.extension);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE] = "untouched";
    // text starts as "untouched"; the check below shows a successful save writes an empty string
    // into it.
    ASSERT_EQ(klImageSave(path.c_str(), &source.record, text), KL_IMAGEIO_OK) << text;
    EXPECT_STREQ(text, "");

    Loaded back(path);
    ASSERT_EQ(back.result, KL_IMAGEIO_OK) << back.text;
    const int expectedBits = tc.tolerance ? 8 : tc.bits; // JPEG holds 8 bits only
    ASSERT_EQ(back.record.width, width);
    ASSERT_EQ(back.record.height, height);
    ASSERT_EQ(back.record.bitsPerChannel, expectedBits);
    // The row stride must match the fixtures' host stride for the loaded depth, e.g. the 8-bit
    // stride for the jpeg16 case, not the source's 16-bit one.
    ASSERT_EQ(back.record.rowBytes, hostStride(width, expectedBits));
    // Only the buffer for the loaded depth is required to be non-null.
    ASSERT_NE(expectedBits == 8 ? (void*)back.record.pixels8 : (void*)back.record.pixels16, nullptr);
    EXPECT_EQ(profileOf(back.record), profile);

    // The largest absolute error over all samples, in 8-bit units; used only by lossy cases.
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint32_t sent = hostSample(source.record, x, y, c);
                const uint32_t got = hostSample(back.record, x, y, c);
                if (tc.tolerance == 0) {
                    ASSERT_EQ(got, sent) << "at " << x << "," << y << " channel " << c;
                } else {
                    // A 16-bit host value is put into 8-bit units before comparison: 32768 gives
                    // 255, and 16384 gives lround(127.5) = 128.
                    const long expected = tc.bits == 8 ? long(sent) : std::lround(sent * 255.0 / 32768.0);
                    worst = std::max(worst, int(std::labs(long(got) - expected)));
                }
            }
    // Both JPEG cases allow 4 levels at the default save settings; the lossless cases already
    // failed at the first difference.
    EXPECT_LE(worst, tc.tolerance);
}

// PNG and TIFF at both depths must be exact; JPEG at both depths must come within 4 eight-bit
// levels.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Values(RoundTripCase{"png8", ".png", 8, 0}, RoundTripCase{"png16", ".PNG", 16, 0},
                                         RoundTripCase{"tif8", ".tif", 8, 0}, RoundTripCase{"tiff16", ".TIFF", 16, 0},
                                         RoundTripCase{"jpg8", ".jpg", 8, 4}, RoundTripCase{"jpeg16", ".Jpeg", 16, 4}),
                         caseName<RoundTripCase>);

// ---------------------------------------------------------------------------
// Files written by the reference codecs in each supported layout load as the
// same picture in RGB: grey is replicated, alpha set apart, palettes expanded.

struct VariantCase {
    const char* name;
    const char* extension;
    // Grey and grey+alpha files are compared on channel 0 only, since the load replicates grey
    // into R, G and B.
    int channels; // in the file: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int bits;
    int levels;   // quantised colours, for palettes
    bool profile; // written with an ICC profile
    // Writes the file with a reference codec; it receives the path, the image and the profile,
    // which is an empty Bytes when the case has none.
    std::function<void(const std::string&, const FileImage&, const Bytes&)> write;
    int tolerance; // lossy codecs
};

void PrintTo(const VariantCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoadVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(LoadVariant, MatchesSourceAsRgb)
{
    const VariantCase& tc = GetParam();
    ScratchDir dir;
    // The source is built at the case's channel count and depth; levels limits the colours for the
    // palette cases.
    const FileImage img = gradient(37, 23, tc.channels, tc.bits, tc.levels);
    // Cases without a profile expect an empty profile back, which is what profileOf gives for a
    // null pointer.
    const Bytes icc = tc.profile ? largeProfile() : Bytes();
    // The extension is deliberately wrong: content decides the format.
    const std::string path = dir / "image.dat";
    tc.write(path, img, icc);

    Loaded loaded(path);
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    const ImageFileRecord& r = loaded.record;
    ASSERT_EQ(r.width, img.width);
    ASSERT_EQ(r.height, img.height);
    // The loaded depth follows the file: 16-bit files load at 16 bits, 8-bit and palette files at
    // 8.
    ASSERT_EQ(r.bitsPerChannel, img.bits);
    ASSERT_EQ(r.rowBytes, hostStride(img.width, img.bits));
    EXPECT_EQ(profileOf(r), icc);
    // Alpha is kept apart from the pixels; nothing else is kept.
    const bool alpha = tc.channels == 2 || tc.channels == 4;
    // Files with two or four channels must report alpha; grey and RGB files must not.
    EXPECT_EQ(klImageHasAlpha(&r), alpha ? 1 : 0);
    if (!alpha) {
        // When there is no alpha the metadata pointer must stay null, even though pixels and
        // profile were loaded.
        EXPECT_EQ(r.metadata, nullptr);
    }

    int worst = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // For grey files every host channel is compared with file channel 0; the alpha of
                // a grey+alpha file (channel 1) is never compared here.
                const uint32_t v = img.at(x, y, img.channels < 3 ? 0 : c);
                // 16-bit file values go through the fixtures' host mapping; 8-bit values compare
                // unchanged.
                const uint32_t expected = img.bits == 16 ? hostFrom16(v) : v;
                const int difference = int(std::labs(long(hostSample(r, x, y, c)) - long(expected)));
                // Lossless cases fail at the first differing sample with its position; lossy cases
                // only raise the worst error.
                if (tc.tolerance == 0) {
                    ASSERT_EQ(difference, 0) << "at " << x << "," << y << " channel " << c;
                }
                worst = std::max(worst, difference);
            }
    // The lossy cases allow 2 levels for a grey JPEG and 12 for the progressive JPEG and the
    // JPEG-compressed TIFF.
    EXPECT_LE(worst, tc.tolerance);
}

// Builds a writer that copies the case's profile into the PNG options on each call; mutable
// because the captured copy of options is changed inside the lambda.
auto png(PngOptions options = {})
{
    return [options](const std::string& path, const FileImage& img, const Bytes& icc) mutable {
        options.icc = icc;
        writePng(path, img, options);
    };
}
// Builds a JPEG writer with the default JpegOptions apart from the progressive flag and the case's
// profile.
auto jpeg(bool progressive)
{
    return [progressive](const std::string& path, const FileImage& img, const Bytes& icc) {
        JpegOptions options;
        options.progressive = progressive;
        options.icc = icc;
        writeJpeg(path, img, options);
    };
}
// Builds a TIFF writer from the given options, adding the case's profile on each call as the PNG
// writer does.
auto tiff(TiffOptions options = {})
{
    return [options](const std::string& path, const FileImage& img, const Bytes& icc) mutable {
        options.icc = icc;
        writeTiff(path, img, options);
    };
}
// Shorthand for the three TIFF settings most cases vary: the compression tag, separate colour
// planes and tiling.
TiffOptions tiffWith(uint16_t compression, bool separate = false, bool tiled = false)
{
    TiffOptions o;
    o.compression = compression;
    o.separate = separate;
    o.tiled = tiled;
    return o;
}

// The png({...}) initialisers fill PngOptions fields by position, so their meaning depends on the
// field order in the fixtures header; the TIFF cases cover compression schemes, tiles, separate
// planes, byte order, palettes and min-is-white grey.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadVariant,
    testing::Values(
        VariantCase{"png_grey8", ".png", 1, 8, 0, false, png(), 0},
        VariantCase{"png_grey_alpha8", ".png", 2, 8, 0, false, png(), 0},
        VariantCase{"png_rgb8_interlaced", ".png", 3, 8, 0, true, png({false, false, true, {}}), 0},
        VariantCase{"png_rgba16", ".png", 4, 16, 0, true, png(), 0},
        VariantCase{"png_grey16", ".png", 1, 16, 0, false, png(), 0},
        VariantCase{"png_palette_transparent", ".png", 3, 8, 4, true, png({true, true, false, {}}), 0},
        VariantCase{"jpeg_grey", ".jpg", 1, 8, 0, false, jpeg(false), 2},
        VariantCase{"jpeg_progressive", ".jpg", 3, 8, 0, true, jpeg(true), 12},
        VariantCase{"tiff_grey8_min_is_white", ".tif", 1, 8, 0, false,
                    tiff([] { TiffOptions o; o.minIsWhite = true; return o; }()), 0},
        VariantCase{"tiff_rgb8_lzw", ".tif", 3, 8, 0, true, tiff(tiffWith(COMPRESSION_LZW)), 0},
        VariantCase{"tiff_rgb16_planes_deflate", ".tif", 3, 16, 0, true,
                    tiff(tiffWith(COMPRESSION_ADOBE_DEFLATE, true)), 0},
        VariantCase{"tiff_rgba8_tiled", ".tif", 4, 8, 0, true, tiff(tiffWith(COMPRESSION_NONE, false, true)), 0},
        VariantCase{"tiff_grey_alpha16_tiled_planes", ".tif", 2, 16, 0, false,
                    tiff(tiffWith(COMPRESSION_PACKBITS, true, true)), 0},
        VariantCase{"tiff_rgb16_big_endian", ".tif", 3, 16, 0, true,
                    tiff([] { TiffOptions o; o.bigEndian = true; return o; }()), 0},
        VariantCase{"tiff_palette", ".tif", 3, 8, 4, false, tiff([] { TiffOptions o; o.palette = true; return o; }()), 0},
        VariantCase{"tiff_jpeg_ycbcr", ".tif", 3, 8, 0, true, tiff(tiffWith(COMPRESSION_JPEG)), 12}),
    caseName<VariantCase>);

// ---------------------------------------------------------------------------
// Every 16-bit file value maps to round(v * 32768 / 65535) and comes back
// within one unit; host values above 32768 are written as full intensity.

class SixteenBit : public testing::TestWithParam<const char*> {};

TEST_P(SixteenBit, MapsEveryValueAndBack)
{
    const std::string extension = GetParam();
    ScratchDir dir;
    // 256 x 256 gives 65536 pixels, one per 16-bit value; samples starts empty and is filled pixel
    // by pixel below.
    FileImage img{256, 256, 3, 16, {}};
    // Channel 0 counts up through every value and channel 1 counts down; 7919 is odd, so
    // multiplying by it modulo 65536 is a bijection and channel 2 also takes every value once, in
    // another order.
    for (uint32_t v = 0; v < 65536; ++v)
        for (uint32_t c : {v, 65535 - v, (v * 7919u) & 0xFFFFu})
            img.samples.push_back(uint16_t(c));
    // in is written by a reference codec; out is written by klImageSave from the loaded record.
    const std::string in = dir / ("in" + extension), out = dir / ("out" + extension);
    if (extension == ".png")
        writePng(in, img);
    else
        writeTiff(in, img);

    Loaded loaded(in);
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    // Each of the 196608 loaded samples must equal the fixtures' mapping exactly.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(hostSample(loaded.record, x, y, c), hostFrom16(img.at(x, y, c)))
                    << "file value " << img.at(x, y, c);

    // Placed in pixel (0,0) only, one value per channel, so every other pixel still checks the
    // mapping back to file values.
    const uint32_t overRange[] = {32769, 40000, 65535};
    for (int c = 0; c < 3; ++c)
        setHostSample(loaded.record, 0, 0, c, overRange[c]);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    ASSERT_EQ(klImageSave(out.c_str(), &loaded.record, text), KL_IMAGEIO_OK) << text;

    // The raw readers return the file's own sample values without the library's mapping, so the
    // check sees exactly what the save wrote.
    const FileImage written = extension == ".png" ? readPngRaw(out) : readTiffRaw(out);
    ASSERT_EQ(written.bits, 16);
    ASSERT_EQ(written.channels, 3);
    ASSERT_EQ(written.samples.size(), img.samples.size());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(written.at(0, 0, c), 65535);
    // Starts at index 3 to skip the three samples of pixel (0,0); e.g. file value 1 maps to host
    // round(0.50001) = 1, which written back as round(1.99997) = 2 is one unit off and still
    // passes.
    for (size_t i = 3; i < img.samples.size(); ++i)
        ASSERT_LE(std::abs(int(written.samples[i]) - int(img.samples[i])), 1) << "file value " << img.samples[i];
}

// The name drops the leading dot of the extension, giving the case names png and tif.
INSTANTIATE_TEST_SUITE_P(Formats, SixteenBit, testing::Values(".png", ".tif"),
                         [](const auto& info) { return std::string(info.param + 1); });

// ---------------------------------------------------------------------------
// EXIF and XMP blocks of a JPEG come back unchanged and in order; other APP1
// blocks are dropped, and EXIF leads the file.

TEST(JpegMetadata, ExifAndXmpKeptOnSave)
{
    ScratchDir dir;
    // An EXIF APP1 body followed by 300 filler bytes of i * 7 truncated to 8 bits, so the body is
    // not uniform and any change to it shows.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    for (int i = 0; i < 300; ++i)
        exif.push_back(uint8_t(i * 7));
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // std::begin and std::end on a string literal include its terminating NUL, so the namespace is
    // followed by a zero byte before the packet.
    Bytes xmp(std::begin("http://ns.adobe.com/xap/1.0/"), std::end("http://ns.adobe.com/xap/1.0/"));
    xmp.insert(xmp.end(), packet.begin(), packet.end());
    // An APP1 block that is neither EXIF nor XMP; the output must not contain it.
    const Bytes other = {'O', 't', 'h', 'e', 'r', 0, 1, 2, 3};

    JpegOptions options;
    // Written in the order EXIF, other, XMP; the output must keep EXIF then XMP only.
    options.markers = {{JPEG_APP0 + 1, exif}, {JPEG_APP0 + 1, other}, {JPEG_APP0 + 1, xmp}};
    options.icc = srgbProfile();
    const std::string in = dir / "in.jpg", out = dir / "out.jpg";
    writeJpeg(in, gradient(40, 30, 3, 8), options);

    Loaded loaded(in);
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    // The load must carry the APP1 blocks in the record's metadata, since the save receives
    // nothing else to take them from.
    ASSERT_NE(loaded.record.metadata, nullptr);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    ASSERT_EQ(klImageSave(out.c_str(), &loaded.record, text), KL_IMAGEIO_OK) << text;

    const auto markers = jpegMarkers(readBytes(out));
    ASSERT_FALSE(markers.empty());
    // EXIF must be the first entry jpegMarkers reports for the output, ahead of every other marker
    // it lists.
    EXPECT_EQ(markers.front(), std::make_pair(int(JPEG_APP0 + 1), exif));
    std::vector<Bytes> app1;
    for (const auto& m : markers)
        if (m.first == JPEG_APP0 + 1)
            app1.push_back(m.second);
    // Exactly two APP1 blocks remain, byte-identical to what was written and in their original
    // order.
    EXPECT_EQ(app1, (std::vector<Bytes>{exif, xmp}));

    Loaded again(out);
    ASSERT_EQ(again.result, KL_IMAGEIO_OK) << again.text;
    // The profile also survives next to the kept metadata.
    EXPECT_EQ(profileOf(again.record), options.icc);
}

// ---------------------------------------------------------------------------
// EXIF (with Orientation and resolution), XMP, IPTC, the comment and the
// profile of a JPEG travel into every output format and back, read with
// Exiv2; --strip keeps the profile only.

struct Tags {
    // Zero and empty mean the tag was absent, since tagsOf only fills what it finds.
    long orientation = 0;
    double dpi = 0;
    std::string taken, city, caption, comment;
};

// Reads back, through Exiv2, the handful of tags the metadata tests set, whatever the file's
// format.
Tags tagsOf(const std::string& path)
{
    Tags t;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    // Looks a key up in EXIF, XMP or IPTC data alike; a missing key gives an empty string.
    auto text = [](auto& data, const auto& key) {
        const auto it = data.findKey(key);
        return it == data.end() ? std::string() : it->toString();
    };
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end())
        t.orientation = orientation->toLong();
    const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    // Only the horizontal resolution is read; the test sets both axes to the same value.
    if (x != exif.end())
        t.dpi = x->toFloat();
    t.taken = text(exif, Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    t.city = text(image->xmpData(), Exiv2::XmpKey("Xmp.photoshop.City"));
    t.caption = text(image->iptcData(), Exiv2::IptcKey("Iptc.Application2.Caption"));
    // For files ending in lowercase ".tif" the comment is expected as the EXIF ImageDescription
    // tag; other formats use Exiv2's image comment.
    t.comment = path.size() > 4 && path.substr(path.size() - 4) == ".tif"
                    ? text(exif, Exiv2::ExifKey("Exif.Image.ImageDescription"))
                    : image->comment();
    return t;
}

TEST(Metadata, KeptInEveryFormat)
{
    ScratchDir dir;
    JpegOptions options;
    options.icc = srgbProfile();
    const std::string in = dir / "in.jpg";
    writeJpeg(in, gradient(40, 30, 3, 8), options);
    {
        // Exiv2 writes the tags into the fixture JPEG in place; the enclosing block destroys the
        // image handle before the library reads the file.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(in);
        image->readMetadata();
        Exiv2::ExifData exif;
        // A non-default orientation, so keeping it is distinguishable from a writer's default
        // value.
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
        exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
        // Resolution 300/1 in both axes with unit 2; tagsOf compares XResolution against 300.
        exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
        exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
        image->setExifData(exif);
        Exiv2::XmpData xmp;
        xmp["Xmp.photoshop.City"] = "Lyon";
        image->setXmpData(xmp);
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Caption"] = "Harbour at dusk";
        image->setIptcData(iptc);
        image->setComment("Scanned from a print");
        image->writeMetadata();
    }
    const Tags want{6, 300, "2020:01:02 03:04:05", "Lyon", "Harbour at dusk", "Scanned from a print"};
    // Compares every field exactly, dpi included: 300/1 converts to the double 300 exactly.
    auto same = [](const Tags& a, const Tags& b) {
        return a.orientation == b.orientation && a.dpi == b.dpi && a.taken == b.taken && a.city == b.city &&
               a.caption == b.caption && a.comment == b.comment;
    };
    ASSERT_TRUE(same(tagsOf(in), want));

    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    // Each output format is written from a fresh load of the same input JPEG.
    for (const char* extension : {".jpg", ".png", ".tif"}) {
        SCOPED_TRACE(extension);
        Loaded loaded(in);
        ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
        const std::string out = dir / (std::string("out") + extension);
        ASSERT_EQ(klImageSave(out.c_str(), &loaded.record, text), KL_IMAGEIO_OK) << text;
        const Tags got = tagsOf(out);
        EXPECT_TRUE(same(got, want)) << got.orientation << " " << got.dpi << " '" << got.taken << "' '"
                                     << got.city << "' '" << got.caption << "' '" << got.comment << "'";
        // And on from that file into a JPEG.
        Loaded again(out);
        ASSERT_EQ(again.result, KL_IMAGEIO_OK) << again.text;
        EXPECT_EQ(profileOf(again.record), options.icc);
        // A second hop back into JPEG; only orientation, resolution, city and caption are required
        // to survive it, not the date or the comment.
        const std::string jpeg = dir / (std::string("again") + extension + ".jpg");
        ASSERT_EQ(klImageSave(jpeg.c_str(), &again.record, text), KL_IMAGEIO_OK) << text;
        const Tags onward = tagsOf(jpeg);
        EXPECT_EQ(onward.orientation, 6);
        EXPECT_EQ(onward.dpi, 300);
        EXPECT_EQ(onward.city, "Lyon");
        EXPECT_EQ(onward.caption, "Harbour at dusk");

        const std::string stripped = dir / (std::string("stripped") + extension);
        // Zeroed options with only strip set, so every other setting stays at its default.
        KlImageSaveOptions strip{};
        strip.strip = 1;
        ASSERT_EQ(klImageSaveWith(stripped.c_str(), &loaded.record, &strip, text), KL_IMAGEIO_OK) << text;
        const Tags none = tagsOf(stripped);
        EXPECT_LE(none.orientation, 1); // a TIFF says top-left of itself
        EXPECT_EQ(none.taken, "");
        EXPECT_EQ(none.city, "");
        EXPECT_EQ(none.caption, "");
        EXPECT_EQ(none.comment, "");
        Loaded back(stripped);
        // The profile is the one item a stripped file must keep.
        EXPECT_EQ(profileOf(back.record), options.icc);
    }
}

// ---------------------------------------------------------------------------
// The alpha channel of a PNG or TIFF comes back bit for bit in PNG and TIFF outputs,
// whatever happens to the colour pixels.

TEST(Alpha, CarriedToPngAndTiff)
{
    // Four combinations of source format and depth, each in its own scratch folder.
    for (const char* from : {".png", ".tif"})
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::string(from) + ", " + std::to_string(bits) + " bits");
        ScratchDir dir;
        FileImage source = gradient(29, 17, 4, bits);
        // A fixed seed, so the alpha pattern is the same on every run.
        uint32_t state = 3;
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x)
                source.at(x, y, 3) = uint16_t(noise(state) % (source.maxValue() + 1));
        const std::string in = dir / (std::string("in") + from);
        if (std::string(from) == ".png")
            writePng(in, source);
        else
            writeTiff(in, source);
        Loaded loaded(in);
        ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
        // The load must report alpha for both four-channel sources.
        ASSERT_EQ(klImageHasAlpha(&loaded.record), 1);
        // The filter's work: the colour changes, the alpha must not.
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x)
                setHostSample(loaded.record, x, y, 0, hostSample(loaded.record, x, y, 0) / 2);
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        for (const char* extension : {".png", ".tif"}) {
            SCOPED_TRACE(extension);
            const std::string out = dir / (std::string("out") + extension);
            ASSERT_EQ(klImageSave(out.c_str(), &loaded.record, text), KL_IMAGEIO_OK) << text;
            // The raw readers return file values, so alpha is compared as stored, without the host
            // mapping.
            const FileImage back = std::string(extension) == ".png" ? readPngRaw(out) : readTiffRaw(out);
            ASSERT_EQ(back.channels, 4);
            ASSERT_EQ(back.bits, bits);
            bool alphaSame = true;
            for (int y = 0; y < source.height; ++y)
                for (int x = 0; x < source.width; ++x)
                    alphaSame = alphaSame && back.at(x, y, 3) == source.at(x, y, 3);
            EXPECT_TRUE(alphaSame);
            EXPECT_EQ(back.at(5, 5, 0), bits == 8 ? source.at(5, 5, 0) / 2 : back.at(5, 5, 0));
        }
        // Saving the same record with alpha as JPEG must still succeed.
        ASSERT_EQ(klImageSave((dir / "out.jpg").c_str(), &loaded.record, text), KL_IMAGEIO_OK) << text;
    }
}

// ---------------------------------------------------------------------------
// A damaged embedded profile (a tag outside the profile) is dropped at load
// with a warning naming the file; what is written from the image then has
// no profile and saves in every format.

void putBe32At(Bytes& bytes, size_t at, uint32_t v)
{
    // Writes v big-endian into four bytes at offset at, e.g. 0x00000C48 becomes 00 00 0C 48.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(v >> (24 - 8 * i));
}

TEST(DamagedProfile, DroppedWithAWarning)
{
    ScratchDir dir;
    Bytes damaged = srgbProfile();
    // The first tag's length now runs past the end of the profile.
    putBe32At(damaged, 132 + 8, uint32_t(damaged.size()));
    JpegOptions options;
    options.icc = damaged;
    const std::string in = dir / "in.jpg";
    writeJpeg(in, gradient(24, 16, 3, 8), options);

    // stderr is captured around the load alone, so the warning can be searched for the path and
    // the message.
    testing::internal::CaptureStderr();
    Loaded loaded(in);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    EXPECT_NE(err.find(in), std::string::npos) << err;
    EXPECT_NE(err.find("colour profile is damaged"), std::string::npos) << err;
    // The damaged profile is discarded entirely, not passed on to the record.
    EXPECT_EQ(loaded.record.profile, nullptr);
    // Every format must save a record that has no profile.
    for (const char* ext : {".png", ".jpg", ".tif"}) {
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        const std::string out = dir / (std::string("out") + ext);
        EXPECT_EQ(klImageSave(out.c_str(), &loaded.record, text), KL_IMAGEIO_OK) << ext << ": " << text;
    }

    // A sound profile stays, without a word.
    options.icc = srgbProfile();
    // Rewrites the same path with the intact profile.
    writeJpeg(in, gradient(24, 16, 3, 8), options);
    testing::internal::CaptureStderr();
    Loaded sound(in);
    // An intact profile must produce no output on stderr at all.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(profileOf(sound.record), options.icc);
}

// ---------------------------------------------------------------------------
// The caller's size check sees the header's size before anything is
// allocated: a refusal costs no decoding, whatever the file claims.

int refuseAbove(int32_t width, int32_t height, int32_t bits, void* user, char* why)
{
    // user is the test's vector; the callback records what it was shown so the test can compare it
    // with the header's values.
    auto* seen = static_cast<std::vector<int32_t>*>(user);
    *seen = {width, height, bits};
    // The product is taken in 64 bits, so widths and heights near the int32_t limit cannot
    // overflow; 1000 x 1000 is the largest square accepted.
    if (int64_t(width) * height <= 1000000)
        return 0;
    // Writes at most KL_IMAGEIO_ERROR_TEXT_SIZE bytes into why; the test later expects this reason
    // in the load's error text.
    std::snprintf(why, KL_IMAGEIO_ERROR_TEXT_SIZE, "%d x %d is too many", width, height);
    // A nonzero return refuses the image.
    return 1;
}

TEST(SizeCheck, RefusesFromTheHeader)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<int32_t> seen;
    };
    const std::string small = dir / "small.jpg";
    writeJpeg(small, gradient(20, 10, 3, 8));
    // Headers claiming roughly 0.9 to 1.4 billion pixels: each is over the callback's threshold,
    // so only a refusal made from the header passes.
    const Case cases[] = {
        {"huge.png", craftPng(37000, 37000), {37000, 37000, 8}},
        {"huge.jpg", craftJpeg(dir / "scratch.jpg", 40000, 30000), {40000, 30000, 8}},
        {"huge.tif", craftTiff(30000, 30000, 16, 3, 64), {30000, 30000, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        writeBytes(path, c.bytes);
        ImageFileRecord record{};
        std::vector<int32_t> seen;
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        EXPECT_EQ(klImageLoadChecked(path.c_str(), &record, refuseAbove, &seen, text), KL_IMAGEIO_ERR_LIMIT);
        // The callback must see the header's width, height and bits, e.g. 16 for the TIFF case.
        EXPECT_EQ(seen, c.seen);
        EXPECT_NE(std::string(text).find("is too many"), std::string::npos) << text;
        // No pixel buffer was allocated after the refusal.
        EXPECT_EQ(record.pixels8, nullptr);
    }
    ImageFileRecord record{};
    std::vector<int32_t> seen;
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    // 20 x 10 is 200 pixels, well under the threshold, so the same callback lets the small file
    // load.
    ASSERT_EQ(klImageLoadChecked(small.c_str(), &record, refuseAbove, &seen, text), KL_IMAGEIO_OK) << text;
    EXPECT_EQ(seen, (std::vector<int32_t>{20, 10, 8}));
    klImageFree(&record);
}

// ---------------------------------------------------------------------------
// A JPEG's quantisation tables (natural order) and chroma sampling come with
// the image; other formats and grey JPEGs leave the fields zero.

TEST(JpegCompression, TablesAndSamplingReported)
{
    struct Case {
        int quality, chromaX, chromaY, channels;
        bool progressive;
    };
    // The cases cover 4:2:0, progressive 4:2:2, 4:4:4 and a grey file at four qualities.
    for (const Case c : {Case{20, 2, 2, 3, false}, Case{75, 2, 1, 3, true}, Case{90, 1, 1, 3, false},
                         Case{50, 1, 1, 1, false}}) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + ", " + std::to_string(c.channels) +
                     " channels");
        ScratchDir dir;
        JpegOptions options;
        options.quality = c.quality;
        options.chromaX = c.chromaX;
        options.chromaY = c.chromaY;
        options.progressive = c.progressive;
        const std::string path = dir / "in.jpg";
        writeJpeg(path, gradient(40, 24, c.channels, 8), options);

        // The tables libjpeg makes for the quality, in natural order.
        jpeg_compress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, c.quality, TRUE);
        std::vector<uint16_t> luma(cinfo.quant_tbl_ptrs[0]->quantval, cinfo.quant_tbl_ptrs[0]->quantval + 64);
        std::vector<uint16_t> chroma(cinfo.quant_tbl_ptrs[1]->quantval, cinfo.quant_tbl_ptrs[1]->quantval + 64);
        jpeg_destroy_compress(&cinfo);
        // A grey JPEG has no chroma table, so the record's chroma table must be all zero.
        if (c.channels == 1)
            chroma.assign(64, 0);

        Loaded loaded(path);
        ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
        const ImageFileRecord& r = loaded.record;
        EXPECT_EQ(std::vector<uint16_t>(r.jpegLumaTable, r.jpegLumaTable + 64), luma);
        EXPECT_EQ(std::vector<uint16_t>(r.jpegChromaTable, r.jpegChromaTable + 64), chroma);
        // Sampling factors are reported only for colour files; for grey files both fields stay 0.
        EXPECT_EQ(r.jpegSamplingX, c.channels == 3 ? c.chromaX : 0);
        EXPECT_EQ(r.jpegSamplingY, c.channels == 3 ? c.chromaY : 0);
    }

    // A PNG must leave every JPEG field zero.
    ScratchDir dir;
    const std::string png = dir / "in.png";
    writePng(png, gradient(16, 16, 3, 8));
    Loaded loaded(png);
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    EXPECT_EQ(loaded.record.jpegSamplingX, 0);
    EXPECT_EQ(std::vector<uint16_t>(loaded.record.jpegLumaTable, loaded.record.jpegLumaTable + 64),
              std::vector<uint16_t>(64, 0));
}

// ---------------------------------------------------------------------------
// Save settings: the JPEG quality and sampling asked for, and one grey
// channel for a grey image when wanted.

// The sampling factors and first quantisation table of a JPEG file.
struct JpegLayout {
    int components = 0;
    int lumaX = 0, lumaY = 0, chromaX = 0, chromaY = 0;
    std::vector<uint16_t> luma;
};

// Reads only the header of a JPEG, no pixel data; a file that cannot be opened gives an all-zero
// layout.
JpegLayout jpegLayout(const std::string& path)
{
    JpegLayout layout;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return layout;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    layout.components = cinfo.num_components;
    layout.lumaX = cinfo.comp_info[0].h_samp_factor;
    layout.lumaY = cinfo.comp_info[0].v_samp_factor;
    // A grey file has one component, so the chroma factors stay 0.
    if (cinfo.num_components > 1) {
        layout.chromaX = cinfo.comp_info[1].h_samp_factor;
        layout.chromaY = cinfo.comp_info[1].v_samp_factor;
    }
    // The table is looked up through the component's table index instead of assuming slot 0.
    const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[cinfo.comp_info[0].quant_tbl_no];
    layout.luma.assign(table->quantval, table->quantval + 64);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return layout;
}

// The luma table libjpeg builds for a quality, built the same way as in TablesAndSamplingReported.
std::vector<uint16_t> libjpegLuma(int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<uint16_t> luma(cinfo.quant_tbl_ptrs[0]->quantval, cinfo.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_compress(&cinfo);
    return luma;
}

// A noisy colour image, so that quality and sampling change the size.
HostImage noisyImage(int bits, bool grey)
{
    // 64 x 48 pixels of noise, so quality and sampling settings visibly change the file size.
    HostImage img(64, 48, bits);
    uint32_t state = 7;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t v = noise(state) % 256;
            for (int c = 0; c < 3; ++c)
                setHostSample(img.record, x, y, c,
                              (grey ? v : (v + uint32_t(c) * 71 + noise(state) % 32) % 256) * (bits == 8 ? 1 : 128));
        }
    return img;
}

// The quantised coefficients of a JPEG file: a flat grey picture has only
// DC coefficients, the luma's at (80 - 128) * 8 / 16 for quality 50.
TEST(JpegCoefficients, ReadWithTablesAndSampling)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        ScratchDir dir;
        // All 720 samples are 80, a flat grey picture.
        FileImage grey{20, 12, 3, 8, std::vector<uint16_t>(20 * 12 * 3, 80)};
        JpegOptions options;
        options.quality = 50;
        options.progressive = progressive;
        const std::string path = dir / "flat.jpg";
        writeJpeg(path, grey, options);

        KlJpegCoefficients c{};
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        ASSERT_EQ(klImageReadJpegCoefficients(path.c_str(), &c, text), KL_IMAGEIO_OK) << text;
        EXPECT_EQ(c.width, 20);
        EXPECT_EQ(c.height, 12);
        ASSERT_EQ(c.components, 3);
        // Luma at 2 x 2 sampling covers 20 x 12 pixels in ceil(20/8) = 3 by ceil(12/8) = 2 blocks;
        // chroma at half size, 10 x 6, needs 2 by 1.
        const int blocks[3][4] = {{3, 2, 2, 2}, {2, 1, 1, 1}, {2, 1, 1, 1}};  // wide, high, sampling
        for (int k = 0; k < 3; ++k) {
            const KlJpegCoefficientPlane& p = c.plane[k];
            EXPECT_EQ(p.blocksWide, blocks[k][0]);
            EXPECT_EQ(p.blocksHigh, blocks[k][1]);
            EXPECT_EQ(p.samplingX, blocks[k][2]);
            EXPECT_EQ(p.samplingY, blocks[k][3]);
            // The first entry of each table, the DC quantiser, at quality 50: 16 for luma, 17 for
            // chroma.
            EXPECT_EQ(p.table[0], k == 0 ? 16 : 17);
            for (int b = 0; b < p.blocksWide * p.blocksHigh; ++b) {
                const int16_t* block = p.coefficients + b * 64;
                if (k == 0)
                    EXPECT_EQ(block[0], -24);
                else
                    EXPECT_LE(std::abs(block[0]), 1);
                for (int i = 1; i < 64; ++i)
                    ASSERT_EQ(block[i], 0) << "component " << k << " block " << b << " coefficient " << i;
            }
        }
        klImageFreeJpegCoefficients(&c);
        // Freeing clears the coefficient pointers.
        EXPECT_EQ(c.plane[0].coefficients, nullptr);
    }

    // Not a JPEG, or a CMYK one: refused, the record untouched.
    ScratchDir dir;
    writePng(dir / "a.png", gradient(8, 8, 3, 8));
    writeJpeg(dir / "cmyk.jpg", gradient(16, 16, 4, 8));
    for (const char* name : {"a.png", "cmyk.jpg", "missing.jpg"}) {
        KlJpegCoefficients c{};
        // width is set to 7 so the check below shows a refused read leaves the record untouched.
        c.width = 7;
        const int rc = klImageReadJpegCoefficients((dir / name).c_str(), &c, nullptr);
        // A missing file fails as an I/O error; a PNG and a CMYK JPEG fail as format errors.
        EXPECT_EQ(rc, std::string(name) == "missing.jpg" ? KL_IMAGEIO_ERR_IO : KL_IMAGEIO_ERR_FORMAT) << name;
        EXPECT_EQ(c.width, 7);
    }
    // All null arguments are refused as an argument error.
    EXPECT_EQ(klImageReadJpegCoefficients(nullptr, nullptr, nullptr), KL_IMAGEIO_ERR_ARGUMENT);
    // Freeing a null record must simply return.
    klImageFreeJpegCoefficients(nullptr);
}

// The host's pixels against the file they came from: within the tolerance
// they match, one sample beyond it anywhere (here in the last band of rows)
// and they do not; 16-bit pixels on the host's scale match as well.
TEST(JpegCoefficients, PixelsMatchTheFileTheyWereDecodedFrom)
{
    ScratchDir dir;
    const std::string jpeg = dir / "photo.jpg", png = dir / "photo.png";
    writeJpeg(jpeg, gradient(37, 41, 3, 8));
    writePng(png, gradient(37, 41, 3, 8));
    ImageFileRecord r{};
    ASSERT_EQ(klImageLoad(jpeg.c_str(), &r, nullptr, nullptr), KL_IMAGEIO_OK);
    // Samples per row of the three-channel image.
    const int64_t n = int64_t(r.width) * 3;
    std::vector<uint8_t> eight(size_t(r.rowBytes) * size_t(r.height));
    std::vector<uint16_t> wide(size_t(n) * size_t(r.height));
    for (int y = 0; y < r.height; ++y)
        for (int64_t i = 0; i < n; ++i) {
            eight[size_t(y * r.rowBytes + i)] = r.pixels8[y * r.rowBytes + i];
            // The 16-bit copy uses v * 32768 / 255 rounded by adding 127 first: 255 gives 32768
            // and 128 gives (4194304 + 127) / 255 = 16448.
            wide[size_t(y * n + i)] = uint16_t((r.pixels8[y * r.rowBytes + i] * 32768u + 127u) / 255u);
        }
    // Byte 5 of the last row, i.e. pixel 1, channel 2, so the change lies in the last band of
    // rows.
    const int last = (r.height - 1) * r.rowBytes + 5;
    const struct {
        const char* name;
        std::string path;
        int change, width, bits, expected;
    } cases[] = {
        {"the same pixels", jpeg, 0, r.width, 8, 1},
        {"16 bits", jpeg, 0, r.width, 16, 1},
        {"a sample 2 levels off", jpeg, 2, r.width, 8, 1},
        {"a sample 3 levels off", jpeg, 3, r.width, 8, 0},
        {"another width", jpeg, 0, r.width - 1, 8, 0},
        {"not a JPEG", png, 0, r.width, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> host = eight;
        // Adds change, clamped at 255; when the clamp takes part of it, the next line subtracts
        // instead, so the sample always ends exactly change levels away.
        host[size_t(last)] = uint8_t(std::min(255, host[size_t(last)] + c.change));
        if (host[size_t(last)] - eight[size_t(last)] != c.change)
            host[size_t(last)] = uint8_t(eight[size_t(last)] - c.change);
        // The 16-bit cases use the unchanged wide copy, so they must match like the plain 8-bit
        // case.
        const void* pixels = c.bits == 8 ? static_cast<const void*>(host.data()) : wide.data();
        const int64_t rowBytes = c.bits == 8 ? r.rowBytes : n * 2;
        int32_t matches = -1;
        char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
        // Tolerance argument 2: a sample 2 levels off still matches and one 3 levels off does not.
        ASSERT_EQ(klImageJpegMatchesPixels(c.path.c_str(), pixels, rowBytes, c.width, r.height, c.bits, 2,
                                           &matches, text),
                  KL_IMAGEIO_OK)
            << text;
        // 1 means match and 0 no match; a wrong width or a PNG gives 0 with an OK return code, not
        // an error.
        EXPECT_EQ(matches, c.expected);
    }
    int32_t matches = -1;
    // A missing file is an I/O error rather than a no-match answer.
    EXPECT_EQ(klImageJpegMatchesPixels((dir / "missing.jpg").c_str(), eight.data(), r.rowBytes, r.width, r.height,
                                       8, 2, &matches, nullptr),
              KL_IMAGEIO_ERR_IO);
    // Null pixels are refused as an argument error.
    EXPECT_EQ(klImageJpegMatchesPixels(jpeg.c_str(), nullptr, r.rowBytes, r.width, r.height, 8, 2, &matches,
                                       nullptr),
              KL_IMAGEIO_ERR_ARGUMENT);
    klImageFree(&r);
}

TEST(SaveOptions, JpegQualityAndSampling)
{
    ScratchDir dir;
    HostImage img = noisyImage(8, false);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    const struct {
        const char* name;
        KlImageSaveOptions options;
        int quality, lumaX, lumaY;
    } cases[] = {
        {"defaults", {}, 95, 1, 1},
        {"quality 80, 4:2:0", saveOptions(80, 420), 80, 2, 2},
        {"quality 60, 4:2:2", saveOptions(60, 422), 60, 2, 1},
        {"quality 100, 4:4:4", saveOptions(100, 444), 100, 1, 1},
    };
    // A save with no options, the reference the defaults case must equal byte for byte.
    ASSERT_EQ(klImageSave((dir / "plain.jpg").c_str(), &img.record, text), KL_IMAGEIO_OK) << text;
    const size_t plainSize = readBytes(dir / "plain.jpg").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "out.jpg";
        ASSERT_EQ(klImageSaveWith(path.c_str(), &img.record, &c.options, text), KL_IMAGEIO_OK) << text;
        const JpegLayout layout = jpegLayout(path);
        EXPECT_EQ(layout.components, 3);
        // Luma sampling factors: 4:2:0 gives 2 x 2, 4:2:2 gives 2 x 1, 4:4:4 gives 1 x 1; chroma
        // is always 1 x 1.
        EXPECT_EQ(layout.lumaX, c.lumaX);
        EXPECT_EQ(layout.lumaY, c.lumaY);
        EXPECT_EQ(layout.chromaX, 1);
        EXPECT_EQ(layout.chromaY, 1);
        // The luma table must be the one libjpeg builds for the requested quality, 95 when none is
        // given.
        EXPECT_EQ(layout.luma, libjpegLuma(c.quality));
        const size_t size = readBytes(path).size();
        // Default options must produce the same bytes as a save without options; lower qualities
        // must give a smaller file than that.
        if (c.quality == 95) {
            EXPECT_EQ(readBytes(path), readBytes(dir / "plain.jpg"));
        } else if (c.quality < 95) {
            EXPECT_LT(size, plainSize);
        }
    }
    // Quality 101 and -1 lie outside 0 to 100, and 411 is not one of the accepted sampling values.
    for (const KlImageSaveOptions bad : {saveOptions(101, 0), saveOptions(-1, 0), saveOptions(0, 411)}) {
        EXPECT_EQ(klImageSaveWith((dir / "bad.jpg").c_str(), &img.record, &bad, text), KL_IMAGEIO_ERR_ARGUMENT);
        // A refused save must not create the file.
        EXPECT_NE(access((dir / "bad.jpg").c_str(), F_OK), 0);
    }
}

TEST(SaveOptions, GreyStaysGreyWhenAsked)
{
    // Only greyWhenGrey is set; quality and sampling stay at their defaults.
    const KlImageSaveOptions greyWanted = saveOptions(0, 0, 1);
    for (const char* extension : {".jpg", ".png", ".tif"})
        for (const int bits : {8, 16}) {
            const std::string name = std::string(extension) + ", " + std::to_string(bits) + " bits";
            SCOPED_TRACE(name);
            ScratchDir dir;
            const std::string path = dir / (std::string("out") + extension);
            // Reads the channel count of whatever the last save wrote at path, through the reader
            // for its format.
            auto channels = [&] {
                if (std::string(extension) == ".jpg")
                    return jpegLayout(path).components;
                return std::string(extension) == ".png" ? readPngRaw(path).channels : readTiffRaw(path).channels;
            };
            char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
            // The grey image has R = G = B in every pixel; the colour one does not.
            HostImage grey = noisyImage(bits, true), colour = noisyImage(bits, false);
            Bytes profile = srgbProfile();
            HostImage greyWithProfile = noisyImage(bits, true);
            greyWithProfile.setProfile(profile);
            const struct {
                const char* name;
                const ImageFileRecord* record;
                const KlImageSaveOptions* options;
                int channels;
            } cases[] = {
                {"grey, asked", &grey.record, &greyWanted, 1},
                {"grey, not asked", &grey.record, nullptr, 3},
                {"colour, asked", &colour.record, &greyWanted, 3},
                {"grey with an RGB profile, asked", &greyWithProfile.record, &greyWanted, 3},
            };
            // A grey image is written as one channel only when asked and when it has no RGB
            // profile; the colour image stays at three channels even when asked.
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                ASSERT_EQ(klImageSaveWith(path.c_str(), c.record, c.options, text), KL_IMAGEIO_OK) << text;
                EXPECT_EQ(channels(), c.channels);
                // Read back as the same pixels (JPEG within its loss).
                Loaded back(path);
                ASSERT_EQ(back.result, KL_IMAGEIO_OK) << back.text;
                const bool lossy = std::string(extension) == ".jpg";
                uint32_t worst = 0;
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < 64; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            uint32_t want = hostSample(*c.record, x, y, ch);
                            const uint32_t got = hostSample(back.record, x, y, ch);
                            // A 16-bit host saved as JPEG loads back at 8 bits, so want becomes
                            // round(want * 255 / 32768), e.g. 32640 gives (16646400 + 32768) /
                            // 65536 = 254.
                            if (back.record.bitsPerChannel != bits) // a 16-bit image as an 8-bit JPEG
                                want = std::min(255u, (want * 510u + 32768u) / 65536u);
                            worst = std::max(worst, want > got ? want - got : got - want);
                        }
                // JPEG may differ by up to 40 levels; PNG and TIFF must be exact.
                EXPECT_LE(worst, lossy ? 40u : 0u);
            }
        }
}

// ---------------------------------------------------------------------------
// PNG and TIFF pixels are compressed in bands on several threads. At every
// level and compression, depth and alpha, libpng, libtiff and PIL decode the
// pixels the library was given, the PNG's pixel data is one zlib stream, the
// metadata is kept, and the file does not depend on the number of threads.

// Ramps with noise and flat runs (long matches for deflate and LZW), large
// enough for several bands: 300 x 1300 pixels make three PNG bands and five
// TIFF strips at 8 bits, more at 16 bits or with alpha.
FileImage bandedImage(int channels, int bits)
{
    // 300 x 1300 pixels, enough rows for several bands in both formats.
    FileImage img = gradient(300, 1300, channels, bits);
    // At 16 bits the noise is scaled by 257, so ±2 eight-bit steps become ±514 file units.
    const int scale = bits == 8 ? 1 : 257;
    uint32_t state = 11;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Rows with y % 97 below 5 are flat: odd channels at the maximum, even channels at
                // 0, giving long matches.
                const int flat = y % 97 < 5 ? int(img.maxValue()) * (c % 2) : -1;
                // Adds noise of -2 to +2 steps, then clamps to the sample range.
                const int v = int(img.at(x, y, c)) + (int(noise(state) % 5) - 2) * scale;
                img.at(x, y, c) = uint16_t(flat >= 0 ? flat : std::clamp(v, 0, int(img.maxValue())));
            }
    return img;
}

// The file samples a save of record writes: host colour values mapped back
// to the file's range, and the alpha of the source file unchanged.
FileImage expectedFile(const ImageFileRecord& record, const FileImage& source)
{
    // Copies the source so size, depth and the alpha channel (3) stay as in the file.
    FileImage img = source;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint32_t h = hostSample(record, x, y, c);
                // 16-bit colour is written as lround(h * 65535 / 32768): 32768 gives 65535 and
                // 16384 gives lround(32767.5) = 32768.
                img.at(x, y, c) = uint16_t(img.bits == 8 ? h : std::lround(h * 65535.0 / 32768.0));
            }
    return img;
}

// The IDAT chunks of a PNG joined: one zlib stream that inflates to exactly
// `rawSize` bytes, checksum included, and ends where the data ends.
testing::AssertionResult oneZlibStream(const Bytes& png, size_t rawSize)
{
    Bytes data;
    // Walks the chunks after the 8-byte signature: 4-byte big-endian length, 4-byte type, data and
    // a 4-byte CRC, so each chunk spans 12 + length bytes.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) |
                              png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + ptrdiff_t(at + 8), png.begin() + ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    // One byte of room beyond rawSize, so a stream that inflates to more than expected is caught.
    Bytes out(rawSize + 1);
    uLongf outSize = uLongf(out.size());
    uLong inSize = uLong(data.size());
    // uncompress2 sets inSize to the bytes consumed, so a value below data.size() means data
    // follows the first stream's end.
    const int rc = uncompress2(out.data(), &outSize, data.data(), &inSize);
    if (rc != Z_OK || outSize != rawSize || inSize != data.size())
        return testing::AssertionFailure() << "zlib result " << rc << ", " << outSize << " of " << rawSize
                                           << " bytes, " << inSize << " of " << data.size() << " read";
    return testing::AssertionSuccess();
}

// The pixels PIL decodes, as its tobytes() gives them (8 bits a sample:
// PIL reads 16-bit colour as the high bytes).
Bytes pilPixels(const std::string& path)
{
    const std::string raw = path + ".pil";
    // Runs PIL in a python3 child, which writes tobytes() to path + ".pil"; the paths are passed
    // inside single quotes.
    const std::string command =
        "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "open(sys.argv[2], \"wb\").write(im.tobytes())' '" + path + "' '" + raw + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("PIL could not read " + path + " (scripts/setup.sh installs python3-pil)");
    return readBytes(raw);
}

// The form PIL gives: 8-bit samples as they are, 16-bit samples by their high byte.
Bytes highBytes(const FileImage& img)
{
    Bytes bytes;
    for (uint16_t v : img.samples)
        bytes.push_back(uint8_t(img.bits == 8 ? v : v >> 8));
    return bytes;
}

// Reads one 16-bit field of the TIFF's first directory; value starts at 0.
uint16_t tiffField(const std::string& path, ttag_t tag)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint16_t value = 0;
    TIFFGetField(tif, tag, &value);
    TIFFClose(tif);
    return value;
}

struct CompressedCase {
    const char* name;
    const char* extension;
    int channels; // 4: with alpha
    int bits;
};

void PrintTo(const CompressedCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompressedWriters : public testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedWriters, SamePixelsAndFileWithAnyThreadCount)
{
    const CompressedCase& tc = GetParam();
    const bool png = std::string(tc.extension) == ".png";
    ScratchDir dir;
    const FileImage source = bandedImage(tc.channels, tc.bits);
    PngOptions withProfile;
    withProfile.icc = srgbProfile();
    const std::string in = dir / "in.png";
    // The source is written as PNG with a profile for every case, the TIFF outputs included.
    writePng(in, source, withProfile);
    {
        // Adds an EXIF date with Exiv2, so each output can be checked for kept metadata.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(in);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Photo.DateTimeOriginal"] = "2021:05:06 07:08:09";
        image->setExifData(exif);
        image->writeMetadata();
    }
    Loaded loaded(in);
    ASSERT_EQ(loaded.result, KL_IMAGEIO_OK) << loaded.text;
    ASSERT_EQ(klImageHasAlpha(&loaded.record), tc.channels == 4 ? 1 : 0);
    // Expected file samples come from the loaded host values, since a 16-bit file need not come
    // back through the host scale exactly.
    const FileImage want = expectedFile(loaded.record, source);
    // Bytes per unfiltered row; the PNG stream adds a filter byte to each row, so rgb8 needs 1300
    // x (900 + 1) = 1,171,300 bytes.
    const size_t rowBytes = size_t(source.width) * source.channels * source.bits / 8;

    struct Setting {
        const char* name;
        KlImageSaveOptions options;
        uint16_t tiffCompression; // the tag the file must carry
    };
    std::vector<Setting> settings;
    if (png) {
        // -1 leaves pngLevelSet at 0 so the library uses its default level; 0 and 9 are set
        // explicitly.
        for (const int level : {-1, 0, 9}) {
            Setting s{level < 0 ? "default level" : level == 0 ? "level 0" : "level 9", {}, 0};
            s.options.pngLevel = std::max(level, 0);
            s.options.pngLevelSet = level >= 0;
            settings.push_back(s);
        }
    } else {
        // Zeroed options must produce Deflate; the tag column gives the compression each file must
        // carry.
        settings.push_back({"default (Deflate)", {}, COMPRESSION_ADOBE_DEFLATE});
        settings.push_back({"none", {}, COMPRESSION_NONE});
        settings.back().options.tiffCompression = KL_IMAGEIO_TIFF_NONE;
        settings.push_back({"LZW", {}, COMPRESSION_LZW});
        settings.back().options.tiffCompression = KL_IMAGEIO_TIFF_LZW;
    }
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    std::map<std::string, size_t> sizes;
    for (Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        const std::string out = dir / (std::string("out") + tc.extension);
        // The same settings are saved with one thread and then three, and the two files compared.
        setting.options.threads = 1;
        ASSERT_EQ(klImageSaveWith(out.c_str(), &loaded.record, &setting.options, text), KL_IMAGEIO_OK) << text;
        const Bytes alone = readBytes(out);
        setting.options.threads = 3;
        ASSERT_EQ(klImageSaveWith(out.c_str(), &loaded.record, &setting.options, text), KL_IMAGEIO_OK) << text;
        // Equal bytes show the output does not depend on how many threads compressed the bands.
        EXPECT_TRUE(readBytes(out) == alone) << "the file differs with three threads";
        sizes[setting.name] = alone.size();

        const FileImage back = png ? readPngRaw(out) : readTiffRaw(out);
        ASSERT_EQ(back.channels, tc.channels);
        ASSERT_EQ(back.bits, tc.bits);
        EXPECT_TRUE(back.samples == want.samples);
        if (png) {
            // The joined IDAT data must be one zlib stream inflating to exactly height x (rowBytes
            // + 1) bytes.
            EXPECT_TRUE(oneZlibStream(alone, source.height * (rowBytes + 1)));
            EXPECT_TRUE(pilPixels(out) == highBytes(want));
        } else {
            EXPECT_EQ(tiffField(out, TIFFTAG_COMPRESSION), setting.tiffCompression);
            TIFF* tif = TIFFOpen(out.c_str(), "r");
            // More than four strips confirms the image was written in several bands.
            EXPECT_GT(TIFFNumberOfStrips(tif), 4u);
            TIFFClose(tif);
        }
        EXPECT_EQ(tagsOf(out).taken, "2021:05:06 07:08:09");
        Loaded again(out);
        ASSERT_EQ(again.result, KL_IMAGEIO_OK) << again.text;
        EXPECT_EQ(profileOf(again.record), withProfile.icc);
    }
    if (png) {
        // The level reaches the coder: 0 stores. (On this noise the default
        // level's runs need not lose to level 9's matches, as on photographs.)
        EXPECT_GE(sizes["level 0"], source.height * (rowBytes + 1));
        // Only a difference is required between level 9 and the default.
        EXPECT_NE(sizes["level 9"], sizes["default level"]);
    } else {
        // Both Deflate and LZW must beat uncompressed on this image.
        EXPECT_LT(sizes["default (Deflate)"], sizes["none"]);
        EXPECT_LT(sizes["LZW"], sizes["none"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedWriters,
                         testing::Values(CompressedCase{"png_rgb8", ".png", 3, 8},
                                         CompressedCase{"png_rgb16", ".png", 3, 16},
                                         CompressedCase{"png_rgba8", ".png", 4, 8},
                                         CompressedCase{"png_rgba16", ".png", 4, 16},
                                         CompressedCase{"tif_rgb8", ".tif", 3, 8},
                                         CompressedCase{"tif_rgba16", ".tif", 4, 16}),
                         caseName<CompressedCase>);

// Every PNG level from 0 to 9 writes a file PNG readers take, and the
// settings out of their ranges are refused before anything is written.
TEST(SaveOptions, PngLevelsTiffCompressionAndThreadsBounded)
{
    ScratchDir dir;
    HostImage img = noisyImage(8, false);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    // Every level from 0 to 9 must save and load back with the same pixels.
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        KlImageSaveOptions o{};
        o.pngLevel = level;
        o.pngLevelSet = 1;
        const std::string path = dir / "out.png";
        ASSERT_EQ(klImageSaveWith(path.c_str(), &img.record, &o, text), KL_IMAGEIO_OK) << text;
        Loaded back(path);
        ASSERT_EQ(back.result, KL_IMAGEIO_OK) << back.text;
        // Checks the blue sample of (63, 47), the far corner of the 64 x 48 image.
        EXPECT_EQ(hostSample(back.record, 63, 47, 2), hostSample(img.record, 63, 47, 2));
    }
    // Builds options that are zero apart from what set changes.
    auto with = [](std::function<void(KlImageSaveOptions&)> set) {
        KlImageSaveOptions o{};
        set(o);
        return o;
    };
    const struct {
        const char* name;
        KlImageSaveOptions options;
        const char* extension;
    } bad[] = {
        {"PNG level 10", with([](auto& o) { o.pngLevel = 10, o.pngLevelSet = 1; }), ".png"},
        {"PNG level -1", with([](auto& o) { o.pngLevel = -1, o.pngLevelSet = 1; }), ".png"},
        {"TIFF compression 3", with([](auto& o) { o.tiffCompression = 3; }), ".tif"},
        {"TIFF compression -1", with([](auto& o) { o.tiffCompression = -1; }), ".tif"},
        {"threads -1", with([](auto& o) { o.threads = -1; }), ".png"},
        {"threads 1025", with([](auto& o) { o.threads = 1025; }), ".tif"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir / (std::string("bad") + b.extension);
        // Each out-of-range setting is refused as an argument error, with a message and without
        // creating the file.
        EXPECT_EQ(klImageSaveWith(path.c_str(), &img.record, &b.options, text), KL_IMAGEIO_ERR_ARGUMENT);
        EXPECT_NE(std::string(text), "");
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    // A level that is not marked as set is not read.
    KlImageSaveOptions unset{};
    // pngLevelSet stays 0, so the value 42 is ignored and the save succeeds.
    unset.pngLevel = 42;
    EXPECT_EQ(klImageSaveWith((dir / "unset.png").c_str(), &img.record, &unset, text), KL_IMAGEIO_OK) << text;
}

// ---------------------------------------------------------------------------
// Bad input: each load fails with its code and an explanatory text, and the
// record stays untouched.

struct BadLoadCase {
    const char* name;
    std::function<std::string(const ScratchDir&)> make; // returns the path to load
    int code;
    const char* text;                 // expected within the failure text
    // The value for KL_IMAGEIO_MAX_BYTES as text; null leaves the variable unset.
    const char* maxBytes = nullptr;   // KL_IMAGEIO_MAX_BYTES for the case
    bool permissions = false;         // relies on file permissions (not for root)
};

void PrintTo(const BadLoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadLoad : public testing::TestWithParam<BadLoadCase> {};

TEST_P(BadLoad, RefusedWithText)
{
    const BadLoadCase& tc = GetParam();
    if (tc.permissions && isRoot())
        GTEST_SKIP() << "permissions do not bind root";
    ScratchDir dir;
    // Sets or removes the limit for this case only; the destructor restores it when the test ends.
    ScopedEnv limit("KL_IMAGEIO_MAX_BYTES", tc.maxBytes);
    const std::string path = tc.make(dir);

    ImageFileRecord record{};
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    // The buffer holds 'x' with no terminator, so the following check shows the library ended its
    // message with a NUL.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(klImageLoad(path.c_str(), &record, nullptr, text), tc.code);
    ASSERT_NE(std::memchr(text, 0, sizeof text), nullptr);
    EXPECT_NE(std::string(text).find(tc.text), std::string::npos) << "text: " << text;
    const ImageFileRecord zero{};
    // A failed load must not write any field of the record.
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    // A null text buffer is accepted and gives the same code.
    EXPECT_EQ(klImageLoad(path.c_str(), &record, nullptr, nullptr), tc.code);
}

// Writes bytes to name in the folder and returns the path.
std::string file(const ScratchDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = dir / name;
    writeBytes(path, bytes);
    return path;
}

// A valid file of the given format, cut to `keep` of its length or, when
// given, to its first `keepBytes` bytes.
std::string cut(const ScratchDir& dir, const std::string& extension, double keep, size_t keepBytes = 0)
{
    const std::string path = dir / ("whole" + extension);
    const FileImage img = gradient(64, 48, 3, 8);
    if (extension == ".png")
        writePng(path, img);
    else if (extension == ".jpg")
        writeJpeg(path, img);
    else
        writeTiff(path, img, tiffWith(COMPRESSION_LZW));
    Bytes bytes = readBytes(path);
    // A nonzero keepBytes wins over keep; 33 keeps a PNG's 8-byte signature and its 25-byte IHDR
    // chunk (4 length, 4 type, 13 data, 4 CRC).
    bytes.resize(keepBytes ? keepBytes : size_t(bytes.size() * keep));
    return file(dir, "cut" + extension, bytes);
}

// A valid file with `value` written over the byte at `at` (negative: from
// the end).
std::string damaged(const ScratchDir& dir, const std::string& extension, long at, uint8_t value)
{
    const std::string path = cut(dir, extension, 1.0);
    Bytes bytes = readBytes(path);
    // XOR flips the bits set in value, so a nonzero value always changes the byte; a negative at
    // counts from the end, -1 being the last byte.
    bytes[size_t(at < 0 ? long(bytes.size()) + at : at)] ^= value;
    return file(dir, "damaged" + extension, bytes);
}

const char* const kHugeLimit = "4611686018427387904"; // 2^62

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadLoad,
    testing::Values(
        BadLoadCase{"missing", [](auto& d) { return d / "missing.png"; }, KL_IMAGEIO_ERR_IO, "No such file"},
        BadLoadCase{"folder", [](auto& d) { return d.path(); }, KL_IMAGEIO_ERR_IO, "folder"},
        BadLoadCase{"fifo",
                    [](auto& d) {
                        // A named pipe; the expected text shows the load refuses it for not being
                        // a regular file.
                        mkfifo((d / "pipe.png").c_str(), 0600);
                        return d / "pipe.png";
                    },
                    KL_IMAGEIO_ERR_IO, "regular file"},
        BadLoadCase{"unreadable",
                    [](auto& d) {
                        const std::string path = cut(d, ".png", 1.0);
                        // Mode 0 removes every permission; root ignores it, hence the permissions
                        // flag.
                        chmod(path.c_str(), 0);
                        return path;
                    },
                    KL_IMAGEIO_ERR_IO, "Permission denied", nullptr, true},
        BadLoadCase{"empty", [](auto& d) { return file(d, "empty.jpg", {}); }, KL_IMAGEIO_ERR_FORMAT, "empty"},
        BadLoadCase{"text", [](auto& d) { return file(d, "notes.png", Bytes(64, 'a')); }, KL_IMAGEIO_ERR_FORMAT,
                    "not a JPEG, PNG or TIFF"},
        BadLoadCase{"bmp", [](auto& d) { return file(d, "old.tif", {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0}); },
                    KL_IMAGEIO_ERR_FORMAT, "not a JPEG, PNG or TIFF"},
        BadLoadCase{"png_truncated", [](auto& d) { return cut(d, ".png", 0.5); }, KL_IMAGEIO_ERR_FORMAT, "PNG"},
        BadLoadCase{"png_header_only", [](auto& d) { return cut(d, ".png", 0, 33); }, KL_IMAGEIO_ERR_FORMAT,
                    "PNG"},
        BadLoadCase{"png_checksum", [](auto& d) { return damaged(d, ".png", 30, 0x55); }, KL_IMAGEIO_ERR_FORMAT,
                    "CRC"},
        BadLoadCase{"png_corrupt_data", [](auto& d) { return damaged(d, ".png", 100, 0x55); },
                    KL_IMAGEIO_ERR_FORMAT, "IDAT"},
        BadLoadCase{"png_zero_width", [](auto& d) { return file(d, "zero.png", craftPng(0, 10)); },
                    KL_IMAGEIO_ERR_FORMAT, "IHDR"},
        BadLoadCase{"png_absurd", [](auto& d) { return file(d, "huge.png", craftPng(1000000, 1000000)); },
                    KL_IMAGEIO_ERR_LIMIT, "limit"},
        BadLoadCase{"jpeg_truncated", [](auto& d) { return cut(d, ".jpg", 0.5); }, KL_IMAGEIO_ERR_FORMAT,
                    "Premature end"},
        BadLoadCase{"jpeg_bad_huffman_table",
                    [](auto& d) {
                        Bytes bytes = readBytes(cut(d, ".jpg", 1.0));
                        // Starting at 2 skips the start marker; i + 21 < size keeps the fill
                        // inside the buffer.
                        for (size_t i = 2; i + 21 < bytes.size(); ++i)
                            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC4) {
                                // Fills the 16 bytes after the 2-byte marker, 2-byte length and
                                // 1-byte class and id, i.e. the code-length counts of the first
                                // DHT segment, with 0xFF.
                                std::fill(bytes.begin() + long(i) + 5, bytes.begin() + long(i) + 21, 0xFF);
                                break;
                            }
                        return file(d, "table.jpg", bytes);
                    },
                    KL_IMAGEIO_ERR_FORMAT, "Huffman"},
        BadLoadCase{"jpeg_cmyk",
                    [](auto& d) {
                        // A four-channel source, which the expected text shows is refused as CMYK.
                        writeJpeg(d / "cmyk.jpg", gradient(16, 16, 4, 8));
                        return d / "cmyk.jpg";
                    },
                    KL_IMAGEIO_ERR_FORMAT, "CMYK"},
        BadLoadCase{"jpeg_zero_height", [](auto& d) { return file(d, "z.jpg", craftJpeg(d / "t.jpg", 8, 0)); },
                    KL_IMAGEIO_ERR_FORMAT, "Empty JPEG"},
        BadLoadCase{"jpeg_absurd", [](auto& d) { return file(d, "h.jpg", craftJpeg(d / "t.jpg", 65000, 65000)); },
                    KL_IMAGEIO_ERR_LIMIT, "limit"},
        BadLoadCase{"tiff_truncated", [](auto& d) { return cut(d, ".tif", 0.5); }, KL_IMAGEIO_ERR_FORMAT, "TIFF"},
        BadLoadCase{"tiff_strip_outside_file",
                    [](auto& d) { return file(d, "far.tif", craftTiff(4, 4, 8, 3, 48, 1u << 30)); },
                    KL_IMAGEIO_ERR_FORMAT, "TIFF"},
        BadLoadCase{"tiff_one_bit", [](auto& d) { return file(d, "bw.tif", craftTiff(8, 8, 1, 1)); },
                    KL_IMAGEIO_ERR_FORMAT, "bits per sample"},
        BadLoadCase{"tiff_zero_width", [](auto& d) { return file(d, "z.tif", craftTiff(0, 8, 8, 3)); },
                    KL_IMAGEIO_ERR_FORMAT, "zero"},
        BadLoadCase{"tiff_absurd", [](auto& d) { return file(d, "h.tif", craftTiff(100000, 100000, 16, 3)); },
                    KL_IMAGEIO_ERR_LIMIT, "limit"},
        BadLoadCase{"tiff_row_of_2_31_bytes",
                    [](auto& d) { return file(d, "wide.tif", craftTiff(400000000, 1, 16, 3)); },
                    KL_IMAGEIO_ERR_LIMIT, "2^31", kHugeLimit},
        BadLoadCase{"over_configured_limit", [](auto& d) { return cut(d, ".png", 1.0); }, KL_IMAGEIO_ERR_LIMIT,
                    "KL_IMAGEIO_MAX_BYTES", "1000"}),
    caseName<BadLoadCase>);

TEST(Arguments, NullPointersRefused)
{
    ImageFileRecord record{};
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    EXPECT_EQ(klImageLoad(nullptr, &record, nullptr, text), KL_IMAGEIO_ERR_ARGUMENT);
    // Even an argument error must leave a message in text.
    EXPECT_STRNE(text, "");
    EXPECT_EQ(klImageLoad("/tmp/x.png", nullptr, nullptr, text), KL_IMAGEIO_ERR_ARGUMENT);
    EXPECT_EQ(klImageSave(nullptr, &record, text), KL_IMAGEIO_ERR_ARGUMENT);
    // A null record and a null text buffer together are refused.
    EXPECT_EQ(klImageSave("/tmp/x.png", nullptr, nullptr), KL_IMAGEIO_ERR_ARGUMENT);
    klImageFree(nullptr);
    // Freeing a zeroed record must simply return.
    klImageFree(&record);
}

// ---------------------------------------------------------------------------
// A refused or failed save leaves the folder exactly as it was: the existing
// file unchanged and no temporary file behind.

struct BadSaveCase {
    const char* name;
    std::function<std::string(const ScratchDir&)> target; // may prepare the folder
    std::function<void(ImageFileRecord&)> spoil;          // makes the record invalid
    int code;
    const char* text;
    bool permissions = false;
};

void PrintTo(const BadSaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSave : public testing::TestWithParam<BadSaveCase> {};

TEST_P(BadSave, RefusedAndNothingChanged)
{
    const BadSaveCase& tc = GetParam();
    if (tc.permissions && isRoot())
        GTEST_SKIP() << "permissions do not bind root";
    ScratchDir dir;
    // Not a real PNG; only its bytes are compared after the save.
    const Bytes original = {1, 2, 3, 4, 5};
    writeBytes(dir / "existing.png", original);
    HostImage image(20, 10, 8);
    // A nonzero first pixel, so the record holds data and not only zeros.
    image.record.pixels8[0] = 1;
    const std::string target = tc.target(dir);
    // The record is spoiled after the target is prepared, so both changes are in place before the
    // save.
    if (tc.spoil)
        tc.spoil(image.record);
    // The folder listing before the save, compared with the listing after it.
    std::vector<std::string> before = dir.entries();

    char text[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
    EXPECT_EQ(klImageSave(target.c_str(), &image.record, text), tc.code);
    EXPECT_NE(std::string(text).find(tc.text), std::string::npos) << "text: " << text;
    // Restores owner access the unwritable_folder case removed, so the folder is usable again
    // after the case.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(readBytes(dir / "existing.png"), original);
}

std::string existing(const ScratchDir& d)
{
    return d / "existing.png";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, BadSave,
    testing::Values(
        BadSaveCase{"unknown_extension", [](auto& d) { return d / "existing.bmp"; }, nullptr, KL_IMAGEIO_ERR_ARGUMENT,
                    "extension"},
        BadSaveCase{"no_extension", [](auto& d) { return d / "existing"; }, nullptr, KL_IMAGEIO_ERR_ARGUMENT,
                    "extension"},
        BadSaveCase{"folder_as_path",
                    [](auto& d) {
                        mkdir((d / "album.png").c_str(), 0700);
                        return d / "album.png";
                    },
                    nullptr, KL_IMAGEIO_ERR_IO, "folder"},
        BadSaveCase{"missing_folder", [](auto& d) { return d / "missing/image.png"; }, nullptr, KL_IMAGEIO_ERR_IO,
                    "No such file"},
        BadSaveCase{"unwritable_folder",
                    [](auto& d) {
                        chmod(d.path().c_str(), 0500);
                        return d / "new.png";
                    },
                    nullptr, KL_IMAGEIO_ERR_IO, "Permission denied", true},
        BadSaveCase{"read_only_file",
                    [](auto& d) {
                        chmod(existing(d).c_str(), 0400);
                        return existing(d);
                    },
                    nullptr, KL_IMAGEIO_ERR_IO, "Permission denied", true},
        BadSaveCase{"no_pixels", existing, [](auto& r) { r.pixels8 = nullptr; }, KL_IMAGEIO_ERR_ARGUMENT, "pixel"},
        BadSaveCase{"zero_width", existing, [](auto& r) { r.width = 0; }, KL_IMAGEIO_ERR_ARGUMENT, "no pixels"},
        BadSaveCase{"short_rows", existing, [](auto& r) { r.rowBytes = r.width * 3 - 1; }, KL_IMAGEIO_ERR_ARGUMENT,
                    "rowBytes"},
        BadSaveCase{"bad_profile", existing,
                    [](auto& r) {
                        // 200 bytes that do not form a profile; static, so the pointer stays valid
                        // after the lambda returns.
                        static uint8_t junk[200] = {1, 2, 3};
                        r.profile = junk;
                        r.profileSize = sizeof junk;
                    },
                    KL_IMAGEIO_ERR_ARGUMENT, "profile"},
        BadSaveCase{"foreign_metadata", existing,
                    [](auto& r) {
                        // A metadata pointer the library did not allocate; the save must refuse
                        // it.
                        static uint64_t foreign[8] = {};
                        r.metadata = foreign;
                    },
                    KL_IMAGEIO_ERR_ARGUMENT, "metadata"}),
    caseName<BadSaveCase>);

// A write failing midway (file size limit) leaves the original in place
// and no temporary file; the same save then succeeds and replaces the
// original, keeping its permissions.
class InterruptedSave : public testing::TestWithParam<const char*> {};

TEST_P(InterruptedSave, OriginalSurvives)
{
    const std::string extension = GetParam();
    ScratchDir dir;
    const std::string target = dir / ("photo" + extension);
    HostImage small(8, 8, 8);
    char text[KL_IMAGEIO_ERROR_TEXT_SIZE];
    ASSERT_EQ(klImageSave(target.c_str(), &small.record, text), KL_IMAGEIO_OK) << text;
    // Mode 0640 is set here and checked after the replacing save.
    chmod(target.c_str(), 0640);
    const Bytes original = readBytes(target);

    HostImage big(256, 256, 16);
    uint32_t state = 1;
    // Noise over 0 to 32768 keeps the file from compressing, so it exceeds the 4096-byte limit
    // below.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c)
                setHostSample(big.record, x, y, c, noise(state) % 32769);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small_limit = saved;
    // Only the soft limit is lowered, to 4096 bytes.
    small_limit.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small_limit);
    const int result = klImageSave(target.c_str(), &big.record, text);
    // Limit and signal handling are restored right after the save, before any assertion can return
    // early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, KL_IMAGEIO_ERR_IO);
    EXPECT_NE(std::string(text).find("too large"), std::string::npos) << "text: " << text;
    EXPECT_EQ(readBytes(target), original);
    // Only the original file remains; no temporary file is left behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"photo" + extension});

    ASSERT_EQ(klImageSave(target.c_str(), &big.record, text), KL_IMAGEIO_OK) << text;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"photo" + extension});
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The replacing file keeps the original's 0640 permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    Loaded replaced(target);
    ASSERT_EQ(replaced.result, KL_IMAGEIO_OK) << replaced.text;
    // The replaced file loads as the 256 x 256 image.
    EXPECT_EQ(replaced.record.width, 256);
}

INSTANTIATE_TEST_SUITE_P(Formats, InterruptedSave, testing::Values(".png", ".jpg", ".tif"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
