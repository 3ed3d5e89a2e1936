#include "document/klfilecoefficients.h"

#include "document/klimproc.h"
#include "document/myimagedata.h"
#include "klfilter.h"
#include "klimosvel40.h"

#include <cstdlib>
#include <future>

KlJpegFileCoefficients::KlJpegFileCoefficients(QLibrary& library, const char* path, int width, int height) {
    const auto read =
        reinterpret_cast<decltype(&klImageReadJpegCoefficients)>(library.resolve("klImageReadJpegCoefficients"));
    m_free = reinterpret_cast<decltype(&klImageFreeJpegCoefficients)>(library.resolve("klImageFreeJpegCoefficients"));
    if (!read || !m_free || read(path, &m_coefficients, nullptr) != KL_IMAGEIO_OK) return;
    // The coefficients fit the pixels only when they are the file's size.
    m_read = m_coefficients.width == width && m_coefficients.height == height && m_coefficients.components == 3;
}

KlJpegFileCoefficients::~KlJpegFileCoefficients() {
    if (m_free) m_free(&m_coefficients);
}

namespace {

// Whether the decoded file's pixels are the host's: every sample within 2
// levels of 255 (decoders round differently), in 8 or 16 bits. A row is
// compared whole, without an early exit, so that the loop vectorises.
bool samePixels(const ImageFileRecord& r, int pixelType, const void* pixels, std::int64_t rowBytes, int width,
                int height) {
    if (!r.pixels8 || r.width != width || r.height != height) return false;
    const int n = 3 * width;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* file = r.pixels8 + std::int64_t(y) * r.rowBytes;
        const std::uint8_t* row = static_cast<const std::uint8_t*>(pixels) + std::int64_t(y) * rowBytes;
        unsigned far = 0;
        if (pixelType == PixRGB8) {
            for (int i = 0; i < n; ++i) far |= unsigned(int(row[i]) - int(file[i]) + 2) > 4u;
        } else {
            const auto* wide = reinterpret_cast<const std::uint16_t*>(row);
            for (int i = 0; i < n; ++i)
                far |= unsigned(int((wide[i] * 255u + 16384u) / 32768u) - int(file[i]) + 2) > 4u;
        }
        if (far) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<KlHostJpegFile> KlHostJpegFile::fromEnvironment(int pixelType, const void* pixels,
                                                                std::int64_t rowBytes, int width, int height) {
    const QByteArray path = qgetenv(kl::kJpegFileVariable);
    if (path.isEmpty() || (pixelType != PixRGB8 && pixelType != PixRGB16)) return nullptr;
    std::unique_ptr<KlHostJpegFile> file(new KlHostJpegFile);
    if (!klLoadLibrary(file->m_library, QStringLiteral("klImageIO"))) return nullptr;
    const auto load = reinterpret_cast<decltype(&klImageLoad)>(file->m_library.resolve("klImageLoad"));
    const auto release = reinterpret_cast<decltype(&klImageFree)>(file->m_library.resolve("klImageFree"));
    if (!load || !release) return nullptr;
    // The coefficients are read while the pixels are decoded and compared:
    // two passes over the file, each as long as the other. Only the reader
    // uses the library object meanwhile.
    auto coefficients = std::async(std::launch::async, [&file, &path, width, height] {
        return std::make_unique<KlJpegFileCoefficients>(file->m_library, path.constData(), width, height);
    });
    ImageFileRecord record{};
    const bool same = load(path.constData(), &record, nullptr, nullptr) == KL_IMAGEIO_OK &&
                      record.jpegLumaTable[0] != 0 && samePixels(record, pixelType, pixels, rowBytes, width, height);
    release(&record);
    file->m_coefficients = coefficients.get();
    if (!same || !file->m_coefficients->get()) return nullptr;
    return file;
}

KlFileCoefficients::KlFileCoefficients(QLibrary& library, const char* path, const ImageFileRecord& record,
                                       MyImageData& document)
    : m_document(document) {
    // Only a JPEG file has tables.
    if (record.jpegLumaTable[0] == 0) return;
    m_coefficients = std::make_unique<KlJpegFileCoefficients>(library, path, record.width, record.height);
    if (m_coefficients->get()) m_document.setFileCoefficients(m_coefficients->get());
}

KlFileCoefficients::~KlFileCoefficients() { m_document.setFileCoefficients(nullptr); }
