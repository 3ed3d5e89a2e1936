#include "document/klfilecoefficients.h"

#include <QLibrary>

#include "document/myimagedata.h"

KlFileCoefficients::KlFileCoefficients(QLibrary& library, const char* path, const ImageFileRecord& record,
                                       MyImageData& document)
    : m_document(document) {
    // Only a JPEG file has tables; its coefficients fit the pixels it gave.
    if (record.jpegLumaTable[0] == 0) return;
    const auto read =
        reinterpret_cast<decltype(&klImageReadJpegCoefficients)>(library.resolve("klImageReadJpegCoefficients"));
    m_free = reinterpret_cast<decltype(&klImageFreeJpegCoefficients)>(library.resolve("klImageFreeJpegCoefficients"));
    if (!read || !m_free || read(path, &m_coefficients, nullptr) != KL_IMAGEIO_OK) return;
    if (m_coefficients.width == record.width && m_coefficients.height == record.height)
        m_document.setFileCoefficients(&m_coefficients);
}

KlFileCoefficients::~KlFileCoefficients() {
    m_document.setFileCoefficients(nullptr);
    if (m_free) m_free(&m_coefficients);
}
