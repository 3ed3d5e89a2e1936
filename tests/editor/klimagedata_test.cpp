// The image document: extracting host pixels, building the view image,
// computing previews of a region on the runner's thread, thumbnails, the
// parameters with their history and snapshots, and the history lists.
// Built without any window: the document is seen only through its signals.
#include <QFile>
#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <limits>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "document/klhistory.h"
#include "klImageIO.h"
#include "document/klimproc.h"
#include "document/klfilecoefficients.h"
#include "document/klmethod.h"
#include "document/klpreviewrunner.h"
#include "document/myimagedata.h"
#include "klrestorationcache.h"

using namespace kl;

namespace {

// A document over image, as the window makes it, starting from params.
std::unique_ptr<MyImageData> documentOver(kltest::TestImage& image, const piParam& params = klDefaultParams()) {
    auto doc = std::make_unique<MyImageData>(image.engine());
    doc->setImage(image.width, image.height, image.display.bits(), image.display.bytesPerLine(),
                  image.host.data(), image.rowBytes, image.pixelType);
    doc->setInitialParams(params);
    return doc;
}

// The whole image's output for params through the display conversion.
QImage outputShown(kltest::TestImage& image, MyImageData& doc, const piParam& params) {
    std::vector<uchar> out(image.host.size());
    if (doc.procImData(params, image.pixelType, image.width, image.height, image.host.data(),
                       image.rowBytes, out.data(), image.rowBytes, 1, false) != 1)
        return QImage();
    QImage output(image.width, image.height, QImage::Format_ARGB32);
    const IccProfiles icc = image.engine().profiles();
    const PSImage ps{image.pixelType, out.data(), std::int32_t(image.rowBytes), image.width,
                     image.height, 1};
    image.engine().toDisplay(&icc, &ps, output.bits(), std::int32_t(output.bytesPerLine()),
                             image.width, image.height, 1.0f);
    return output;
}

// True when preview shows exactly output's pixels of region.
bool sameAsOutput(const QImage& preview, const QImage& output, const QRect& region) {
    if (preview.size() != region.size()) return false;
    for (int y = 0; y < region.height(); ++y)
        if (std::memcmp(preview.constScanLine(y),
                        output.constScanLine(region.y() + y) + region.x() * 4,
                        std::size_t(region.width()) * 4) != 0)
            return false;
    return true;
}

}  // namespace

class TestKlImageData : public QObject {
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
    void viewImage_data();
    void viewImage();
    void previewOfRegion_data();
    void previewOfRegion();
    void previewEqualsOutput_data();
    void previewEqualsOutput();
    void newestRequestWins();
    void stoppedPreviewIsNeverShown();
    void runnerStopsAndReplaces();
    void fileCoefficientsPreviewEqualsOutput();
    void keptRestorationPreviewEqualsOutput();
    void thumbnail_data();
    void thumbnail();
    void history();
    void editsAreRecorded();
};

void TestKlImageData::extract_data() {
    QTest::addColumn<int>("pixelType");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("dec");
    QTest::addColumn<bool>("ok");
    QTest::newRow("whole, every pixel") << int(PixRGB8) << QRect(0, 0, 20, 12) << 1 << true;
    QTest::newRow("inner, every 2nd") << int(PixRGB8) << QRect(3, 2, 10, 8) << 2 << true;
    QTest::newRow("every 3rd, not divisible") << int(PixRGB8) << QRect(1, 1, 19, 11) << 3 << true;
    QTest::newRow("16 bits, every 2nd") << int(PixRGB16) << QRect(2, 1, 15, 9) << 2 << true;
    QTest::newRow("right edge beyond the image") << int(PixRGB8) << QRect(0, 0, 21, 12) << 1
                                                 << false;
    QTest::newRow("bottom edge beyond the image") << int(PixRGB8) << QRect(0, 0, 20, 13) << 1
                                                  << false;
    QTest::newRow("left of the image") << int(PixRGB8) << QRect(-1, 0, 5, 5) << 1 << false;
    QTest::newRow("no decimation") << int(PixRGB8) << QRect(0, 0, 5, 5) << 0 << false;
}

