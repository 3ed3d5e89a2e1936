/*
 * Drives one run of the editor from binding the engine to the exit code. klEditorMain picks the
 * platform, installs the trace and the Qt message handler, and builds KLApp with its style and
 * translator before it calls KlEditorRun::run. run binds a KlImProc engine, then picks exchange
 * mode (no arguments) or image-file mode. Exchange mode attaches the plug-in's record, pixels and
 * profile. It then either passes the host rows straight to the engine or builds a MyMainWindow
 * over a display copy of them. Image-file mode loads the pixels through the klImageIO library and
 * saves them back on OK. Failures kept from engine callbacks and event handlers are raised again
 * after each stage.
 */
#include "app/kleditorrun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QLocale>
#include <QTranslator>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "app/klapp.h"
#include "document/klfatalerror.h"
#include "document/klfilelog.h"
#include "document/klhostpixels.h"
#include "klImageIO.h"
#include "document/klimproc.h"
#include "document/klfilecoefficients.h"
#include "document/klmethod.h"
#include "klexchangesides.h"
#include "klipc.h"
#include "klipcparams.h"
#include "klmemtrace.h"
#include "document/klparams.h"
#include "klrunnames.h"
#include "app/mymainwindow.h"
#include "document/myimagedata.h"

using kl::klqTrace;

namespace {

// Qt's own messages belong to the in-memory trace; only the serious ones
// also reach standard error (the host keeps its error stream for failures),
// and so do the editor's file errors, as they stand.
void traceQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Every Qt message is traced first, whatever its type or category.
    klqTrace("Qt", message);
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "klmosvel4_x64: %s\n", qPrintable(message));
    else if (context.category && std::strcmp(context.category, klFileLog().categoryName()) == 0)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Only a trace that is registered as current gets closed. With none set, this does nothing.
void closeTrace() {
    if (kl::KlMemTrace* t = kl::KlMemTrace::current()) t->close();
}

void rethrowEventFailure() {
    // Under an application object that is not a KLApp the cast gives null, and nothing is raised.
    if (auto* app = qobject_cast<KLApp*>(qApp)) app->rethrowFailure();
}

void setAppWindow(MyMainWindow* window) {
    if (auto* app = qobject_cast<KLApp*>(qApp)) app->setMainWindow(window);
}

// Forgets the window in the application object whatever way the run ends.
struct WindowRegistration {
    explicit WindowRegistration(MyMainWindow* w) { setAppWindow(w); }
    // This runs on return and on throw, so KLApp::notify never sends the space bar to a window
    // that is already destroyed.
    ~WindowRegistration() { setAppWindow(nullptr); }
};

}  // namespace

KlEditorRun::KlEditorRun() = default;

KlEditorRun::KlEditorRun(KlImProc& engine) : m_engine(&engine) {}

KlEditorRun::~KlEditorRun() = default;

// m_engine is cleared first, so runExchange and runFile return -2 if they are called afterwards.
// The binding is then destroyed and the trace closed.
void KlEditorRun::endRun() {
    m_engine = nullptr;
    m_binding.reset();
    closeTrace();
}

int KlEditorRun::run(int argc, char** argv) {
    try {
        // The engine constructor reports a missing engine by throwing, and a thrown C string
        // carries the explanation into the report.
        m_binding = std::make_unique<KlImProc>();
    } catch (const char* text) {
        reportFatalError(2000, QCoreApplication::translate("QObject", "Proc Engine Not Found"),
                         QString::fromLatin1(text));
        endRun();
        return -2;
    } catch (...) {
        reportFatalError(2000, QCoreApplication::translate("QObject", "Proc Engine Not Found"),
                         QString());
        endRun();
        return -2;
    }
    m_engine = m_binding.get();
    // argc counts the program name, so below 2 means no arguments. Example: "prog -x photo.jpg"
    // has argc 3 and uses argv[2]; "prog photo.jpg" has argc 2 and uses argv[1].
    if (argc < 2) return runExchange();
    // The documented form names the file second; a single argument is the file.
    return runFile(QFile::decodeName(argc == 2 ? argv[1] : argv[2]), argv);
}

