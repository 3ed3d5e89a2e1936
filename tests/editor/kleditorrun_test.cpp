// Image-file mode, run in this process with the user's choice made by the
// test: the file is replaced by the engine's result on OK, left alone on
// Cancel, and every failure ends with its report and -1.
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "app/kleditorrun.h"
#include "document/klfilecoefficients.h"
#include "document/klhistory.h"
#include "document/klimproc.h"
#include "document/myimagedata.h"
#include "klenvironment.h"
#include "klmemtrace.h"

using namespace kl;

namespace {

// Presses OK or Cancel at once instead of waiting for the user.
class ChoosingRun : public KlEditorRun {
public:
    ChoosingRun(KlImProc& engine, bool ok) : KlEditorRun(engine), m_ok(ok) {}

protected:
    // Stands in for the user: if doPreProcessing(false) fails it returns without pressing either
    // button. Otherwise m_ok chooses OK, which should write the result over the file, or Cancel.
    void showAndRun(MyMainWindow& window) override {
        if (!window.doPreProcessing(false)) return;
        if (m_ok)
            window.okClicked();
        else
            window.cancelClicked();
    }

private:
    bool m_ok;
};

// Shows the window as a run does, notes what it starts with, and cancels.
class LookingRun : public KlEditorRun {
public:
    explicit LookingRun(KlImProc& engine) : KlEditorRun(engine) {}

    // Filled by showAndRun just before it cancels and read after runFile returns. automatic stays
    // -1 if showAndRun returned early.
    piParam params{};
    double automatic = -1;  // Reduce Artifacts of the automatic values
    int entries = 0;
    QString firstEntry;

protected:
    // Uses the same size as the window tests. doPreProcessing(true) is the first look that may
    // apply the automatic values, and waitForPreview lets that settle before anything is read.
    void showAndRun(MyMainWindow& window) override {
        window.resize(1100, 760);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || !window.doPreProcessing(true)) return;
        window.document()->waitForPreview();
        params = window.document()->params();
        automatic = window.document()->autoChoice().params[KL_MRA];
        entries = window.document()->history()->count();
        firstEntry = window.document()->history()->name(0);
        window.cancelClicked();
    }
};

// Gives an empty array when the file cannot be opened, so for "missing.png" the before and after
// contents compare as two empty arrays.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestKlEditorRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void fileMode_data();
    void fileMode();
    void firstLookOfAFile_data();
    void firstLookOfAFile();
    void hostJpegFile();

private:
    // One engine binding is shared by every test. KlImProc's constructor throws a C string on
    // failure, which initTestCase turns into QFAIL.
    std::unique_ptr<KlImProc> m_binding;
    // A fresh trace for each test: init makes it current so the run's reports land in it, and
    // cleanup destroys it.
    std::unique_ptr<KlMemTrace> m_trace;
};

void TestKlEditorRun::initTestCase() {
    try {
        m_binding = std::make_unique<KlImProc>();
    } catch (const char* text) {
        QFAIL(text);
    }
}

void TestKlEditorRun::cleanupTestCase() { m_binding.reset(); }

void TestKlEditorRun::init() {
    m_trace = std::make_unique<KlMemTrace>();
    KlMemTrace::setCurrent(m_trace.get());
}

void TestKlEditorRun::cleanup() { m_trace.reset(); }

// "photo.dat" still receives PNG data, yet the run must fail to save it with code 2004.
// "missing.png" is never written, so loading fails with 2003. Both end with -1 and leave the path
// as it was.
void TestKlEditorRun::fileMode_data() {
    QTest::addColumn<QString>("name");    // the file the editor is given
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("ok");         // the user's choice
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("report");  // in the trace; empty: none
    QTest::addColumn<bool>("replaced");
    QTest::newRow("OK replaces the file") << "photo.png" << true << true << 0 << "" << true;
    QTest::newRow("Cancel keeps it") << "photo.png" << true << false << 0 << "" << false;
    QTest::newRow("a file that cannot be saved")
        << "photo.dat" << true << true << -1 << "Error - Cannot Save Image - Error Code: 2004"
        << false;
    QTest::newRow("a file that cannot be loaded")
        << "missing.png" << false << true << -1 << "Error - Cannot Load Image - Error Code: 2003"
        << false;
}

