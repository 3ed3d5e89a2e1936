// One run of the editor program, from the bound engine to the outcome.
//
// Exchange mode (no arguments): attach the plug-in's three segments, hold
// the parameter and pixel locks for the whole run, edit the pixels in
// place, write the parameters and message first and OutStatus last.
// Image-file mode (a path): read the image through klImageIO, edit it and
// write it back over the file on OK.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "document/klparams.h"
#include "klImageIO.h"

class KlImProc;
class QTranslator;
class MyMainWindow;

class KlEditorRun {
public:
    KlEditorRun();
    // A run with an engine binding of the caller's, which outlives it.
    explicit KlEditorRun(KlImProc& engine);
    virtual ~KlEditorRun();

    // Binds the engine, then runs the mode the arguments ask for (argc and
    // argv after the application object has taken its own options).
    // Returns the program's exit code: 0, -1 or -2.
    int run(int argc, char** argv);

    // Each mode with the bound engine; -2 without one.
    int runExchange();
    int runFile(const QString& path, char** argv);

protected:
    // Shows the window and lets the user work until OK or Cancel. Throws
    // (after the report) when there is no display to show it on.
    virtual void showAndRun(MyMainWindow& window);

private:
    void endRun();
    // The whole image through the engine without a window, in place in the
    // host rows: the engine's result, as the window's OK gets it. `file`: the
    // coefficients of the JPEG file the pixels came from, or null.
    int processWithoutWindow(int pixelType, std::uint8_t* rows, std::int32_t rowBytes, int width, int height,
                             const piParam& params, const KlJpegCoefficients* file);

    std::unique_ptr<KlImProc> m_binding;  // bound by run()
    KlImProc* m_engine = nullptr;         // the binding in use
};

// The program: application object, style, trace, translator, then the run.
// Loads the catalogue for a locale name such as "ja_JP"; false (English
// stays) when the resources carry none for it.
bool klLoadTranslation(QTranslator& translator, const QString& localeName);

int klEditorMain(int argc, char** argv);