void KlEditorRun::showAndRun(MyMainWindow& window) {
    // The check comes before show(), so a headless run never creates a window. The C-string throw
    // tells the callers that the report has already been shown.
    if (klIsHeadless()) {
        reportFatalError(2008, QStringLiteral("No Display"),
                         QStringLiteral("The editor window cannot be shown without a display."));
        throw "no display for the editor window";
    }
    klqTrace("KQ-Main(), show window", "");
    window.show();
    window.raise();
    // When the first preview fails the event loop never starts, and the caller goes on to read the
    // window's result code.
    if (!window.doPreProcessing(true)) return;
    // A failure while the first preview was made ends the run before the loop.
    KlImProc::rethrowCallbackFailure();
    rethrowEventFailure();
    // runFinished ends the loop with 0. The result itself stays in the window for the caller to
    // read.
    QObject::connect(&window, &MyMainWindow::runFinished, qApp, [] { QCoreApplication::exit(0); });
    klqTrace("KQ-Main(), app.exec()", "");
    QCoreApplication::exec();
    klqTrace("KQ-Main(), app.exec()", "");
}

// In place in the pixel segment: the engine keeps copies of only the rows
// it still needs.
int KlEditorRun::processWithoutWindow(int pixelType, std::uint8_t* rows, std::int32_t rowBytes, int width,
                                      int height, const piParam& params, const KlJpegCoefficients* file) {
    klqTrace("KQ-Main(), processing without a window", "");
    // Source and destination are the same rows with the same stride.
    const ImageJob job =
        KlImProc::job(pixelType, rows, rowBytes, rows, rowBytes, width, height, &KlImProc::progress, nullptr);
    kl::KlFilter filter(m_engine->entries());
    // The filter starts from the initial method, as a new window does.
    filter.method = klInitialMethod();
    filter.setFileCoefficients(file);
    QElapsedTimer clock;
    // The clock spans only filter.run, so the printed time leaves out setup and tracing.
    clock.start();
    const int rc = filter.run(job, params);
    // For benchmarks that split a run's time: the engine's share, measured
    // in the same run.
    if (qEnvironmentVariableIsSet("KLMOSVEL4_TIMING"))
        std::fprintf(stderr, "klmosvel4_x64: the engine ran in %.3f s\n", double(clock.nsecsElapsed()) / 1e9);
    // A failure thrown inside an engine callback comes out here, not as a return code.
    KlImProc::rethrowCallbackFailure();
    klqTrace("KQ-Main(), processing without a window - end, rc", rc);
    return rc;
}