void TestKlEditorRun::fileMode() {
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(bool, ok);
    QFETCH(int, exitCode);
    QFETCH(QString, report);
    QFETCH(bool, replaced);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    kltest::TestImage image(40, 24);
    // Copies the host's packed rows, 3 bytes per pixel and rowBytes apart, into a QImage. The
    // saved PNG then holds exactly the pixels fed to the engine below.
    QImage source(image.width, image.height, QImage::Format_RGB32);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uchar* p = image.host.data() + y * image.rowBytes + x * 3;
            source.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    if (exists) QVERIFY(source.save(path, "PNG"));
    const QByteArray before = readAll(path);

    ChoosingRun run(*m_binding, ok);
    QCOMPARE(run.runFile(path, nullptr), exitCode);

    const QByteArray trace = m_trace->contents();
    // An empty report means no line of the trace may contain "Error - ".
    if (report.isEmpty())
        QVERIFY2(!trace.contains("Error - "), trace.constData());
    else
        QVERIFY2(trace.contains(report.toUtf8()), trace.constData());
    if (!replaced) {
        QCOMPARE(readAll(path), before);
        return;
    }

    // The file holds what the engine makes of the image with the defaults.
    std::vector<uchar> expected(image.host.size());
    // Builds the job the run should make: 8-bit RGB in and out with the host's stride, writing
    // into expected. The trailing pointers are null.
    ImageJob job{PixRGB8, image.host.data(), int(image.rowBytes), expected.data(),
                 int(image.rowBytes), image.width, image.height, 1, nullptr, nullptr, nullptr,
                 nullptr};
    const KlEngineArgs a = klEngineArgs(klDefaultParams());
    // The engine must answer 1. expected then holds its output for the default parameters, which
    // the file written on OK has to match.
    QCOMPARE(m_binding->entries().enhance(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape,
                                a.sharpen, a.sharpRadius, a.edgeGain, a.colorGuide, a.chromaNoiseA,
                                a.chromaNoiseB, a.chromaShape, a.edgeRadius, a.edgeThreshold,
                                a.saturation, a.grain),
             1);
    const QImage result(path);
    QCOMPARE(result.size(), source.size());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uchar* e = expected.data() + y * image.rowBytes + x * 3;
            // Compares only the RGB bits of each pixel and masks off alpha on both sides.
            QCOMPARE(result.pixel(x, y) & 0xffffff, qRgb(e[0], e[1], e[2]) & 0xffffff);
        }
}

void TestKlEditorRun::firstLookOfAFile_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("entry");
    QTest::newRow("a quality-20 JPEG opens cleaned") << "JPG" << "Auto";
    QTest::newRow("a PNG without JPEG blocks opens as it is") << "PNG" << "";
}

// A file keeps no values of its own: a JPEG starts from its automatic
// values, estimated from the file's tables, as the one history entry.
void TestKlEditorRun::firstLookOfAFile() {
    QFETCH(QString, format);
    QFETCH(QString, entry);
    QTemporaryDir dir;
    const QString path = dir.filePath("photo." + format.toLower());
    kltest::TestImage image(320, 240);
    // A smooth PNG has no 8x8 block edges. The 20 passed to save sets JPEG quality for the JPG
    // row.
    if (format == "PNG") image.makeSmooth();
    QVERIFY(image.display.save(path, format.toLatin1().constData(), 20));
    const QByteArray before = readAll(path);
    LookingRun run(*m_binding);
    QCOMPARE(run.runFile(path, nullptr), 0);
    // With no entry, Reduce Artifacts stays at the default 0. For "Auto" it must equal the
    // automatic value, which must be at least 0.5.
    QCOMPARE(run.params.p[KL_MRA], entry.isEmpty() ? 0.0 : run.automatic);
    if (!entry.isEmpty()) QVERIFY2(run.automatic >= 0.5, qPrintable(QString::number(run.automatic)));
    QCOMPARE(run.entries, 1);
    QCOMPARE(run.firstEntry, entry);
    // The run cancelled, so the file must be byte for byte what was saved.
    QCOMPARE(readAll(path), before);
}

// The JPEG file a host names: its coefficients are used only when its
// pixels are the host's.
void TestKlEditorRun::hostJpegFile() {
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("photo.jpg"), png = dir.filePath("photo.png");
    kltest::TestImage image(48, 32);
    QImage source(image.width, image.height, QImage::Format_RGB888);
    // Copies only width*3 bytes per row, since the host's rowBytes and the QImage stride need not
    // match.
    for (int y = 0; y < image.height; ++y) std::memcpy(source.scanLine(y), image.host.data() + y * image.rowBytes, image.width * 3);
    QVERIFY(source.save(jpeg, "JPG", 40));
    QVERIFY(source.save(png, "PNG"));
    // The decoded JPEG pixels play the host's pixels. fromEnvironment accepts the named file only
    // if its decode matches them.
    QImage decoded = QImage(jpeg).convertToFormat(QImage::Format_RGB888);
    QCOMPARE(decoded.size(), source.size());
    auto named = [&](const QString& path) {
        qputenv(kl::kJpegFileVariable, QFile::encodeName(path));
        return KlHostJpegFile::fromEnvironment(PixRGB8, decoded.constBits(), decoded.bytesPerLine(),
                                               decoded.width(), decoded.height());
    };
    const auto file = named(jpeg);
    QVERIFY(file && file->coefficients());
    QCOMPARE(file->coefficients()->width, image.width);
    QCOMPARE(file->coefficients()->components, 3);
    QVERIFY(!named(png));                    // no JPEG
    QVERIFY(!named(dir.filePath("none.jpg")));  // no file
    // Flipping one bit of one byte is enough for the named JPEG to be refused.
    decoded.scanLine(5)[7] ^= 0x40;          // pixels the host changed
    QVERIFY(!named(jpeg));
    // With the variable unset there is no file to check, so nothing comes back.
    qunsetenv(kl::kJpegFileVariable);
    QVERIFY(!KlHostJpegFile::fromEnvironment(PixRGB8, decoded.constBits(), decoded.bytesPerLine(), decoded.width(),
                                             decoded.height()));
}

KL_REGISTER_TEST(TestKlEditorRun)
#include "kleditorrun_test.moc"
