// The editor's side of the restoration method (the choice and the runs are
// the filter core's, kl::KlFilter): where the method of a run comes from,
// the JPEG file's coefficients for the high-fidelity method, and the
// window's "Method" box. The choice is kept in the editor's settings; a
// host names it for one run through KLMOSVEL4_METHOD.
#pragma once

#include <QWidget>

#include <functional>

#include "klImageIO.h"
#include "klfilter.h"

class QLibrary;

using kl::KlMethod;

// The settings key.
inline constexpr char kKlMethodKey[] = "Method";

// The method to start with: the environment's when it names one, else the
// settings', else High fidelity.
KlMethod klInitialMethod();
void klSaveMethod(KlMethod method);

// Reads the coefficients of the JPEG file at path through the loaded image
// file library and hands them to the filter for as long as this lives. Does
// nothing for other files or when the library cannot.
class KlFileCoefficients {
public:
    KlFileCoefficients(QLibrary& imageLibrary, const char* path, const ImageFileRecord& record,
                       kl::KlFilter& filter);
    ~KlFileCoefficients();
    KlFileCoefficients(const KlFileCoefficients&) = delete;
    KlFileCoefficients& operator=(const KlFileCoefficients&) = delete;

private:
    KlJpegCoefficients m_coefficients{};
    decltype(&klImageFreeJpegCoefficients) m_free = nullptr;
    kl::KlFilter& m_filter;
};

// The "Method" row of the window: a label and a combo box showing
// `current`; a choice is kept in the settings and handed to `chosen`.
QWidget* klMakeMethodBox(QWidget* parent, KlMethod current, const std::function<void(KlMethod)>& chosen);
