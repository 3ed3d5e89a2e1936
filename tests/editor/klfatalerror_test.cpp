// The fatal-error report: its texts, its buttons, the knowledge-base
// address and the trace dump.
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "editor_tests.h"
#include "document/klfatalerror.h"
#include "klmemtrace.h"

class TestKlFatalError : public QObject {
    Q_OBJECT

private slots:
    // Clears the settings after each test, so a WEB_BASE stored by one knowledgeBase row cannot
    // reach a later row that expects the default base.
    void cleanup() { QSettings().clear(); }
    void mainText_data();
    void mainText();
    void knowledgeBase_data();
    void knowledgeBase();
    void box();
    void reportIsTraced();
    void dump();
};

void TestKlFatalError::mainText_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The main text is the title, then " - Error Code: ", then the code, so 2006 with this title
    // gives the expected text.
    QTest::newRow("with a title") << 2006 << "Unsupported image type"
                                  << "Unsupported image type - Error Code: 2006";
    // An empty title drops the title and its " - " separator, leaving only "Error Code: 1005".
    QTest::newRow("without a title") << 1005 << "" << "Error Code: 1005";
}

void TestKlFatalError::mainText() {
    QFETCH(int, code);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QCOMPARE(klFatalMainText(code, title), text);
}

void TestKlFatalError::knowledgeBase_data() {
    QTest::addColumn<QVariant>("webBase");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    // With no WEB_BASE stored, the default base is used, and the text goes percent-encoded into
    // the q item (space as %20, colon as %3A), followed by sb=Go.
    QTest::newRow("default base")
        << QVariant() << "Proc Engine Error - Error Code: 998"
        << "https://www.korvanelabs.example/support/kb/index.php"
           "?View=search&s=1&q=Proc%20Engine%20Error%20-%20Error%20Code%3A%20998&sb=Go";
    // The base's own path "/kl/" is kept, and "support/kb/index.php" is added beneath it.
    QTest::newRow("local base with a path")
        << QVariant("http://127.0.0.1:8080/kl/") << "Error Code: 1005"
        << "http://127.0.0.1:8080/kl/support/kb/index.php"
           "?View=search&s=1&q=Error%20Code%3A%201005&sb=Go";
    // The &, = and # in the text are encoded as %26, %3D and %23, so the text stays inside q and
    // cannot add a second sb item or a fragment.
    QTest::newRow("text cannot add query items")
        << QVariant() << "x&sb=No#frag"
        << "https://www.korvanelabs.example/support/kb/index.php"
           "?View=search&s=1&q=x%26sb%3DNo%23frag&sb=Go";
    // A base whose scheme is not a web scheme is passed over, and the default base is used.
    QTest::newRow("a base that is no web address")
        << QVariant("file:///etc/passwd") << "Error Code: 1"
        << "https://www.korvanelabs.example/support/kb/index.php"
           "?View=search&s=1&q=Error%20Code%3A%201&sb=Go";
}

void TestKlFatalError::knowledgeBase() {
    QFETCH(QVariant, webBase);
    QFETCH(QString, text);
    QFETCH(QString, url);
    // An invalid QVariant marks a default-base row, so nothing is stored for it.
    if (webBase.isValid()) QSettings().setValue("WEB_BASE", webBase);
    // FullyEncoded makes the comparison cover every percent-escape exactly.
    QCOMPARE(klKnowledgeBaseUrl(text).toString(QUrl::FullyEncoded), url);
}

void TestKlFatalError::box() {
    std::unique_ptr<QMessageBox> box(
        klFatalErrorBox(klFatalMainText(2005, "IPC Memory Verify Failed"), "detail text"));
    QCOMPARE(box->text(), QString("IPC Memory Verify Failed - Error Code: 2005"));
    QVERIFY(box->informativeText().startsWith("detail text<p>The plug-in has encounterred an "
                                              "error, and it will terminate. \n<p>"));
    // The three buttons are Dump Trace, Cancel and Search Knowledge Base.
    QCOMPARE(box->buttons().size(), 3);
    QCOMPARE(box->defaultButton()->text(), QString("Dump Trace"));
    QVERIFY(box->button(QMessageBox::Cancel));
    bool search = false;
    for (QAbstractButton* b : box->buttons())
        search |= b->text() == "Search Knowledge Base";
    QVERIFY(search);
}

void TestKlFatalError::reportIsTraced() {
    kl::KlMemTrace trace;
    // Makes trace the current trace, which reportFatalError writes into.
    kl::KlMemTrace::setCurrent(&trace);
    reportFatalError(2006, "Unsupported image type", "3");
    // The traced line puts "Error - " before the main text and ends with a newline.
    QVERIFY(trace.contents().contains("Error - Unsupported image type - Error Code: 2006\n"));
}

void TestKlFatalError::dump() {
    QTemporaryDir dir;
    kl::KlMemTrace trace;
    kl::KlMemTrace::setCurrent(&trace);
    kl::klqTrace("KQ-step", "one");
    // An empty path stands for a cancelled file choice, so klDumpTrace returns false and the trace
    // stays open.
    QVERIFY(!klDumpTrace(QString()));  // a cancelled choice writes nothing
    QVERIFY(trace.isOpen());
    // A path in a folder that does not exist fails, and klDumpTrace returns false.
    QVERIFY(!klDumpTrace(dir.filePath("missing/kltrace.txt")));
    const QString path = dir.filePath("kltrace.txt");
    // A successful dump writes each entry as tag, " - ", text and a newline, then closes the
    // trace.
    QVERIFY(klDumpTrace(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("KQ-step - one\n"));
    QVERIFY(!trace.isOpen());
}

KL_REGISTER_TEST(TestKlFatalError)
#include "klfatalerror_test.moc"