// Destination pixel (j, i) is host pixel (x1 + j*dec, y1 + i*dec), unchanged.
void TestKlImageData::extract() {
    QFETCH(int, pixelType);
    QFETCH(QRect, rect);
    QFETCH(int, dec);
    QFETCH(bool, ok);
    kltest::TestImage image(20, 12, pixelType);
    MyImageData doc(image.engine());
    doc.setImage(image.width, image.height, image.display.bits(), image.display.bytesPerLine(),
                 image.host.data(), image.rowBytes, pixelType);
    const int bpp = pixelType == PixRGB16 ? 6 : 3;
    const qint64 stride = 128;
    std::vector<uchar> dst(size_t(stride * 13), 0xaa);
    QCOMPARE(doc.getInRectData(rect, dec, dst.data(), stride), ok);
    if (!ok) return;
    const int count = rect.width() / dec;
    const int rows = rect.height() / dec;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < count; ++j)
            QCOMPARE(std::memcmp(dst.data() + i * stride + j * bpp,
                                 image.host.data() + (rect.top() + i * dec) * image.rowBytes +
                                     (rect.left() + j * dec) * bpp,
                                 bpp),
                     0);
    QCOMPARE(int(dst[size_t(count * bpp)]), 0xaa);  // nothing beyond a row's pixels
}

void TestKlImageData::viewImage_data() {
    QTest::addColumn<int>("viewMode");
    QTest::addColumn<bool>("withPreview");
    QTest::newRow("preview shown") << 1 << true;
    QTest::newRow("source shown") << 0 << true;
    QTest::newRow("no preview yet") << 1 << false;
}

// The view image changes only inside the rectangle; the preview covers its
// top-left part up to the preview's own size.
void TestKlImageData::viewImage() {
    QFETCH(int, viewMode);
    QFETCH(bool, withPreview);
    kltest::TestImage image(20, 12);
    image.display.fill(QColor(200, 0, 0));
    MyImageData doc(image.engine());
    doc.setImage(image.width, image.height, image.display.bits(), image.display.bytesPerLine(),
                 image.host.data(), image.rowBytes, PixRGB8);
    if (viewMode == 0) doc.modeChange(QRect(), 0);
    image.display.fill(QColor(0, 0, 200));  // the source from now on
    QImage preview(4, 3, QImage::Format_ARGB32);
    preview.fill(QColor(0, 200, 0));
    const QRect rect(5, 4, 6, 5);
    QVERIFY(doc.makeViewImage(rect, withPreview ? &preview : nullptr, false));

    const QImage& view = *doc.viewImage();
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            QColor expected(200, 0, 0);
            if (rect.contains(x, y)) {
                const bool inPreview = x < rect.left() + 4 && y < rect.top() + 3;
                expected = viewMode == 1 && withPreview && inPreview ? QColor(0, 200, 0)
                                                                     : QColor(0, 0, 200);
            }
            QCOMPARE(view.pixelColor(x, y), expected);
        }
}

void TestKlImageData::previewOfRegion_data() {
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("dec");
    QTest::addColumn<QSize>("previewSize");
    QTest::newRow("whole image") << QRect(0, 0, 40, 30) << 1 << QSize(40, 30);
    QTest::newRow("part, every 3rd pixel") << QRect(5, 4, 31, 20) << 3 << QSize(31, 20);
    QTest::newRow("region beyond the image is cut") << QRect(30, 20, 40, 40) << 2 << QSize(10, 10);
}

// A preview covers the region at full size, whatever the decimation.
void TestKlImageData::previewOfRegion() {
    QFETCH(QRect, region);
    QFETCH(int, dec);
    QFETCH(QSize, previewSize);
    kltest::TestImage image(40, 30);
    auto doc = documentOver(image);
    QSignalSpy updates(doc.get(), &MyImageData::updateView);
    doc->setInRectDec(region, dec);
    doc->doProc();
    QVERIFY(doc->isBusy());
    doc->waitForPreview();
    QVERIFY(doc->procImage());
    QCOMPARE(doc->procImage()->size(), previewSize);
    QCOMPARE(updates.count(), 1);
    QVERIFY(!doc->isBusy());
    QVERIFY(!doc->previewStale());
}

void TestKlImageData::previewEqualsOutput_data() {
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("dec");
    QTest::newRow("100 %, inside one tile") << QRect(20, 30, 100, 80) << 1;
    QTest::newRow("100 %, across tile overlaps") << QRect(200, 190, 300, 150) << 1;
    QTest::newRow("100 %, at the right and bottom edges") << QRect(580, 420, 120, 80) << 1;
    QTest::newRow("50 %, panned") << QRect(150, 100, 500, 380) << 2;
    QTest::newRow("whole image at 25 %") << QRect(0, 0, 700, 500) << 4;
}

