// EXIF, XMP, IPTC and the comment of a file through Exiv2: read from the
// loaded file, written into the file a save has just made (in memory, then
// back into the same descriptor). Exiv2's exceptions stay in this file.
#include "image_common.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

namespace klio {

struct ExivData {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::string comment;
};

void ExivDataDeleter::operator()(ExivData* data) const noexcept
{
    delete data;
}

namespace {

// Exiv2's XMP toolkit must be set up once before threads use it.
void initialiseExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Tags that describe the file they are in (its layout, strips, palette,
// resolution) rather than the picture; the written file has its own. Of
// the main directory only the descriptive tags travel.
bool isImageStructure(const Exiv2::Exifdatum& d)
{
    if (d.groupName() != "Image")
        return d.groupName() == "Thumbnail" || d.groupName().rfind("SubImage", 0) == 0;
    static const char* const kDescriptive[] = {
        "ImageDescription", "Make", "Model", "Orientation", "Software", "DateTime", "Artist",
        "HostComputer", "Copyright", "DocumentName", "PageName", "ImageID", "Rating", "RatingPercent",
        "XPTitle", "XPComment", "XPAuthor", "XPKeywords", "XPSubject", "ImageUniqueID", "CameraSerialNumber",
        "DateTimeOriginal", "LensInfo", "UniqueCameraModel"};
    for (const char* name : kDescriptive)
        if (d.tagName() == name)
            return false;
    return true;
}

double rationalValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return 0;
    const Exiv2::Rational r = it->toRational(0);
    return r.second > 0 && r.first > 0 ? double(r.first) / r.second : 0;
}

Exiv2::URational dpiRational(double dpi)
{
    return Exiv2::URational(uint32_t(std::lround(dpi * 100)), 100);
}

std::vector<uint8_t> readAll(int fd)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot read back the written file: " + errnoText(errno));
        if (n == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
        at += n;
    }
}

void replaceAll(int fd, const uint8_t* data, size_t size)
{
    if (::ftruncate(fd, 0) != 0)
        throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the file: " + errnoText(errno));
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(KL_IMAGEIO_ERR_IO, "Cannot write the file: " + errnoText(errno));
        done += size_t(n);
    }
}

} // namespace

void readExiv(const char* path, Metadata& metadata)
{
    try {
        initialiseExiv2();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::string(path));
        if (!image.get())
            return;
        image->readMetadata();
        auto data = std::unique_ptr<ExivData, ExivDataDeleter>(new ExivData);
        data->exif = image->exifData();
        data->iptc = image->iptcData();
        data->xmp = image->xmpData();
        data->comment = image->comment();
        // The resolution tags belong to the file; a JFIF, pHYs or TIFF
        // resolution found by the codec wins over the EXIF's.
        if (metadata.dpiX <= 0) {
            const double x = rationalValue(data->exif, "Exif.Image.XResolution");
            const double y = rationalValue(data->exif, "Exif.Image.YResolution");
            const auto unit = data->exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
            const long u = unit == data->exif.end() ? 2 : unit->toLong();
            if (x > 0 && y > 0 && (u == 2 || u == 3)) {
                metadata.dpiX = u == 3 ? x * 2.54 : x;
                metadata.dpiY = u == 3 ? y * 2.54 : y;
            }
        }
        // A TIFF's own layout tags come as EXIF too; they describe that file only.
        for (auto it = data->exif.begin(); it != data->exif.end();)
            it = isImageStructure(*it) ? data->exif.erase(it) : std::next(it);
        if (!data->exif.empty() || !data->iptc.empty() || !data->xmp.empty() || !data->comment.empty())
            metadata.exiv = std::move(data);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Damaged metadata costs the metadata, not the image.
        std::fprintf(stderr, "klImageIO: warning: %s: the metadata cannot be read (%s); it is not kept\n",
                     path, e.what());
    }
}

void writeExiv(int fd, FileKind kind, const ImageView& view)
{
    const Metadata* metadata = view.metadata;
    const ExivData* source = metadata && !view.strip ? metadata->exiv.get() : nullptr;
    if (!source)
        return;
    // A JPEG gets the source's own EXIF and XMP blocks from the codec; only
    // what they cannot carry is added here.
    const bool rawBlocks = kind == FileKind::Jpeg && !metadata->app1.empty();
    if (rawBlocks && source->iptc.empty() && source->comment.empty())
        return;
    try {
        initialiseExiv2();
        const std::vector<uint8_t> bytes = readAll(fd);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        if (!image.get())
            throw Failure(KL_IMAGEIO_ERR_INTERNAL, "The written file cannot be opened for its metadata");
        image->readMetadata();
        if (!rawBlocks) {
            Exiv2::ExifData exif = image->exifData();
            for (const Exiv2::Exifdatum& d : source->exif)
                if (!isImageStructure(d))
                    exif[d.key()] = d.value();
            if (metadata->dpiX > 0 && metadata->dpiY > 0) {
                exif["Exif.Image.XResolution"] = dpiRational(metadata->dpiX);
                exif["Exif.Image.YResolution"] = dpiRational(metadata->dpiY);
                exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
            }
            image->setExifData(exif);
            image->setXmpData(source->xmp);
        }
        image->setIptcData(source->iptc);
        if (!source->comment.empty()) {
            if (kind == FileKind::Tiff) {
                // TIFF has no comment; its description is the nearest field.
                Exiv2::ExifData exif = image->exifData();
                if (exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription")) == exif.end())
                    exif["Exif.Image.ImageDescription"] = source->comment;
                image->setExifData(exif);
            } else {
                image->setComment(source->comment);
            }
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        Exiv2::DataBuf written = io.read(long(io.size()));
        io.close();
        if (written.size_ <= 0)
            throw Failure(KL_IMAGEIO_ERR_INTERNAL, "The metadata could not be written");
        replaceAll(fd, written.pData_, size_t(written.size_));
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(KL_IMAGEIO_ERR_INTERNAL, std::string("Cannot write the metadata: ") + e.what());
    }
}

} // namespace klio
