// The menu's web links and the user's guide: which address each opens,
// and the box when the desktop cannot open it. The desktop is replaced by
// URL handlers, so nothing leaves the test.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "box_answerer.h"
#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "klregistry.h"
#include "app/klweblinks.h"

using kl::CRegEntry;
using kl::KlRegRoot;

// Test object that also serves as the URL handler: init routes http, https and file URLs to
// open(), so every address the code under test hands to the desktop is recorded in m_opened
// instead of being launched.
class TestKlWebLinks : public QObject {
    Q_OBJECT

public slots:
    // Named by string in setUrlHandler, so it must stay a public slot with this name and a QUrl
    // argument; each call appends, keeping order and duplicates.
    void open(const QUrl& url) { m_opened << url; }

private slots:
    void init();
    void cleanup();
    void pageBelowWebBase_data();
    void pageBelowWebBase();
    void menuLinks_data();
    void menuLinks();
    void failureSaysSo();
    void usersGuide_data();
    void usersGuide();

private:
    // Returns the first menu action whose text matches exactly, dots and spaces included, or
    // nullptr when none does; callers trigger the result directly.
    QAction* action(MyMainWindow& window, const QString& text) {
        for (QAction* a : window.menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    // Cleared in init, so each test function and data row sees only its own opens.
    QList<QUrl> m_opened;
    // KL_REGISTRY_ROOT as it was before init; it is null when the variable was unset, which lets
    // cleanup tell unset from empty.
    QByteArray m_previousRegistry;
    // One temporary folder for the whole test object; cleanup removes it recursively after each
    // function, so registry values written by one data row don't carry over to the next.
    QTemporaryDir m_registry;
};

void TestKlWebLinks::init() {
    m_opened.clear();
    // Qt now calls the named slot with the QUrl for these schemes instead of the system handler.
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(scheme, this, "open");
    m_previousRegistry = qgetenv("KL_REGISTRY_ROOT");
    // Points KL_REGISTRY_ROOT at the temporary folder before any test writes its InstallPath
    // value.
    qputenv("KL_REGISTRY_ROOT", m_registry.path().toLocal8Bit());
}

void TestKlWebLinks::cleanup() {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    // Puts the variable back exactly: unset if it was absent before init, otherwise its old value.
    if (m_previousRegistry.isNull())
        qunsetenv("KL_REGISTRY_ROOT");
    else
        qputenv("KL_REGISTRY_ROOT", m_previousRegistry);
    // pageBelowWebBase and menuLinks store WEB_BASE in the application's settings; removing it
    // after each row keeps the default-base row from seeing a value left by another row.
    QSettings().remove("WEB_BASE");
    QDir(m_registry.path()).removeRecursively();
}

void TestKlWebLinks::pageBelowWebBase_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    // A null base leaves WEB_BASE unset, so the built-in base is expected.
    QTest::newRow("default base") << QString() << "/support"
                                  << "https://www.korvanelabs.example/support";
    QTest::newRow("base with a path") << "http://127.0.0.1:8080/kl/" << "/community"
                                      << "http://127.0.0.1:8080/kl/community";
    // Space, # and ? in the path must come out percent-encoded, so they stay part of the path
    // instead of starting a fragment or query.
    QTest::newRow("encoded") << "https://h.example" << "/guide/a b#c?d"
                             << "https://h.example/guide/a%20b%23c%3Fd";
    // A base with an ftp scheme is expected to be ignored in favour of the built-in https base.
    QTest::newRow("unusable base") << "ftp://h.example" << "/support"
                                   << "https://www.korvanelabs.example/support";
}

void TestKlWebLinks::pageBelowWebBase() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    // Only non-null bases are stored; QString() in the data stands for no setting at all.
    if (!base.isNull()) QSettings().setValue("WEB_BASE", base);
    // FullyEncoded form makes the escapes of the encoded row part of the compared text.
    QTEST(klWebPage(path).toString(QUrl::FullyEncoded), "url");
}

void TestKlWebLinks::menuLinks_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("url");
    QTest::newRow("support") << "Tech Support..." << "https://h.example/kl/support";
    QTest::newRow("product") << "Product Info..." << "https://h.example/kl/products/mosvel4";
    QTest::newRow("community") << "MyKorvane ..." << "https://h.example/kl/community";
    QTest::newRow("tutorials") << "Tutorials ..."
                               << "https://h.example/kl/products/mosvel4/tutorials";
}

void TestKlWebLinks::menuLinks() {
    QFETCH(QString, entry);
    QFETCH(QString, url);
    // A base that carries a path, so each expected URL checks that the page path is appended below
    // /kl rather than replacing it.
    QSettings().setValue("WEB_BASE", "https://h.example/kl");
    kltest::TestImage image(16, 16);
    auto window = image.window();
    // Collects the message boxes shown while it lives; an empty titles list below means the link
    // opened without one.
    kltest::BoxAnswerer boxes;
    action(*window, entry)->trigger();
    // Exactly one URL: no open, or a second one, fails the comparison.
    QCOMPARE(m_opened, QList<QUrl>{QUrl(url)});
    QVERIFY(boxes.titles.isEmpty());
}

void TestKlWebLinks::failureSaysSo() {
    // A handler that cannot be called: the desktop fails to open the page.
    QDesktopServices::setUrlHandler("https", this, "noSuchSlot");
    kltest::BoxAnswerer boxes;
    // Qt warns that it cannot call the missing slot; ignoring a warning that matches the slot name
    // keeps the expected message from failing the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("noSuchSlot"));
    // With a null parent the call must report failure and show one box titled Mosvel whose text
    // carries the address.
    QVERIFY(!klOpenWithDesktop(nullptr, QUrl("https://h.example/support")));
    QCOMPARE(boxes.titles, QStringList{"Mosvel"});
    QVERIFY(boxes.texts[0].contains("https://h.example/support"));
}

void TestKlWebLinks::usersGuide_data() {
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed") << true << true;
    QTest::newRow("file missing") << true << false;
    QTest::newRow("no installation folder") << false << false;
}

// Registered with the file present opens the guide as a file URL; a registered folder without the
// file, or no InstallPath value at all, opens nothing and shows the not-found box.
void TestKlWebLinks::usersGuide() {
    QFETCH(bool, registered);
    QFETCH(bool, installed);
    QTemporaryDir install;
    // Built even when nothing is installed, so the file-missing row points at a real folder that
    // lacks the guide.
    const QString guide = install.filePath("Docs/UsersGuide.pdf");
    if (installed) {
        QVERIFY(QDir(install.path()).mkpath("Docs"));
        QFile file(guide);
        // An empty file is enough for the installed row.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::string error;
    // The value is written before the window is built and its action fired; it keeps a trailing
    // slash after the folder.
    if (registered)
        QVERIFY(kl::klRegSetValue(
            KlRegRoot::LocalMachine,
            "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath",
            CRegEntry::makeText("", (install.path() + "/").toStdString()), &error));
    kltest::TestImage image(16, 16);
    auto window = image.window();
    kltest::BoxAnswerer boxes;
    action(*window, "Users Guide...")->trigger();
    if (installed) {
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(guide)});
        QVERIFY(boxes.titles.isEmpty());
    } else {
        QVERIFY(m_opened.isEmpty());
        // The whole list is compared, so exactly one box with this text is allowed.
        QCOMPARE(boxes.texts, QStringList{"Cannot find User's Guide"});
    }
}

KL_REGISTER_TEST(TestKlWebLinks)
#include "klweblinks_test.moc"
