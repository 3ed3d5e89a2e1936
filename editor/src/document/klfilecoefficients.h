// The coefficients of the JPEG file the pixels were decoded from, for the
// high-fidelity method: the file being edited (image-file mode), or the one
// the host names in KLMOSVEL4_JPEG_FILE.
#pragma once

#include <QLibrary>

#include <cstdint>
#include <memory>

#include "klImageIO.h"

class MyImageData;

// The coefficients of the JPEG file at path, read through the image file
// library while this lives; none for another file, one of another size
// than width x height, or when the library cannot read them.
class KlJpegFileCoefficients {
public:
    KlJpegFileCoefficients(QLibrary& imageLibrary, const char* path, int width, int height);
    ~KlJpegFileCoefficients();
    KlJpegFileCoefficients(const KlJpegFileCoefficients&) = delete;
    KlJpegFileCoefficients& operator=(const KlJpegFileCoefficients&) = delete;

    // Null when there are none.
    const KlJpegCoefficients* get() const { return m_read ? &m_coefficients : nullptr; }

private:
    KlJpegCoefficients m_coefficients{};
    decltype(&klImageFreeJpegCoefficients) m_free = nullptr;
    bool m_read = false;
};

// The file the host decoded the pixels from when it names a JPEG file in
// KLMOSVEL4_JPEG_FILE, with the image file library loaded for it; null
// otherwise: no name, a file that is no JPEG, or one whose pixels are not
// the host's (width x height of pixelType, rows rowBytes apart), so that a
// host that changed them after decoding never has them restored toward the
// file's.
class KlHostJpegFile {
public:
    static std::unique_ptr<KlHostJpegFile> fromEnvironment(int pixelType, const void* pixels, std::int64_t rowBytes,
                                                           int width, int height);
    const KlJpegCoefficients* coefficients() const { return m_coefficients->get(); }

private:
    KlHostJpegFile() = default;
    QLibrary m_library;
    std::unique_ptr<KlJpegFileCoefficients> m_coefficients;
};

// The coefficients of the file being edited, handed to the document for as
// long as this lives. Does nothing for other files.
class KlFileCoefficients {
public:
    KlFileCoefficients(QLibrary& imageLibrary, const char* path, const ImageFileRecord& record,
                       MyImageData& document);
    ~KlFileCoefficients();
    KlFileCoefficients(const KlFileCoefficients&) = delete;
    KlFileCoefficients& operator=(const KlFileCoefficients&) = delete;

private:
    std::unique_ptr<KlJpegFileCoefficients> m_coefficients;
    MyImageData& m_document;
};
