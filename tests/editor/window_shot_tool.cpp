// Helper of scripts/window_screenshots.sh: shows the editor window on a
// picture file, at 200 % (as a run opens) or at the fit scale, prints
// "ready" once the preview is on screen and stays until it is ended.
// "first" keeps the size a first start chooses (no saved geometry);
// "picked" also picks the second preset and points at it; "save" opens the
// save-preset dialog over the window; "processing" shows the mark a region
// carries while its preview is computed; "snapshots" takes three snapshots
// and steps back to the second. "first_jpeg" and "split" open IMAGE (a
// JPEG) as the editor opens a file, with its first look; "split" then shows
// the split view at 200 %. The catalogue of the system locale is loaded as
// the editor loads it.
//
//   kl_window_shot IMAGE 200|fit|first|picked|save|processing|snapshots|first_jpeg|split
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QLocale>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "app/klapp.h"
#include "app/kleditorrun.h"
#include "document/klhostpixels.h"
#include "view/klimage.h"
#include "document/klimproc.h"
#include "document/klparams.h"
#include "document/myimagedata.h"
#include "panels/klhistorybox.h"
#include "panels/klpresets.h"
#include "app/mymainwindow.h"

namespace {

// Shows the window as the mode asks and runs until it is ended.
void showForShot(KLApp& app, MyMainWindow& window, const QString& mode) {
    app.setMainWindow(&window);
    if (mode != QLatin1String("first")) {
        window.resize(1280, 900);
        window.move(0, 0);
    }
    window.show();
    if (!window.doPreProcessing(true)) return;
    if (mode == QLatin1String("fit") || mode == QLatin1String("picked") || mode == QLatin1String("save") ||
        mode == QLatin1String("processing") || mode == QLatin1String("snapshots")) {
        window.imageWidget()->setZoom(0.0);
        window.handleResizeTimerEvent();
    }
    if (mode == QLatin1String("split")) {
        window.imageWidget()->setZoom(2.0);
        window.handleResizeTimerEvent();
        window.viewButton(MyMainWindow::ViewSplit)->click();
    }
    KlPresets* presets = window.presets();
    if (mode == QLatin1String("picked") && presets->list()->count() > 1) {
        QListWidgetItem* item = presets->list()->item(1);
        presets->list()->setCurrentItem(item);
        presets->doPresetEntered(item);
        presets->doPresetClicked(item);
    }
    if (mode == QLatin1String("snapshots")) {
        QToolButton* snap = window.historyButton(KlHistoryBox::Snap);
        for (double reduce : {0.3, 0.6, 0.9}) {
            piParam p = window.document()->params();
            p.p[kl::KL_MRA] = reduce;
            window.document()->setParams(p);
            snap->click();
        }
        window.historyButton(KlHistoryBox::Prev)->click();
    }
    // Once the preview is shown, the mark as a computation puts it.
    if (mode == QLatin1String("processing"))
        QTimer::singleShot(2000, &window, [&window] {
            window.imageWidget()->setProcessing(window.visibleRect());
        });
    // The dialog's own event loop runs the timers below.
    if (mode == QLatin1String("save")) QTimer::singleShot(500, presets, &KlPresets::doSavePreset);
    // After the resize timer's preview.
    QTimer::singleShot(2500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(120000, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    app.setMainWindow(nullptr);
}

// Image-file mode as the editor runs it, shown for the shot instead of
// waiting for the user; the file is never written.
class ShotRun : public KlEditorRun {
public:
    ShotRun(KlImProc& engine, KLApp& app, QString mode) : KlEditorRun(engine), m_app(app), m_mode(std::move(mode)) {}

protected:
    void showAndRun(MyMainWindow& window) override { showForShot(m_app, window, m_mode); }

private:
    KLApp& m_app;
    QString m_mode;
};

}  // namespace

int main(int argc, char** argv) {
    KLApp app(argc, argv);
    const QString mode = argc == 3 ? QString::fromLatin1(argv[2]) : QString();
    if (!QStringList{"200", "fit", "first", "picked", "save", "processing", "snapshots", "first_jpeg", "split"}
             .contains(mode)) {
        std::fprintf(stderr,
                     "usage: kl_window_shot IMAGE "
                     "200|fit|first|picked|save|processing|snapshots|first_jpeg|split\n");
        return 2;
    }
    klSetApplicationIdentity();
    QApplication::setStyle(new KlStyle);
    // The editor's catalogue for the system locale, as a run loads it.
    QTranslator translator;
    if (klLoadTranslation(translator, QLocale::system().name()))
        QCoreApplication::installTranslator(&translator);

    if (mode == QLatin1String("first_jpeg") || mode == QLatin1String("split")) {
        try {
            KlImProc binding;
            ShotRun run(binding, app, mode);
            return run.runFile(QString::fromLocal8Bit(argv[1]), argv) == 0 ? 0 : 1;
        } catch (const char* text) {
            std::fprintf(stderr, "kl_window_shot: %s\n", text);
            return 1;
        }
    }

    const QImage photo =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB888);
    if (photo.isNull()) {
        std::fprintf(stderr, "kl_window_shot: cannot read %s\n", argv[1]);
        return 1;
    }
    const int w = photo.width();
    const int h = photo.height();
    const qint64 rowBytes = klEngineStride(w, 3);
    std::vector<uchar> host(size_t(rowBytes * (h + 1)), 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(host.data() + y * rowBytes, photo.constScanLine(y), size_t(w) * 3);
    QImage display(w, h, QImage::Format_RGB32);
    klHostToDisplay(PixRGB8, host.data(), rowBytes, w, h, display.bits(), display.bytesPerLine());

    try {
        KlImProc binding;
        MyMainWindow window(binding, w, h, display.bits(), display.bytesPerLine(), host.data(), rowBytes,
                            PixRGB8, klDefaultParams());
        showForShot(app, window, mode);
    } catch (const char* text) {
        std::fprintf(stderr, "kl_window_shot: %s\n", text);
        return 1;
    }
    return 0;
}
