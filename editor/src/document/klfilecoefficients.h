// The coefficients of the JPEG file being edited, for the high-fidelity
// method (image-file mode).
#pragma once

#include "klImageIO.h"

class MyImageData;
class QLibrary;

// Reads the coefficients of the JPEG file at path through the loaded image
// file library and hands them to the document for as long as this lives.
// Does nothing for other files or when the library cannot.
class KlFileCoefficients {
public:
    KlFileCoefficients(QLibrary& imageLibrary, const char* path, const ImageFileRecord& record,
                       MyImageData& document);
    ~KlFileCoefficients();
    KlFileCoefficients(const KlFileCoefficients&) = delete;
    KlFileCoefficients& operator=(const KlFileCoefficients&) = delete;

private:
    KlJpegCoefficients m_coefficients{};
    decltype(&klImageFreeJpegCoefficients) m_free = nullptr;
    MyImageData& m_document;
};