// What a preview shows of a region is what OK writes there: the same pixels
// through the same display conversion, whatever the zoom and pan.
void TestKlImageData::previewEqualsOutput() {
    QFETCH(QRect, region);
    QFETCH(int, dec);
    kltest::TestImage image(700, 500);
    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.6;
    params.p[KL_MNS] = 0.3;
    params.p[KL_AER] = 1.5;
    params.p[KL_MAG] = 0.2;
    auto doc = documentOver(image, params);
    QSignalSpy marks(doc.get(), &MyImageData::processing);
    doc->setInRectDec(region, dec);
    doc->doProc();
    doc->waitForPreview();
    QVERIFY(doc->procImage());
    // The region was marked as being computed while it was, and cleared after.
    QCOMPARE(marks.count(), 2);
    const QRect shown = region.intersected(QRect(0, 0, image.width, image.height));
    QCOMPARE(marks.at(0).at(0).toRect(), shown);
    QVERIFY(marks.at(1).at(0).toRect().isEmpty());
    QVERIFY(sameAsOutput(*doc->procImage(), outputShown(image, *doc, params), shown));
}

// Requests in quick succession (a held key): each stops the one before;
// only the newest is shown, once, and it is that request's output.
void TestKlImageData::newestRequestWins() {
    kltest::TestImage image(900, 700);
    auto doc = documentOver(image);
    doc->setInRectDec(QRect(0, 0, 900, 700), 1);
    QSignalSpy updates(doc.get(), &MyImageData::updateView);
    QSignalSpy marks(doc.get(), &MyImageData::processing);
    for (int step = 1; step <= 5; ++step) doc->changeParam(KL_MRA, 0.1 * step);
    const piParam params = doc->params();
    doc->waitForPreview();
    QCOMPARE(updates.count(), 1);
    QVERIFY(!doc->isBusy());
    QVERIFY(marks.last().at(0).toRect().isEmpty());
    QVERIFY(sameAsOutput(*doc->procImage(), outputShown(image, *doc, params),
                         QRect(0, 0, 900, 700)));
}

// A preview stopped because the run ends (OK, Cancel) is never shown, and
// its mark goes.
void TestKlImageData::stoppedPreviewIsNeverShown() {
    kltest::TestImage image(900, 700);
    auto doc = documentOver(image);
    doc->setInRectDec(QRect(0, 0, 900, 700), 1);
    QSignalSpy updates(doc.get(), &MyImageData::updateView);
    QSignalSpy marks(doc.get(), &MyImageData::processing);
    doc->doProc();
    doc->stopPreview();
    QCoreApplication::processEvents();
    QCOMPARE(updates.count(), 0);
    QVERIFY(!doc->procImage());
    QVERIFY(!doc->isBusy());
    QVERIFY(marks.last().at(0).toRect().isEmpty());
}

// The runner itself: newer work stops the running one at its next progress
// check and takes its place; of waiting work only the newest runs; stopped
// work never reports as finished.
void TestKlImageData::runnerStopsAndReplaces() {
    KlPreviewRunner runner;
    QSignalSpy finished(&runner, &KlPreviewRunner::finished);
    std::atomic<bool> firstStarted{false};
    std::atomic<int> ran{0};
    auto spinning = [&](KlPreviewRunner::Control& c) {
        firstStarted = true;
        ++ran;
        while (!c.stopRequested()) std::this_thread::yield();
        return int(KL_ENH_STOPPED);
    };
    auto quick = [&ran](int result) {
        return [&ran, result](KlPreviewRunner::Control& c) {
            ++ran;
            c.progress(1, 2);
            return result;
        };
    };
    runner.submit(spinning);
    while (!firstStarted) std::this_thread::yield();
    runner.submit(quick(7));  // replaced before it starts, or stopped at once
    const quint64 last = runner.submit(quick(KL_ENH_DONE));
    runner.waitIdle();
    QVERIFY(runner.isIdle());
    QCoreApplication::sendPostedEvents(&runner, QEvent::MetaCall);
    QTRY_VERIFY(!finished.isEmpty());
    QCOMPARE(finished.last().at(0).toULongLong(), last);
    QCOMPARE(finished.last().at(1).toInt(), int(KL_ENH_DONE));
    for (const QList<QVariant>& f : finished) QVERIFY(f.at(0).toULongLong() != 1);
    QVERIFY(ran >= 2 && ran <= 3);

    // stop() with nothing running changes nothing; with work running, it ends it.
    runner.stop();
    firstStarted = false;
    runner.submit(spinning);
    while (!firstStarted) std::this_thread::yield();
    runner.stop();
    runner.waitIdle();
    QVERIFY(runner.isIdle());
}