int KlEditorRun::runExchange() {
    // There is no engine when run() was not used or endRun has already cleared it.
    if (!m_engine) return -2;
    klqTrace("KQ-Main(), get param from IPC", "");
    std::string suffix;
    const bool suffixOk = kl::klRunSuffixFromEnvironment(&suffix);
    kl::KlRunSuffix run;
    // The parent-death signal is set only when the suffix yields a host pid. The getppid check
    // covers a host that ended before prctl took effect.
    if (suffixOk && kl::klParseRunSuffix(suffix, &run)) {
        // An editor whose host is gone has nobody to hand a result to: it
        // ends at once and leaves the host's objects to the next run.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // _Exit runs no destructors and no exit handlers, so this process releases nothing on its
        // way out.
        if (::getppid() != run.pid) std::_Exit(3);
    }
    kl::EditorSideExchange x(suffix);
    try {
        // A bad suffix goes through the same catch as a failed attach, so both end with the one
        // report.
        if (!suffixOk) throw std::invalid_argument("bad exchange suffix");
        x.attachRecord();
    } catch (...) {
        // Nothing to write the outcome into: the plug-in is not there.
        reportFatalError(2007, QStringLiteral("Unknown Exception from GUI"),
                         QStringLiteral("No exchange with the plug-in: the editor runs only when "
                                        "the plug-in starts it, or with an image file."));
        endRun();
        return -1;
    }
    QImage display;
    // Outlives the window, whose document may hold its coefficients.
    std::unique_ptr<KlHostJpegFile> hostFile;
    std::unique_ptr<MyMainWindow> window;
    int exitCode = 0;

    try {
        // Locks are taken record first, then pixels, and finish releases them in the opposite
        // order.
        x.lockRecord();
        klqTrace("KQ-Main(), get param from IPC - end", "");

        klqTrace("KQ-Main(), get image from IPC", "");
        x.attachPixels();
        x.lockPixels();
        // The pixels are checked before any of them is read, so damaged shared memory is never
        // shown or processed.
        if (!x.pixelsIntact()) {
            klqTrace("KQ-Main(), memVerify(), rgb_p", "");
            reportFatalError(2005, QStringLiteral("IPC Memory Verify Failed"), QString());
            x.writeOutcome(kl::KL_OUT_ERROR, "IPC memory verify fail");
            endRun();
            return -1;
        }
        klqTrace("KQ-Main(), get image from IPC - end", "");

        klqTrace("KQ-Main(), get color profile from IPC", "");
        x.attachProfile();
        const std::int32_t iccSize = x.record().iccSize;
        // When profile() returns null, the engine's source profile is cleared rather than kept
        // from before.
        if (const std::uint8_t* profile = x.profile(iccSize))
            m_engine->setSourceProfile(profile, iccSize);
        else
            m_engine->setSourceProfile(nullptr, 0);
        klqTrace("KQ-Main(), get color profile from IPC - end", "");

        // The geometry is read once: the record belongs to another process.
        const kl::KlIpcParams geometry = x.record();
        // Depth 1 is 8-bit and 2 is 16-bit RGB, as pixelType below shows. Any other value is
        // reported with its number.
        if (geometry.depth != 1 && geometry.depth != 2) {
            x.writeOutcome(kl::KL_OUT_ERROR, "Unsupported image type");
            reportFatalError(2006, QStringLiteral("Unsupported image type"),
                             QString::number(geometry.depth));
            endRun();
            return -1;
        }
        // Width, height and stride from the record are checked against the mapped rows before any
        // pixel is touched.
        if (!kl::klIpcGeometryFits(geometry, x.rowsCount())) {
            reportFatalError(2005, QStringLiteral("IPC Memory Verify Failed"),
                             QStringLiteral("The image does not fit its shared memory."));
            x.writeOutcome(kl::KL_OUT_ERROR, "IPC memory verify fail");
            endRun();
            return -1;
        }

        const int pixelType = geometry.depth == 1 ? PixRGB8 : PixRGB16;
        // Only High fidelity uses the file's coefficients; a window may
        // switch to it later, a run without one never does.
        if (geometry.showUI != 0 || kl::klHighFidelity(klInitialMethod()))
            hostFile = KlHostJpegFile::fromEnvironment(pixelType, x.rows(), geometry.rowBytes, geometry.width,
                                                       geometry.height);
        // This is null whenever no host file was made.
        const KlJpegCoefficients* fileCoefficients = hostFile ? hostFile->coefficients() : nullptr;
        // With or without a window the run ends the same: the pixels checked,
        // then the outcome for the result. False when the pixels were damaged.
        const auto finish = [&](int result, const double* params) {
            // The pixels are checked again after editing, because the engine or the window wrote
            // into the shared rows.
            if (!x.pixelsIntact()) {
                klqTrace("KQ-Main(), memVerify(), rgb_p", "");
                x.writeOutcome(kl::KL_OUT_ERROR, "IPC memory verify fail after processing");
                reportFatalError(2005, QStringLiteral("IPC Memory Verify Failed after processing"),
                                 QString());
                endRun();
                return false;
            }
            // The outcome is written only after the pixel lock is released.
            x.unlockPixels();
            // Only OK hands back the final parameters. Cancel and errors write none.
            if (result == MyMainWindow::ResultOk)
                x.writeOutcome(kl::KL_OUT_OK, nullptr, params);
            else if (result == MyMainWindow::ResultCancelled)
                x.writeOutcome(kl::KL_OUT_CANCELLED);
            else
                x.writeOutcome(kl::KL_OUT_ERROR, "unknown error from GUI");
            // The record lock is released last, after the outcome is in the record.
            x.unlockRecord();
            klqTrace("KQ-Main() Mosvel 4 - end", QDateTime::currentDateTime());
            return true;
        };
        piParam initial;
        // The parameter array is copied byte for byte from the record, before any sanity check.
        std::memcpy(initial.p, geometry.params, sizeof initial.p);
        if (geometry.showUI == 0) {
            // No window: no display image, no window, straight to the engine.
            klSaneParams(initial, "KQ-Main(), param from IPC");
            const int rc = processWithoutWindow(pixelType, x.rows(), geometry.rowBytes,
                                                geometry.width, geometry.height, initial, fileCoefficients);
            // Engine codes map as 1 to OK, 0 to cancelled and anything else to -1. finish reports
            // that -1 as an unknown error.
            const int result = rc == 1   ? int(MyMainWindow::ResultOk)
                               : rc == 0 ? int(MyMainWindow::ResultCancelled)
                                         : -1;
            if (!finish(result, initial.p)) return -1;
            x.release();
            // A cancelled run without a window still exits with 0. Only the error result gives -1.
            return result == -1 ? -1 : 0;
        }
        // The display copy is ARGB32 here but RGB32 in image-file mode. A null image means the
        // allocation failed, and the generic catch reports it.
        display = QImage(geometry.width, geometry.height, QImage::Format_ARGB32);
        if (display.isNull()) throw std::bad_alloc();
        const char* conversion =
            pixelType == PixRGB8 ? "KQ-Main() - rgb8ToQImage()" : "KQ-Main() - rgb16ToQImage()";
        klqTrace(conversion, "");
        // The host rows keep their full bit depth. The window gets the converted copy for drawing
        // and the host rows for the result.
        klHostToDisplay(pixelType, x.rows(), geometry.rowBytes, geometry.width,
                        geometry.height, display.bits(), display.bytesPerLine());
        klqTrace(pixelType == PixRGB8 ? "KQ-Main() - rgb8ToQImage() - end"
                                      : "KQ-Main() - rgb16ToQImage() - end",
                 "");

        // Both display.bits() and x.rows() must outlive the window, which is why display is
        // cleared only after window.reset().
        window = std::make_unique<MyMainWindow>(*m_engine, geometry.width, geometry.height, display.bits(),
                                                display.bytesPerLine(), x.rows(),
                                                geometry.rowBytes, pixelType, initial);
        // Nothing kept or recorded: a JPEG opens already cleaned.
        window->document()->setAutoStart(geometry.paramsInitial == 1);
        WindowRegistration registration(window.get());
        window->document()->setFileCoefficients(fileCoefficients);

        // showUI 1 shows the window and waits for OK or Cancel.
        if (geometry.showUI == 1) {
            showAndRun(*window);
        } else if (window->doPreProcessing(false) && geometry.showUI == 0) {
            window->okClicked();
        }
        // Failures from engine callbacks are raised before failures from event handlers.
        KlImProc::rethrowCallbackFailure();
        rethrowEventFailure();

        // The window's result code decides the outcome, and the document's current parameters are
        // the ones sent back.
        const int code = window->resultCode();
        klqTrace("KQ-main(), errorCode", code);
        if (!finish(code, window->document()->params().p)) return -1;
        // An error outcome is a failure, whatever path reported it.
        if (code != MyMainWindow::ResultOk && code != MyMainWindow::ResultCancelled) exitCode = -1;
    } catch (const char* text) {
        // The thrower has shown its own report.
        endRun();
        // endRun has already run here, but x lives until the function returns, so the outcome can
        // still be written.
        x.writeOutcome(kl::KL_OUT_ERROR, text);
        return -1;
    } catch (...) {
        reportFatalError(2007, QStringLiteral("Unknown Exception from GUI"), QString());
        endRun();
        x.writeOutcome(kl::KL_OUT_ERROR, "unknown throw from GUI");
        return -1;
    }
    // The window goes first, then its display buffer, then the exchange: the reverse of the order
    // they were built in.
    window.reset();
    display = QImage();
    x.release();
    return exitCode;
}

