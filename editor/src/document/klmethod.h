// The restoration method the user chooses: "Standard" (the re-compression
// pipeline) or "High fidelity". The choice is kept in the editor's
// settings; a host names it for one run through KLMOSVEL4_METHOD
// ("standard" or "fidelity"). The state here also runs the engine with the
// chosen method, so every caller stays the same for both.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "klImageIO.h"
#include "klimosvel40.h"
#include "document/klparams.h"

class KlImProc;
class QLibrary;

enum class KlMethod { Standard, Fidelity };

// The settings key and the environment variable.
inline constexpr char kKlMethodKey[] = "Method";
inline constexpr char kKlMethodVariable[] = "KLMOSVEL4_METHOD";

// "standard" or "fidelity" (as the variable spells them), and back; false
// for any other text.
QString klMethodName(KlMethod method);
bool klParseMethod(const QString& text, KlMethod* method);

// The method to start with: the environment's when it names one, else the
// settings', else High fidelity.
KlMethod klInitialMethod();
void klSaveMethod(KlMethod method);

// The method of the run and what the high-fidelity method needs of the
// image: its JPEG estimate (made once per image) or the file's coefficients.
class KlMethodState {
public:
    KlMethod method = KlMethod::Fidelity;

    // The coefficients of the image file being edited, or null; they stay
    // the caller's.
    void setFileCoefficients(const KlJpegCoefficients* coefficients);

    // The engine call of the chosen method: the whole job, or a region of
    // it as klEnhJpegRGBRegion. An engine without the high-fidelity entries
    // runs the standard one.
    int enhance(KlImProc& engine, const ImageJob& job, const KlEngineArgs& a);
    int enhanceRegion(KlImProc& engine, const ImageJob& job, int x, int y, int width, int height,
                      void* region, std::int32_t regionStride, const KlEngineArgs& a);
    // enhanceRegion's call prepared on this thread (the estimate made or
    // reused here) to run later on any thread, while the binding lives.
    using RegionCall = std::function<int(const ImageJob& job, int x, int y, int width, int height,
                                         void* region, std::int32_t regionStride)>;
    RegionCall prepareRegion(KlImProc& engine, const ImageJob& job, const KlEngineArgs& a);

    // The JPEG estimate of the job's image (from the file's table when its
    // coefficients are known), made once per image; null when it failed.
    const KlJpegEstimate* estimateFor(KlImProc& engine, const ImageJob& job);

private:
    // The settings for the job's image; false when the method cannot run.
    KlFidelitySettings fidelityFor(KlImProc& engine, const ImageJob& job, float reduce);
    // The file's coefficients cover the job's image.
    bool fromFile(const ImageJob& job) const;

    const KlJpegCoefficients* m_file = nullptr;
    std::vector<KlJpegComponent> m_components;
    // The last estimate and the image it was made for.
    const void* m_estimated = nullptr;
    int m_estimatedWidth = 0, m_estimatedHeight = 0;
    KlJpegEstimate m_estimate{};
    bool m_estimateOk = false;
};

// Reads the coefficients of the JPEG file at path through the loaded image
// file library and hands them to the engine binding for as long as it
// lives. Does nothing for other files or when the library cannot.
class KlFileCoefficients {
public:
    KlFileCoefficients(QLibrary& imageLibrary, const char* path, const ImageFileRecord& record);
    ~KlFileCoefficients();
    KlFileCoefficients(const KlFileCoefficients&) = delete;
    KlFileCoefficients& operator=(const KlFileCoefficients&) = delete;

private:
    KlJpegCoefficients m_coefficients{};
    decltype(&klImageFreeJpegCoefficients) m_free = nullptr;
};

// The "Method" row of the window: a label and a combo box showing the
// binding's method; a change is kept in the settings and `changed` runs.
QWidget* klMakeMethodBox(QWidget* parent, const std::function<void()>& changed);