// The high-fidelity method on a JPEG file the editor opened itself: the
// preview uses the file's coefficients as OK does (equal pixels), and they
// change the result against the estimate from the pixels alone.
void TestKlImageData::fileCoefficientsPreviewEqualsOutput() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q20.jpg"));
    kltest::TestImage made(300, 200);
    QVERIFY(made.display.save(path, "JPG", 20));
    QLibrary library;
    QVERIFY(klLoadLibrary(library, QStringLiteral("klImageIO")));
    const auto load = reinterpret_cast<decltype(&klImageLoad)>(library.resolve("klImageLoad"));
    const auto release = reinterpret_cast<decltype(&klImageFree)>(library.resolve("klImageFree"));
    QVERIFY(load && release);
    ImageFileRecord record{};
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE] = {};
    const QByteArray file = QFile::encodeName(path);
    QCOMPARE(load(file.constData(), &record, nullptr, error), 0);
    QCOMPARE(record.bitsPerChannel, 8);
    kltest::TestImage image(record.width, record.height);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.host.data() + y * image.rowBytes, record.pixels8 + std::size_t(y) * record.rowBytes,
                    std::size_t(image.width) * 3);
    klHostToDisplay(PixRGB8, image.host.data(), image.rowBytes, image.width, image.height,
                    image.display.bits(), image.display.bytesPerLine());

    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.8;
    QImage withFile, fromPixels;
    {
        auto doc = documentOver(image, params);
        doc->setMethod(KlMethod::Fidelity);
        const KlFileCoefficients coefficients(library, file.constData(), record, *doc);
        doc->setInRectDec(QRect(40, 30, 180, 120), 1);
        doc->doProc();
        doc->waitForPreview();
        QVERIFY(doc->procImage());
        withFile = outputShown(image, *doc, params);
        QVERIFY(sameAsOutput(*doc->procImage(), withFile, QRect(40, 30, 180, 120)));
    }
    auto doc = documentOver(image, params);
    doc->setMethod(KlMethod::Fidelity);
    fromPixels = outputShown(image, *doc, params);
    release(&record);
    QVERIFY(!withFile.isNull() && !fromPixels.isNull());
    QVERIFY(withFile != fromPixels);
}

// A later parameter's preview reuses the restoration the last preview
// kept, and still shows what OK writes; Reduce Artifacts and the method
// keep a new one, and the whole image's run frees it.
void TestKlImageData::keptRestorationPreviewEqualsOutput() {
    kltest::TestImage image(500, 400);
    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.6;
    auto doc = documentOver(image, params);
    const QRect whole(0, 0, 500, 400);
    doc->setInRectDec(whole, 4);
    const kl::KlRestorationCache* kept = doc->restorations();
    QVERIFY(kept);
    struct Step {
        int index;
        double value;
        bool reuses;
    };
    for (const Step s : {Step{KL_MRA, 0.6, false}, Step{KL_AST, 1.5, true}, Step{KL_MAG, 0.3, true},
                         Step{KL_MSP, 1.6, true}, Step{KL_MRA, 0.4, false}, Step{KL_ACB, 0.5, true}}) {
        const int reused = kept->reused();
        doc->changeParam(s.index, s.value);
        doc->waitForPreview();
        QCOMPARE(kept->reused() > reused, s.reuses);
        QVERIFY(sameAsOutput(*doc->procImage(), outputShown(image, *doc, doc->params()), whole));
    }
    const int keptBefore = kept->kept();
    doc->setMethod(KlMethod::Fidelity);
    doc->waitForPreview();
    QCOMPARE(kept->kept(), keptBefore + 1);
    QVERIFY(sameAsOutput(*doc->procImage(), outputShown(image, *doc, doc->params()), whole));
    QVERIFY(kept->bytes() > 0);
    QCOMPARE(doc->processWholeImage(), 1);
    QCOMPARE(kept->bytes(), qint64(0));
}