int KlEditorRun::runFile(const QString& path, char** argv) {
    if (!m_engine) return -2;
    klqTrace("KQ-Main() - Image IO start to load klImageIO dll", "");
    // The library must stay loaded until the function returns, since the resolved functions and
    // the coefficients object use it.
    QLibrary library;
    if (!klLoadLibrary(library, QStringLiteral("klImageIO"))) {
        reportFatalError(2002, QStringLiteral("Library Not Loaded"), library.errorString());
        return -1;
    }
    const auto load = reinterpret_cast<decltype(&klImageLoad)>(library.resolve("klImageLoad"));
    const auto save = reinterpret_cast<decltype(&klImageSave)>(library.resolve("klImageSave"));
    // klImageFree may be missing, and the guard below then frees nothing.
    const auto release = reinterpret_cast<decltype(&klImageFree)>(library.resolve("klImageFree"));
    // Only load and save are required. A missing free only skips the cleanup.
    if (!load || !save) {
        klqTrace("KQ-Main() - Image IO module loading failed", "");
        reportFatalError(2001,
                         QCoreApplication::translate("QObject", "Image IO module loading failed"),
                         QString());
        return -1;
    }

    ImageFileRecord record;
    // The record is zeroed, so any field the loader does not set reads as 0 or null.
    std::memset(&record, 0, sizeof record);
    char errorText[KL_IMAGEIO_ERROR_TEXT_SIZE] = {};
    const QByteArray file = QFile::encodeName(path);
    // A nonzero return means failure, with the loader's text in errorText.
    if (load(file.constData(), &record, argv, errorText) != 0) {
        klqTrace("KQ-Main() - Image IO image loading failed", errorText);
        reportFatalError(2003, QStringLiteral("Cannot Load Image"), QString::fromUtf8(errorText));
        return -1;
    }
    // The record's memory is the library's; the profile is used until the end.
    struct RecordGuard {
        ImageFileRecord& record;
        decltype(&klImageFree) release;
        KlImProc* engine;
        // The engine's profile is cleared before the record is freed, since that profile points
        // into the record's memory.
        ~RecordGuard() {
            if (engine) engine->setSourceProfile(nullptr, 0);
            if (release) release(&record);
        }
    } guard{record, release, m_engine};

    // Any depth other than 8 is treated as 16-bit and read through pixels16.
    const bool eightBit = record.bitsPerChannel == 8;
    const int pixelType = eightBit ? PixRGB8 : PixRGB16;
    uchar* pixels = eightBit ? record.pixels8 : reinterpret_cast<uchar*>(record.pixels16);
    // This check comes after the guard exists, so returning here still frees the record.
    if (!pixels || record.width <= 0 || record.height <= 0) {
        reportFatalError(2003, QStringLiteral("Cannot Load Image"), QString());
        return -1;
    }
    m_engine->setSourceProfile(record.profile, record.profileSize);

    try {
        // The window draws from display and writes its result into the library's rows. display is
        // declared before window, so it is destroyed after it.
        QImage display(record.width, record.height, QImage::Format_RGB32);
        if (display.isNull()) throw std::bad_alloc();
        klHostToDisplay(pixelType, pixels, record.rowBytes, record.width, record.height,
                        display.bits(), display.bytesPerLine());
        MyMainWindow window(*m_engine, record.width, record.height, display.bits(), display.bytesPerLine(),
                            pixels, record.rowBytes, pixelType, klDefaultParams());
        window.document()->setJpegFileInfo(record.jpegLumaTable, record.jpegChromaTable, record.jpegSamplingX,
                                           record.jpegSamplingY);
        // A file keeps no values of its own: a JPEG opens already cleaned.
        window.document()->setAutoStart(true);
        // The coefficients are declared after the window and before the registration, so they are
        // destroyed before the window on every exit.
        const KlFileCoefficients coefficients(library, file.constData(), record, *window.document());
        WindowRegistration registration(&window);
        showAndRun(window);
        KlImProc::rethrowCallbackFailure();
        rethrowEventFailure();

        // Only OK saves. The record's pixels were edited in place, so save writes the edited image
        // over the same path.
        if (window.resultCode() == MyMainWindow::ResultOk &&
            save(file.constData(), &record, errorText) != 0) {
            klqTrace("KQ-Main() - Image IO image saving failed", errorText);
            reportFatalError(2004, QStringLiteral("Cannot Save Image"),
                             QString::fromUtf8(errorText));
            return -1;
        }
    } catch (const char*) {
        // The guard still frees the record on this path.
        return -1;  // reported by the thrower
    } catch (...) {
        reportFatalError(2007, QStringLiteral("Unknown Exception from GUI"), QString());
        return -1;
    }
    return 0;
}

