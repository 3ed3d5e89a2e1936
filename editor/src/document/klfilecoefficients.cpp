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

std::unique_ptr<KlHostJpegFile> KlHostJpegFile::fromEnvironment(int pixelType, const void* pixels,
                                                                std::int64_t rowBytes, int width, int height) {
    const QByteArray path = qgetenv(kl::kJpegFileVariable);
    if (path.isEmpty() || (pixelType != PixRGB8 && pixelType != PixRGB16)) return nullptr;
    std::unique_ptr<KlHostJpegFile> file(new KlHostJpegFile);
    if (!klLoadLibrary(file->m_library, QStringLiteral("klImageIO"))) return nullptr;
    const auto matches =
        reinterpret_cast<decltype(&klImageJpegMatchesPixels)>(file->m_library.resolve("klImageJpegMatchesPixels"));
    if (!matches) return nullptr;
    // The coefficients are read while the pixels are decoded and compared:
    // two passes over the file, each as long as the other. Only the reader
    // uses the library object meanwhile.
    auto coefficients = std::async(std::launch::async, [&file, &path, width, height] {
        return std::make_unique<KlJpegFileCoefficients>(file->m_library, path.constData(), width, height);
    });
    // Decoders round differently: every sample within 2 levels of 255.
    std::int32_t same = 0;
    if (matches(path.constData(), pixels, rowBytes, width, height, pixelType == PixRGB8 ? 8 : 16, 2, &same,
                nullptr) != KL_IMAGEIO_OK)
        same = 0;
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