void TestKlImageData::thumbnail_data() {
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QPoint>("origin");  // image pixel at the thumbnail's (0, 0)
    QTest::newRow("central crop") << QSize(40, 30) << QSize(10, 6) << QPoint(15, 12);
    QTest::newRow("image smaller than asked") << QSize(8, 6) << QSize(12, 10) << QPoint(0, 0);
}

void TestKlImageData::thumbnail() {
    QFETCH(QSize, imageSize);
    QFETCH(QSize, asked);
    QFETCH(QPoint, origin);
    kltest::TestImage image(imageSize.width(), imageSize.height());
    MyImageData doc(image.engine());
    doc.setImage(image.width, image.height, image.display.bits(), image.display.bytesPerLine(),
                 image.host.data(), image.rowBytes, PixRGB8);
    int dec = 1;
    std::unique_ptr<QImage> thumb(doc.thumbnailSource(asked.width(), asked.height(), 1, dec));
    QCOMPARE(thumb->size(), asked);
    for (int y = 0; y < asked.height(); ++y)
        for (int x = 0; x < asked.width(); ++x) {
            const int ix = origin.x() + x, iy = origin.y() + y;
            const QColor expected = ix < image.width && iy < image.height
                                        ? image.display.pixelColor(ix, iy)
                                        : QColor(Qt::black);
            QCOMPARE(thumb->pixelColor(x, y), expected);
        }
}

void TestKlImageData::history() {
    auto state = [](double v) {
        piParam p = klDefaultParams();
        p.p[KL_MRA] = v;
        return p;
    };
    KlHistory h(3);
    h.push(state(0.0));
    QCOMPARE(h.status(), 0);
    QVERIFY(!h.undo());  // the state at start stays
    h.push(state(0.1));
    h.push(state(0.2));
    h.push(state(0.3));  // beyond the limit: not recorded
    QCOMPARE(h.current()->p[KL_MRA], 0.2);
    QVERIFY(h.undo());
    QCOMPARE(h.current()->p[KL_MRA], 0.1);
    QCOMPARE(h.status(), 3);
    h.push(state(0.5));  // a new change forgets what was undone
    QCOMPARE(h.status(), 1);
    QVERIFY(!h.redo());
}

// The document's parameters: a block from outside is made sane and is no
// history entry; the user's edits are, a burst of steps of one parameter
// as one entry that undo steps back over whole.
void TestKlImageData::editsAreRecorded() {
    kltest::TestImage image(16, 16);
    piParam start = klDefaultParams();
    start.p[KL_MSP] = 3.0;
    auto doc = documentOver(image, start);
    QSignalSpy changes(doc.get(), &MyImageData::paramsChanged);
    QCOMPARE(doc->historyStatus(), 0);

    piParam outside = start;
    outside.p[KL_AST] = 5.0;
    outside.p[KL_MRA] = std::numeric_limits<double>::quiet_NaN();
    doc->setParams(outside);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(doc->params().p[KL_AST], 1.0);
    QCOMPARE(doc->params().p[KL_MRA], 0.0);
    QCOMPARE(doc->params().p[KL_MSP], 3.0);
    QCOMPARE(doc->historyStatus(), 0);

    doc->changeParam(KL_MRA, 0.1);
    doc->changeParam(KL_MRA, 0.2);
    doc->changeParam(KL_MRA, 0.3);
    QCOMPARE(doc->params().p[KL_MRA], 0.3);
    doc->resetAll();
    QCOMPARE(doc->params().p[KL_MSP], 1.0);
    doc->undo();
    QCOMPARE(doc->params().p[KL_MRA], 0.3);
    QCOMPARE(doc->params().p[KL_MSP], 3.0);
    doc->undo();
    QCOMPARE(doc->params().p[KL_MRA], 0.0);
    QCOMPARE(doc->historyStatus(), 2);
    doc->redo();
    QCOMPARE(doc->params().p[KL_MRA], 0.3);
    QCOMPARE(changes.count(), 8);
}

KL_REGISTER_TEST(TestKlImageData)
#include "klimagedata_test.moc"