bool klLoadTranslation(QTranslator& translator, const QString& localeName) {
    // The catalogues live in a static library: referencing them keeps them linked.
    Q_INIT_RESOURCE(klmosvel_translations);
    // Qt's fall-back: klmosvel_ja_JP, then klmosvel_ja.
    return translator.load(QStringLiteral("klmosvel_") + localeName, QStringLiteral(":/translations"));
}

int klEditorMain(int argc, char** argv) {
    // Without a display the run goes on offscreen, so a run without the
    // window works on a headless machine.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The trace lives on the stack for the whole program, and closeTrace reaches it through
    // current().
    kl::KlMemTrace trace;
    kl::KlMemTrace::setCurrent(&trace);
    // The handler is installed before the application object, so Qt's start-up messages are traced
    // too.
    qInstallMessageHandler(traceQtMessage);

    KLApp app(argc, argv);
    klSetApplicationIdentity();
    // QApplication takes ownership of the style.
    QApplication::setStyle(new KlStyle);
    klqTrace("KQ-Main() Mosvel 4 - begin", QDateTime::currentDateTime());

    klqTrace("KQ-Main() - load Translator", "");
    QTranslator translator;
    const QString locale = QLocale::system().name();
    // The translator is installed only when a catalogue matched. Otherwise the untranslated
    // strings stay.
    if (klLoadTranslation(translator, locale)) QCoreApplication::installTranslator(&translator);
    klqTrace("KQ-Main() - load Translator, end", locale);

    // Default construction: run() binds the engine itself.
    KlEditorRun run;
    return run.run(argc, argv);
}
