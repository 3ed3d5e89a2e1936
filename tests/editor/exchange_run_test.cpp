// The editor program against an exchange made here as the plug-in makes
// it: the outcome in the parameter segment, the pixels in the pixel
// segment, the exit code and the report, for a good run and every failure.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "editor_fixtures.h"
#include "klimosvel40.h"
#include "klexchangesides.h"
#include "klipc.h"
#include "klipcparams.h"

using namespace kl;

namespace {

// The three segments as the plug-in fills them before it starts the editor.
struct Exchange {
    // The plug-in side of the shared segments. The empty name argument is passed to it unchanged.
    PluginSideExchange x{""};
    std::vector<uchar> source;  // the pixel segment as written

    // The row stride treats depth 3 like depth 1, so the unsupported-depth case still gets a valid
    // 8-bit pixel segment to reject.
    Exchange(const kltest::TestImage& image, int depth, int showUI, const piParam& values) {
        const qint64 rowBytes = klIpcRowBytes(image.width, depth == 3 ? 1 : depth);
        KlIpcGeometry g;
        g.width = image.width;
        g.height = image.height;
        g.rowBytes = std::int32_t(rowBytes);
        g.depth = depth;
        // The segment holds the rows plus kRgbTailBytes after them; source and pixelsKept cover
        // that whole size.
        g.rgbCount = std::uint64_t(rowBytes * image.height + kRgbTailBytes);
        x.create(g, values.p, std::uint8_t(showUI));
        for (int y = 0; y < image.height; ++y)
            std::memcpy(x.rows() + y * rowBytes, image.host.data() + y * image.rowBytes,
                        size_t(image.width) * (image.pixelType == PixRGB16 ? 6 : 3));
        x.finishRows();
        // The snapshot is taken after finishRows, so it holds the segment exactly as the editor
        // will first see it, tail included.
        source.assign(x.rows(), x.rows() + g.rgbCount);
        // A profile is handed over; without the window it only has to be accepted.
        static const char profile[] = "not parsed without a window";
        // sizeof includes the terminating zero; the capacity adds kIccSlack on top of that size.
        x.addProfile(profile, sizeof profile, sizeof profile + kIccSlack);
    }

    KlIpcParams result() const { return x.record(); }
    bool pixelsKept() const { return std::memcmp(x.rows(), source.data(), source.size()) == 0; }
};

struct Run {
    int exitCode = -1;
    QString errors;
};

// Each run gets its own empty config folder and the offscreen platform. A timeout kills the editor
// and leaves exitCode at -1 with no error text, as an abnormal exit does.
Run runEditor(const QString& program, const QString& fakeMode = {}) {
    QTemporaryDir config;
    QProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    if (!fakeMode.isEmpty()) env.insert("KL_FAKE_ENGINE", fakeMode);
    editor.setProcessEnvironment(env);
    editor.start(program, {});
    Run run;
    if (!editor.waitForFinished(120000)) {
        editor.kill();
        editor.waitForFinished();
        return run;
    }
    run.exitCode = editor.exitStatus() == QProcess::NormalExit ? editor.exitCode() : -1;
    run.errors = QString::fromLocal8Bit(editor.readAllStandardError());
    return run;
}

// A copy of the editor alone in a folder, with the given engine beside it.
QString editorWith(const QTemporaryDir& dir, const QString& engine) {
    const QString program = dir.filePath("klmosvel4_x64");
    QFile::copy(KL_EDITOR, program);
    // The owner gets read, write and execute rights so the copy can be started.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An empty engine leaves the program alone in the folder; this is the "none" case.
    if (!engine.isEmpty()) QFile::copy(engine, dir.filePath("libklimosvel40.so"));
    return program;
}

piParam testParams() {
    piParam p = klDefaultParams();
    p.p[KL_MRA] = 0.7;
    p.p[KL_MSP] = 1.5;
    p.p[KL_MNS] = 0.3;
    p.p[KL_ACB] = 0.2;
    p.p[KL_AST] = 1.2;
    return p;
}

}  // namespace

class TestExchangeRun : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with outcome by name and runs outcome once for each row added here.
    void outcome_data();
    void outcome();
    void noExchange();
};

void TestExchangeRun::outcome_data() {
    QTest::addColumn<QString>("engine");  // real, none, partial, or a fake mode
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("showUI");
    QTest::addColumn<QString>("fault");  // guard, lock, or none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("report");

    // Columns in order: engine, depth, showUI, fault, exit code, OutStatus, message, report.
    QTest::newRow("OK without window, 8 bits") << "real" << 1 << 0 << "" << 0 << 0 << "" << "";
    QTest::newRow("OK without window, 16 bits") << "real" << 2 << 0 << "" << 0 << 0 << "" << "";
    QTest::newRow("bad depth") << "real" << 3 << 0 << "" << 255 << 2 << "Unsupported image type"
                               << "Unsupported image type - Error Code: 2006: 3";
    QTest::newRow("damaged guard band") << "real" << 1 << 0 << "guard" << 255 << 2
                                        << "IPC memory verify fail"
                                        << "IPC Memory Verify Failed - Error Code: 2005";
    QTest::newRow("guard band damaged by processing")
        << "overrun" << 1 << 0 << "" << 255 << 2 << "IPC memory verify fail after processing"
        << "IPC Memory Verify Failed after processing - Error Code: 2005";
    QTest::newRow("no engine") << "none" << 1 << 0 << "" << 254 << 255 << ""
                               << "Proc Engine Not Found - Error Code: 2000: cannot load image "
                                  "processing engine";
    QTest::newRow("engine without a function")
        << "partial" << 1 << 0 << "" << 254 << 255 << ""
        << "Proc Engine Not Found - Error Code: 2000: Failed to get klRGB2YCbCrAutoLevel "
           "function!";
    QTest::newRow("engine fails on OK") << "fail" << 1 << 0 << "" << 255 << 2
                                        << "unknown error from GUI" << "";
    QTest::newRow("window without a display") << "real" << 1 << 1 << "" << 255 << 2
                                              << "no display for the editor window"
                                              << "No Display - Error Code: 2008";
    QTest::newRow("lock held by a dead peer") << "real" << 1 << 0 << "lock" << 255 << 2
                                              << "unknown throw from GUI"
                                              << "Unknown Exception from GUI - Error Code: 2007";
}

