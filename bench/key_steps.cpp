// A held arrow key on Reduce Artifacts, as a user does it: the real editor
// window (offscreen) over a 12-megapixel photo mosaic saved as JPEG quality
// 30, 30 key steps 20 ms apart. Prints how many engine runs start after the last key and how long
// the last step's preview takes to reach the screen, against one preview on
// its own, at 100 % and at the fit zoom; then the same on Saturation, a
// late stage, at the fit zoom, where the previews reuse the restoration
// kept by the last one; and both at the fit zoom again with nothing kept,
// as before the previews kept it. It runs with the glibc tunables the
// plug-in starts the editor with. Run it by hand, without OMP_WAIT_POLICY:
//   build/out/key_steps [STEPS [INTERVAL_MS]]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "jpeg/jpegcodec.h"
#include "app/klapp.h"
#include "document/klhostpixels.h"
#include "view/klimage.h"
#include "document/klimproc.h"
#include "panels/klslider.h"
#include "document/myimagedata.h"
#include "app/mymainwindow.h"
#include "klrunnames.h"
#include "photo.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// Spins the event loop until the document shows a finished preview.
double untilShown(MyImageData* doc, const QElapsedTimer& clock) {
    bool shown = false;
    const auto c = QObject::connect(doc, &MyImageData::updateView, [&] { shown = !doc->isBusy(); });
    while (!shown) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return double(clock.nsecsElapsed()) / 1e6;
}

void keyStep(QSlider* bar, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
}

void run(MyMainWindow& window, const char* zoomName, kl::KlParamIndex param, int steps, int intervalMs) {
    MyImageData* doc = window.document();
    QSlider* bar = window.slider(param)->slider();
    doc->waitForPreview();
    QCoreApplication::processEvents();

    // One preview on its own (median of three single steps, each after a pause).
    std::vector<double> single;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        keyStep(bar, i % 2 ? Qt::Key_Left : Qt::Key_Right);
        single.push_back(untilShown(doc, clock));
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::sort(single.begin(), single.end());
    const double one = single[1];

    // The held key.
    const int runsBefore = doc->previewRunsStarted();
    int sent = 0, runsAtLastKey = 0;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        keyStep(bar, Qt::Key_Right);
        if (++sent == steps) {
            timer.stop();
            clock.start();
            runsAtLastKey = doc->previewRunsStarted();
        }
    });
    timer.start(intervalMs);
    while (sent < steps) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double last = untilShown(doc, clock);
    const int runsAfter = doc->previewRunsStarted() - runsAtLastKey;
    std::printf("%-5s %-16s  one preview %7.1f ms   %d steps every %d ms: %3d engine runs, %d after the "
                "last key; last preview shown %7.1f ms after the last key = %.2f x one preview\n",
                zoomName, kl::kParamTable[param].label, one, steps, intervalMs, doc->previewRunsStarted() - runsBefore,
                runsAfter, last, last / one);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The editor runs with the tunables the plug-in starts it with; they are
    // read only at start, so this program starts again with them.
    const std::string tunables = kl::klEditorTunables(std::getenv("GLIBC_TUNABLES"));
    if (!tunables.empty() && ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) == 0) {
        ::execv("/proc/self/exe", argv);
        std::perror("key_steps: cannot start again with the editor's tunables");
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    KLApp app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KorvaneLabsBench"));
    const int steps = argc > 1 ? std::atoi(argv[1]) : 30;
    const int intervalMs = argc > 2 ? std::atoi(argv[2]) : 20;

    const kltest::Photo photo = kltest::loadPhoto("kodim05.png");
    const qint64 rowBytes = klEngineStride(kW, 3);
    std::vector<uchar> host(size_t(rowBytes * (kH + 1)), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                host[size_t(y * rowBytes + x * 3 + c)] =
                    photo ? photo.rgb[(size_t(y % photo.height) * photo.width + x % photo.width) * 3 + c]
                          : uchar((x * 7 + y * 13 + c * 50) & 255);
    {
        std::vector<uchar> packed(size_t(kW) * kH * 3), buffer(packed.size() + 4096);
        for (int y = 0; y < kH; ++y)
            std::memcpy(packed.data() + size_t(y) * kW * 3, host.data() + y * rowBytes, size_t(kW) * 3);
        kl::jpegRoundTrip(packed.data(), kW * 3, kW, kH, buffer.data(), buffer.size(), true,
                          kl::Subsampling::H2V2, 30);
        for (int y = 0; y < kH; ++y)
            std::memcpy(host.data() + y * rowBytes, packed.data() + size_t(y) * kW * 3, size_t(kW) * 3);
    }
    QImage display(kW, kH, QImage::Format_RGB32);
    klHostToDisplay(PixRGB8, host.data(), rowBytes, kW, kH, display.bits(), display.bytesPerLine());

    try {
        KlImProc binding;
        MyMainWindow window(binding, kW, kH, display.bits(), display.bytesPerLine(), host.data(), rowBytes,
                            PixRGB8, klDefaultParams());
        window.resize(1280, 900);
        window.show();
        window.doPreProcessing(false);
        std::printf("# 12-megapixel JPEG (quality 30), window 1280 x 900, view %d x %d pixels, method %s\n",
                    window.imageWidget()->width(), window.imageWidget()->height(),
                    kl::klMethodName(window.document()->method()));
        window.imageWidget()->setZoom(1.0);
        window.handleResizeTimerEvent();
        run(window, "100 %", kl::KL_MRA, steps, intervalMs);
        window.zoomFit();
        run(window, "fit", kl::KL_MRA, steps, intervalMs);
        run(window, "fit", kl::KL_AST, steps, intervalMs);
        std::printf("# with no restoration kept\n");
        window.document()->setRestorationBudget(0);
        run(window, "fit", kl::KL_MRA, steps, intervalMs);
        run(window, "fit", kl::KL_AST, steps, intervalMs);
        window.cancelClicked();
    } catch (const char* text) {
        std::fprintf(stderr, "key_steps: %s\n", text);
        return 1;
    }
    return 0;
}