void TestExchangeRun::outcome() {
    QFETCH(QString, engine);
    QFETCH(int, depth);
    QFETCH(int, showUI);
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, report);

    kltest::TestImage image(48, 40, depth == 2 ? PixRGB16 : PixRGB8);
    const piParam values = testParams();
    Exchange exchange(image, depth, showUI, values);
    // Writes one byte just past the rows, into the guard band, before the editor starts.
    if (fault == "guard") exchange.x.rows()[exchange.x.rowsCount()] = 7;
    // Held by this process, the lock is as good as held by one that died.
    std::unique_ptr<CKLIPCSharedMem<KlIpcParams>> holder;
    if (fault == "lock") {
        // The parameter segment is opened and locked by this process before the editor runs, so
        // the editor finds the lock already held.
        holder = std::make_unique<CKLIPCSharedMem<KlIpcParams>>(kParamSegmentName, 0);
        QCOMPARE(holder->lock(), 0);
    }

    QTemporaryDir dir;
    QString program = KL_EDITOR;
    QString fakeMode;
    // "none" and "partial" run a copy of the editor with no engine or a partial one beside it. Any
    // other engine name except "real" is a mode of the full fake engine, passed on through
    // KL_FAKE_ENGINE.
    if (engine == "none")
        program = editorWith(dir, {});
    else if (engine == "partial")
        program = editorWith(dir, KL_FAKE_ENGINE_PARTIAL);
    else if (engine != "real") {
        program = editorWith(dir, KL_FAKE_ENGINE_FULL);
        fakeMode = engine;
    }
    const Run run = runEditor(program, fakeMode);

    QCOMPARE(run.exitCode, exitCode);
    const KlIpcParams p = exchange.result();
    QCOMPARE(int(p.OutStatus), status);
    QCOMPARE(QString::fromLatin1(p.message), message);
    // An empty report means the run must print no error code at all, not just some unspecified
    // text.
    if (report.isEmpty())
        QVERIFY2(!run.errors.contains("Error Code"), qPrintable(run.errors));
    else
        QVERIFY2(run.errors.contains(report), qPrintable(run.errors));
    // The fake engine wrote over the pixels, so they are not checked.
    if (engine == "overrun") return;
    // On any failure the pixels and the parameters must come back exactly as they were sent.
    if (status != KL_OUT_OK) {
        QVERIFY(exchange.pixelsKept());
        QCOMPARE(std::memcmp(p.params, values.p, sizeof values.p), 0);
        return;
    }

    // The parameters applied come back; the pixels are the engine's result
    // for them, in the host layout, straight from the engine.
    QCOMPARE(std::memcmp(p.params, values.p, sizeof values.p), 0);
    const qint64 rowBytes = p.rowBytes;
    std::vector<uchar> expected(exchange.source);
    // The expected result comes from running the engine in this process on the snapshot, using the
    // stride the editor reported and the same parameters. The editor's rows must then match it
    // byte for byte.
    ImageJob job{image.pixelType, exchange.source.data(), std::int32_t(rowBytes),
                 expected.data(), std::int32_t(rowBytes), image.width, image.height, 1,
                 nullptr, nullptr, nullptr, nullptr};
    const KlEngineArgs a = klEngineArgs(values);
    QCOMPARE(klEnhJpegRGB(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen,
                          a.sharpRadius, a.edgeGain, a.colorGuide, a.chromaNoiseA, a.chromaNoiseB,
                          a.chromaShape, a.edgeRadius, a.edgeThreshold, a.saturation, a.grain),
             1);
    const size_t pixelBytes = size_t(image.width) * (depth == 2 ? 6 : 3);
    int changedRows = 0;
    for (int y = 0; y < image.height; ++y) {
        const uchar* got = exchange.x.rows() + y * rowBytes;
        // Only pixel bytes are compared, and each mismatch names its row.
        QVERIFY2(std::memcmp(got, expected.data() + y * rowBytes, pixelBytes) == 0,
                 qPrintable(QString("row %1").arg(y)));
        changedRows += std::memcmp(got, exchange.source.data() + y * rowBytes, pixelBytes) != 0;
    }
    // At least one row must differ from the source, so a run that returns the input unchanged
    // cannot pass.
    QVERIFY(changedRows > 0);
    QVERIFY(exchange.x.pixelsIntact());
}

// Started by hand, without a plug-in: a report and -1, nothing else.
void TestExchangeRun::noExchange() {
    // Without the plug-in's segments the editor is expected to exit with 255 and print error code
    // 2007.
    const Run run = runEditor(KL_EDITOR);
    QCOMPARE(run.exitCode, 255);
    QVERIFY2(run.errors.contains("Error Code: 2007"), qPrintable(run.errors));
}

// Builds a test program without a GUI application object; the editor itself runs in a separate
// process with its own platform setting.
QTEST_GUILESS_MAIN(TestExchangeRun)
#include "exchange_run_test.moc"
