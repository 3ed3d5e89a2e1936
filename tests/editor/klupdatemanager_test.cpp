// The update checker against a small HTTP server on 127.0.0.1 started here:
// the notice, the offer, the download with its digest, the installer, the
// daily gate, failures of automatic and manual checks, cancel, servers that
// stall or send too much, markup in the notice.
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "box_answerer.h"
#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "app/klupdatemanager.h"

namespace {

// Answers GET requests from a table of paths; unknown paths give 404.
class HttpServer : public QObject {
    Q_OBJECT

public:
    // Tests fill a Route with braces in member order (status, body, location, stall, silent), so
    // {200, {}, {}, false, true} is a route that stays silent; the members left out keep the
    // defaults shown here.
    struct Route {
        int status = 200;
        QByteArray body;
        QByteArray location;  // for redirects
        bool stall = false;   // promise much, send a little, never finish
        bool silent = false;  // accept the request, never answer
        // A negative value means no promise was chosen, and handle then promises 10,000,000 bytes.
        qint64 declared = -1; // with stall: the length promised
        // The client can learn where such a body ends only from the closed connection.
        bool noLength = false;  // the body without a length, then close
    };

    // Port 0 lets the system pick a free port, so parallel runs do not collide; base() reads back
    // the chosen port.
    HttpServer() {
        connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    // init stores this as WEB_BASE, which is how the manager's requests reach this server rather
    // than the real one.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // A later call for the same path replaces the earlier route, which lets a test change a page
    // between two checks.
    void route(const QByteArray& path, const Route& r) { m_routes[path] = r; }
    void serve(const QByteArray& path, const QByteArray& body) { m_routes[path] = {200, body, {}, false}; }
    // Paths arrive in order, including unknown ones, because handle records a path before looking
    // it up.
    const QList<QByteArray>& requests() const { return m_requests; }

private slots:
    // The loop drains every pending connection. Parenting each socket to the server means it is
    // deleted along with the server in cleanup.
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        }
    }

private:
    // Bytes gather per socket until the blank line that ends the headers. The path is the second
    // space-separated token of the request line, still percent-encoded: "GET
    // /updates/setup%204.run HTTP/1.1" gives "/updates/setup%204.run", so routes must be
    // registered in encoded form. Any request body is ignored.
    void handle(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        const QByteArray path = buffer.split(' ').value(1);
        // Clearing the buffer lets a further request on the same connection start afresh.
        buffer.clear();
        m_requests << path;
        const auto found = m_routes.constFind(path);
        // Any path without a route becomes a 404 whose body is "no such page".
        const Route r = found == m_routes.constEnd() ? Route{404, "no such page", {}, false} : *found;
        // Only 200 and 302 get their own reason phrase; every other status is sent as "Not Found".
        const QByteArray reason = r.status == 200 ? "OK" : r.status == 302 ? "Found" : "Not Found";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason + "\r\n";
        if (!r.location.isEmpty()) head += "Location: " + r.location + "\r\n";
        // The path is already recorded, so a silent route shows up in requests() while the client
        // waits without a single byte and the connection stays open.
        if (r.silent) return;
        if (r.stall) {
            // A stalled route promises a length but sends only 1000 bytes and never closes. With
            // declared 2000, the client gets half the body and waits for the rest.
            const qint64 length = r.declared >= 0 ? r.declared : 10000000;
            socket->write(head + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" +
                          QByteArray(1000, 'x'));
            return;
        }
        // The body goes out with no Content-Length, so a size limit cannot be enforced from the
        // headers alone.
        if (r.noLength) {
            socket->write(head + "Connection: close\r\n\r\n" + r.body);
            socket->disconnectFromHost();
            return;
        }
        // The normal case states the exact length and then closes, so the client sees a complete
        // reply.
        socket->write(head + "Content-Length: " + QByteArray::number(r.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + r.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QByteArray, Route> m_routes;
    // Holds the unfinished request of each connection, keyed by socket.
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requests;
};

// The version and the link are inserted unescaped between the tags, so callers pass a whole <link
// .../> element or nothing, and entities such as &lt; reach the manager's XML reader. For example,
// notice("4.0.3", "<link/>") gives <Mosvel><version>4.0.3</version><link/><notes>Sharper
// edges.</notes></Mosvel>.
QByteArray notice(const QString& version, const QString& link,
                  const QString& root = QStringLiteral("Mosvel")) {
    return QStringLiteral("<%1><version>%2</version>%3<notes>Sharper edges.</notes></%1>")
        .arg(root, version, link)
        .toUtf8();
}

// Returns the digest in lower-case hex, the form the refusal box is expected to quote.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// This is the only path a check is expected to request, relative to WEB_BASE.
const char kNotice[] = "/updates/korvanemosvel4_linux.txt";

}  // namespace

// init and cleanup give each test a fresh server, box answerer, owner widget and manager, so
// routes, answers and recorded boxes never carry over between tests.
class TestKlUpdateManager : public QObject {
    Q_OBJECT

private slots:
    // Without this, a system proxy could take the requests meant for 127.0.0.1.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    void init();
    void cleanup();
    void newerVersionInstalled();
    void wrongDigestRefusesInstallSaveWorks();
    void versionsNumberByNumber_data();
    void versionsNumberByNumber();
    void dailyGate_data();
    void dailyGate();
    void failures_data();
    void failures();
    void downloadFailures_data();
    void downloadFailures();
    void cancelThenCheckAgain();
    void windowAsksBeforeLeavingADownload();
    void silentServersTimeOut_data();
    void silentServersTimeOut();
    void tooLarge_data();
    void tooLarge();
    void oneCheckAtATimeAndCancel();
    void windowStopsACheck();
    void noticeTextsArePlain();
    void allowedRedirectFollowed();
    void removalRunWatchedUntilItEnds();
    void installerThatCannotStart();

private:
    // A manual or automatic check up to the end of its notice.
    void check(bool automatic);

    // The installers' folders made by a test go with it.
    static QStringList updateFolders() {
        return QDir::temp().entryList({"korvanemosvel4-update-*"}, QDir::Dirs);
    }
    // Holds the update folders that existed before the test, so cleanup deletes only the ones the
    // test created.
    QStringList m_foldersBefore;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<kltest::BoxAnswerer> m_boxes;
    std::unique_ptr<QWidget> m_owner;
    KlUpdateManager* m_manager = nullptr;
    // One temporary folder serves the whole test object; each test names its own marker file
    // inside it.
    QTemporaryDir m_dir;
};

// The server has to exist before WEB_BASE is written, because its port is only known once it
// listens. Removing both automatic-check keys starts every test with the switch unset and no date
// of a last check, which the "switch unset" row of dailyGate relies on.
void TestKlUpdateManager::init() {
    m_foldersBefore = updateFolders();
    m_server = std::make_unique<HttpServer>();
    m_boxes = std::make_unique<kltest::BoxAnswerer>();
    m_owner = std::make_unique<QWidget>();
    m_manager = new KlUpdateManager(m_owner.get());
    QSettings s;
    s.setValue("WEB_BASE", m_server->base());
    s.remove("ENABLE_AUTOUPD");
    s.remove("LAST_AUTOUPD");
}

// Removes only the update folders that are not in the list taken by init, then drops the per-test
// objects and the settings that init wrote.
void TestKlUpdateManager::cleanup() {
    for (const QString& name : updateFolders())
        if (!m_foldersBefore.contains(name)) QDir(QDir::temp().filePath(name)).removeRecursively();
    m_owner.reset();
    m_boxes.reset();
    m_server.reset();
    QSettings s;
    s.remove("WEB_BASE");
    s.remove("ENABLE_AUTOUPD");
    s.remove("LAST_AUTOUPD");
}

// The spy exists before the call, so a checkFinished emitted during the call is still counted;
// QTRY_COMPARE then waits up to its default five seconds for exactly one.
void TestKlUpdateManager::check(bool automatic) {
    QSignalSpy finished(m_manager, &KlUpdateManager::checkFinished);
    m_manager->checkForUpdate(automatic);
    QTRY_COMPARE(finished.count(), 1);
}

// The installer script appends "$0|$*" once per run. The test expects two runs: first with the
// removal arguments, then with none. The link has a space in its name, which arrives at the server
// as %20, and gives an upper-case digest that must still be accepted. win_setup is present but
// must never be requested.
void TestKlUpdateManager::newerVersionInstalled() {
    const QString marker = m_dir.filePath("installed.txt");
    const QByteArray installer = "#!/bin/sh\necho \"$0|$*\" >> '" + marker.toUtf8() + "'\n";
    m_server->serve(kNotice, notice("4.0.3", QStringLiteral(
                                                      "<link linux_setup=\"/updates/setup 4.run\" "
                                                      "win_setup=\"/updates/setup.exe\" sha256=\"%1\"/>")
                                                      .arg(QString(sha256(installer).toUpper()))));
    m_server->serve("/updates/setup%204.run", installer);
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    m_boxes->answers["Download completed"] = QStringList{"Install"};
    QSignalSpy close(m_manager, &KlUpdateManager::closeRequested);
    check(false);
    QTRY_COMPARE(close.count(), 1);
    // The second start is detached: its line comes when it comes.
    auto markerLines = [&] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    // Waits until both runs have written their line.
    QTRY_COMPARE(markerLines().size(), 2);
    const QStringList lines = markerLines();
    // $0 of the first line is where the manager saved the installer.
    const QString path = lines[0].section('|', 0, 0);
    QCOMPARE(lines, (QStringList{path + "|/s MODIFY=FALSE REMOVE=TRUE UNINSTALL=YES", path + "|"}));
    QCOMPARE(m_boxes->titles, (QStringList{"Updates available.", "Download completed"}));
    QCOMPARE(m_boxes->texts[0], QString("Do you want to download version V4.0.3 now?"));
    QVERIFY(m_boxes->texts[1].startsWith("The update setup 4.run is completely downloaded."));
    QCOMPARE(m_server->requests(), (QList<QByteArray>{kNotice, "/updates/setup%204.run"}));

    // Only the user may enter the fresh folder or run the file.
    const QFileInfo saved(path);
    QCOMPARE(saved.fileName(), QString("setup 4.run"));
    QVERIFY(saved.dir().dirName().startsWith("korvanemosvel4-update-"));
    // The mask covers all nine permission bits, and only the owner's three may be set: 0700
    // passes, while 0755 fails on the read and execute bits for group and others.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QCOMPARE(saved.permissions() & (others | owner), owner);
    QCOMPARE(QFileInfo(saved.path()).permissions() & (others | owner), owner);
    QVERIFY(QDir(saved.path()).removeRecursively());
}

// The notice carries the digest of other bytes, so Install must be refused without running the
// script. The completed box then comes back and Save is chosen this time. The chooser returns the
// kept path only when asked for the manager's own owner, and an empty path otherwise.
void TestKlUpdateManager::wrongDigestRefusesInstallSaveWorks() {
    const QString marker = m_dir.filePath("refused.txt");
    const QByteArray installer = "#!/bin/sh\necho ran >> '" + marker.toUtf8() + "'\n";
    m_server->serve(kNotice, notice("4.1.0", QStringLiteral(
                                                      "<link linux_setup=\"/updates/setup.run\" "
                                                      "sha256=\"%1\"/>")
                                                      .arg(QString(sha256("something else")))));
    m_server->serve("/updates/setup.run", installer);
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    // One answer is meant for each of the two "Download completed" boxes, in turn.
    m_boxes->answers["Download completed"] = QStringList{"Install", "Save"};
    const QString keptPath = m_dir.filePath("kept.run");
    QStringList asked;
    m_manager->setSavePathChooser([&](QWidget* owner, const QString& title, const QString& proposed) {
        asked << title << proposed;
        return owner == m_owner.get() ? keptPath : QString();
    });
    QSignalSpy close(m_manager, &KlUpdateManager::closeRequested);
    check(false);
    QTRY_COMPARE(m_boxes->titles.size(), 4);
    QCOMPARE(m_boxes->titles, (QStringList{"Updates available.", "Download completed",
                                           "Install refused", "Download completed"}));
    QVERIFY(m_boxes->texts[2].contains("SHA-256"));
    // The refusal must quote the actual digest of the downloaded bytes, in lower-case hex, next to
    // the name SHA-256.
    QVERIFY(m_boxes->texts[2].contains(sha256(installer)));
    // The proposed name is the installer's file name on the desktop in the home folder.
    QTRY_COMPARE(asked, (QStringList{"Save File", QDir::home().filePath("Desktop/setup.run")}));
    QFile kept(keptPath);
    QTRY_VERIFY(kept.exists());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), installer);
    // No marker file means the refused installer never ran, and no closeRequested means the editor
    // stays open.
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(close.count(), 0);
}

// The rows place the installed version at 4.0.2 and compare part by part as numbers. 4.0.10 is
// newer although it sorts below 4.0.2 as a string; 4.1 beats 4.0.2 on its second part. An empty or
// non-numeric version is never offered.
void TestKlUpdateManager::versionsNumberByNumber_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("offered");
    QTest::newRow("4.0.10 over 4.0.2") << "4.0.10" << true;
    QTest::newRow("4.0.3") << "4.0.3" << true;
    QTest::newRow("4.1") << "4.1" << true;
    QTest::newRow("5") << "5" << true;
    QTest::newRow("the same") << "4.0.2" << false;
    QTest::newRow("older") << "4.0.1" << false;
    QTest::newRow("3.9.99") << "3.9.99" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a version") << "latest" << false;
}

void TestKlUpdateManager::versionsNumberByNumber() {
    QFETCH(QString, remote);
    QFETCH(bool, offered);
    m_server->serve(kNotice, notice(remote, "<link linux_setup=\"/updates/setup.run\"/>"));
    check(false);
    QCOMPARE(m_boxes->titles,
             QStringList{offered ? "Updates available." : "Updates Not Available"});
    if (!offered)
        QCOMPARE(m_boxes->texts[0], QString("You are running the latest version of the software. \n"));
    // The single request shows that no installer was fetched in any row.
    QCOMPARE(m_server->requests().size(), 1);
}

// An invalid QVariant in a cell means the key stays unset in the settings, as init leaves it.
void TestKlUpdateManager::dailyGate_data() {
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("last");
    QTest::addColumn<bool>("requested");
    const QDate today = QDate::currentDate();
    QTest::newRow("switch unset") << QVariant() << QVariant() << false;
    // The switch set to 0 blocks the check even when the last one was years ago.
    QTest::newRow("switch off") << QVariant(0) << QVariant("20100101") << false;
    QTest::newRow("checked today") << QVariant(1) << QVariant(today.toString("yyyyMMdd")) << false;
    QTest::newRow("checked yesterday")
        << QVariant(1) << QVariant(today.addDays(-1).toString("yyyyMMdd")) << true;
    QTest::newRow("never checked") << QVariant(1) << QVariant() << true;
    // A date that cannot be read counts as due, not as today.
    QTest::newRow("unreadable date") << QVariant(1) << QVariant("someday") << true;
}

void TestKlUpdateManager::dailyGate() {
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, last);
    QFETCH(bool, requested);
    {
        QSettings s;
        if (enabled.isValid()) s.setValue("ENABLE_AUTOUPD", enabled);
        if (last.isValid()) s.setValue("LAST_AUTOUPD", last);
    }
    // A newer version: the offer is shown even by the automatic check.
    m_server->serve(kNotice, notice("4.0.9", "<link linux_setup=\"/updates/setup.run\"/>"));
    QSignalSpy asked(m_manager, &KlUpdateManager::noticeRequested);
    QSignalSpy finished(m_manager, &KlUpdateManager::checkFinished);
    m_manager->checkForUpdate(true);
    // With no check due, nothing may be asked. The 50 ms wait gives any stray request time to
    // reach the server, and the stored date must stay exactly as it was.
    if (!requested) {
        QCOMPARE(asked.count(), 0);
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(QSettings().value("LAST_AUTOUPD"), last.isValid() ? QVariant(last.toString()) : QVariant());
        return;
    }
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_server->requests(), QList<QByteArray>{kNotice});
    // A check that runs records today in yyyyMMdd form.
    QCOMPARE(QSettings().value("LAST_AUTOUPD").toString(), QDate::currentDate().toString("yyyyMMdd"));
    // Even the automatic check shows the offer when the notice has a newer version.
    QCOMPARE(m_boxes->titles, QStringList{"Updates available."});
}

// Each failure runs once automatically and once manually. An automatic failure must stay silent,
// while a manual one shows "Check For Update failed" with text containing the given part. A wrong
// root is dropped silently in both modes.
void TestKlUpdateManager::failures_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("text");
    const QByteArray malformed = "<Mosvel><version>4.0.9</version>";
    const QStringList failed{"Check For Update failed"};
    const QByteArray fileUrl = "file:///etc/hostname";
    const QByteArray otherHost = "http://localhost/updates/korvanemosvel4_linux.txt";
    for (bool automatic : {true, false}) {
        const char* how = automatic ? "automatic" : "manual";
        const QStringList shown = automatic ? QStringList() : failed;
        QTest::addRow("%s, malformed notice", how)
            << malformed << 200 << QByteArray() << automatic << shown
            << "The software has encountered an internal error with checking for updates. \n";
        QTest::addRow("%s, 404", how) << QByteArray() << 404 << QByteArray() << automatic << shown
                                      << "Not Found";
        QTest::addRow("%s, redirect to a file", how)
            << QByteArray() << 302 << fileUrl << automatic << shown << "protocol";
        QTest::addRow("%s, redirect to plain http elsewhere", how)
            << QByteArray() << 302 << otherHost << automatic << shown << "Refused to request";
        QTest::addRow("%s, root not Mosvel", how)
            << notice("4.0.9", "<link/>", "KorvaneMosvel") << 200 << QByteArray() << automatic
            << QStringList() << QString();
    }
}

void TestKlUpdateManager::failures() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, automatic);
    QFETCH(QStringList, titles);
    QFETCH(QString, text);
    // The 404 row sets no route, so the server's own answer for unknown paths is used.
    if (status != 404) m_server->route(kNotice, {status, body, location, false});
    // Turns the switch on so the automatic rows actually send their request.
    QSettings().setValue("ENABLE_AUTOUPD", 1);
    check(automatic);
    // Exactly one request proves that a refused redirect is never followed, not even to the same
    // server.
    QCOMPARE(m_server->requests(), QList<QByteArray>{kNotice});
    QCOMPARE(m_boxes->titles, titles);
    if (!titles.isEmpty()) QVERIFY2(m_boxes->texts[0].contains(text), qPrintable(m_boxes->texts[0]));
}

void TestKlUpdateManager::downloadFailures_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");
    // Without a link the notice has no <link> element at all, and the box must say it names no
    // installer.
    QTest::newRow("no link") << QString() << "names no installer";
    QTest::newRow("missing installer") << "<link linux_setup=\"/updates/gone.run\"/>" << "Not Found";
    QTest::newRow("plain http elsewhere")
        << "<link linux_setup=\"http://localhost/updates/setup.run\"/>" << "Refused to request";
}

void TestKlUpdateManager::downloadFailures() {
    QFETCH(QString, link);
    QFETCH(QString, text);
    m_server->serve(kNotice, notice("4.0.3", link));
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    check(false);
    QTRY_COMPARE(m_boxes->titles, (QStringList{"Updates available.", "Download Failed"}));
    QVERIFY(m_boxes->texts[1].startsWith("Download of the update has encountered a problem. \n"));
    QVERIFY2(m_boxes->texts[1].contains(text), qPrintable(m_boxes->texts[1]));
    // After a failed download the manager must keep no download state and no progress window.
    QVERIFY(!m_manager->isDownloading());
    QVERIFY(!m_manager->progressWindow());
}

// The installer route stalls, promising 10,000,000 bytes but sending 1000, so the download stays
// in progress for as long as the test needs. The second answer for the offer title is kept for the
// offer that follows the cancel.
void TestKlUpdateManager::cancelThenCheckAgain() {
    m_server->serve(kNotice, notice("4.0.3", "<link linux_setup=\"/updates/big.run\"/>"));
    m_server->route("/updates/big.run", {200, {}, {}, true});
    m_boxes->answers["Updates available."] = QStringList{"Yes", "No"};
    check(false);
    QVERIFY(m_manager->isDownloading());
    QPointer<QProgressDialog> window = m_manager->progressWindow();
    QVERIFY(window);
    QTRY_VERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QString("Download In Progress"));
    QCOMPARE(window->labelText(), QString("Downloading big.run ..."));
    // The window has a fixed size and no close button, so it can only be dismissed through its own
    // push button.
    QCOMPARE(window->size(), QSize(400, 80));
    QVERIFY(!(window->windowFlags() & Qt::WindowCloseButtonHint));

    // One download at a time.
    QSignalSpy asked(m_manager, &KlUpdateManager::noticeRequested);
    // While a download runs, a check only shows "Download already started" and asks for no notice.
    m_manager->checkForUpdate(false);
    QCOMPARE(m_boxes->titles, (QStringList{"Updates available.", "Download already started"}));
    QCOMPARE(asked.count(), 0);

    // Clicking the dialog's button ends the download at once, while the window itself goes away
    // later, which is why the QPointer is polled.
    window->findChild<QPushButton*>()->click();
    QVERIFY(!m_manager->isDownloading());
    QTRY_VERIFY(!window);
    // No further box may appear, so a cancelled download is not reported as a failed one.
    QTest::qWait(50);
    QCOMPARE(m_boxes->titles.size(), 2);

    // After the cancel, a new check runs normally and shows the offer again.
    check(false);
    QCOMPARE(m_boxes->titles, (QStringList{"Updates available.", "Download already started",
                                           "Updates available."}));
}

// Uses the editor window's own manager. The first "Downloading updates" box is answered No and the
// second Yes.
void TestKlUpdateManager::windowAsksBeforeLeavingADownload() {
    m_server->serve(kNotice, notice("4.0.3", "<link linux_setup=\"/updates/big.run\"/>"));
    m_server->route("/updates/big.run", {200, {}, {}, true});
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    m_boxes->answers["Downloading updates"] = QStringList{"No", "Yes"};
    kltest::TestImage image(16, 16);
    auto window = image.window();
    KlUpdateManager* manager = window->updateManager();
    QSignalSpy finished(manager, &KlUpdateManager::checkFinished);
    manager->checkForUpdate(false);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(manager->isDownloading());

    // No: the editor stays and the download goes on.
    window->cancelClicked();
    // ResultPending means the editor stayed open.
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultPending));
    QVERIFY(manager->isDownloading());
    // Yes: the download stops and the editor leaves.
    window->cancelClicked();
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultCancelled));
    QVERIFY(!manager->isDownloading());
    QTRY_VERIFY(!manager->progressWindow());
    QCOMPARE(m_boxes->texts, (QStringList{"Do you want to download version V4.0.3 now?",
                                          "Downloading updates", "Downloading updates"}));
}

// Covers the notice and the installer, each with a server that never answers and one that stops
// after its headers, all checked manually, plus one automatic check against a silent notice.
void TestKlUpdateManager::silentServersTimeOut_data() {
    QTest::addColumn<QByteArray>("where");  // the notice or the installer
    QTest::addColumn<bool>("headers");      // the server answers its headers first
    QTest::addColumn<bool>("automatic");
    for (const char* where : {"notice", "installer"})
        for (bool headers : {false, true})
            QTest::addRow("%s, %s", where, headers ? "after the headers" : "no answer")
                << QByteArray(where) << headers << false;
    QTest::newRow("automatic check, no answer") << QByteArray("notice") << false << true;
}

void TestKlUpdateManager::silentServersTimeOut() {
    QFETCH(QByteArray, where);
    QFETCH(bool, headers);
    QFETCH(bool, automatic);
    HttpServer::Route stalled;
    (headers ? stalled.stall : stalled.silent) = true;
    stalled.declared = 2000;
    if (where == "notice") {
        m_server->route(kNotice, stalled);
    } else {
        m_server->serve(kNotice, notice("4.0.3", "<link linux_setup=\"/updates/setup.run\"/>"));
        m_server->route("/updates/setup.run", stalled);
        m_boxes->answers["Updates available."] = QStringList{"Yes"};
    }
    QSettings().setValue("ENABLE_AUTOUPD", 1);
    // A short timeout keeps the run brief, and the whole failure must then arrive within five
    // seconds of the clock.
    m_manager->setTimeout(300);
    QElapsedTimer clock;
    clock.start();
    check(automatic);
    // An automatic check that times out must end without any box.
    if (automatic) {
        QVERIFY(!m_manager->isChecking());
        QVERIFY(m_boxes->titles.isEmpty());
        return;
    }
    const QString title = where == "notice" ? "Check For Update failed" : "Download Failed";
    // The last title is taken because the installer rows show the offer first.
    QTRY_COMPARE(m_boxes->titles.value(m_boxes->titles.size() - 1), title);
    // The expected wording is fixed as shown, whatever value setTimeout was given.
    QVERIFY2(m_boxes->texts.last().contains("did not answer for 1 second"),
             qPrintable(m_boxes->texts.last()));
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!m_manager->isChecking());
    QVERIFY(!m_manager->isDownloading());
    QTRY_VERIFY(!m_manager->progressWindow());
}

// Route 0 sends a notice with its length, route 1 without one (so the limit must hold while
// reading), and route 2 only promises 600 MB against the 512 MB limit.
void TestKlUpdateManager::tooLarge_data() {
    QTest::addColumn<QByteArray>("where");
    QTest::addColumn<int>("route");  // 0 with its length, 1 without, 2 a promise only
    QTest::addColumn<QString>("text");
    const QString notice = "The update notice is larger than 64 KB";
    QTest::newRow("notice of 70 KB") << QByteArray("notice") << 0 << notice;
    QTest::newRow("notice of 200 KB without a length") << QByteArray("notice") << 1 << notice;
    QTest::newRow("installer promising 600 MB")
        << QByteArray("installer") << 2 << "The installer is larger than the limit of 512 MB";
}

void TestKlUpdateManager::tooLarge() {
    QFETCH(QByteArray, where);
    QFETCH(int, route);
    QFETCH(QString, text);
    // A notice that would be read if its size were allowed.
    QByteArray big = notice("4.0.3", "<link linux_setup=\"/updates/setup.run\"/>");
    // The filler goes before </notes>, so the notice would still be valid XML if it were read in
    // full. 70 × 1024 = 71,680 filler bytes already pass the 65,536 of 64 KB.
    big.insert(big.indexOf("</notes>"), QByteArray((route == 0 ? 70 : 200) * 1024, 'n'));
    HttpServer::Route r;
    r.body = big;
    r.noLength = route == 1;
    r.stall = route == 2;
    // 600 × 1024 × 1024 = 629,145,600 bytes. This length is sent only by the stalled route, so in
    // that row the refusal must come from the promise alone.
    r.declared = 600ll * 1024 * 1024;
    if (where == "notice") {
        m_server->route(kNotice, r);
    } else {
        m_server->serve(kNotice, notice("4.0.3", "<link linux_setup=\"/updates/setup.run\"/>"));
        m_server->route("/updates/setup.run", r);
        m_boxes->answers["Updates available."] = QStringList{"Yes"};
    }
    check(false);
    const QString title = where == "notice" ? "Check For Update failed" : "Download Failed";
    QTRY_COMPARE(m_boxes->titles.value(m_boxes->titles.size() - 1), title);
    QVERIFY2(m_boxes->texts.last().contains(text), qPrintable(m_boxes->texts.last()));
    QVERIFY(!m_manager->isDownloading());
    QTRY_VERIFY(!m_manager->progressWindow());
}

// The notice route stays silent, so the check stays open until it is cancelled.
void TestKlUpdateManager::oneCheckAtATimeAndCancel() {
    m_server->route(kNotice, {200, {}, {}, false, true});
    QSettings().setValue("ENABLE_AUTOUPD", 1);
    QSignalSpy progress(m_manager, &KlUpdateManager::checkProgress);
    QSignalSpy finished(m_manager, &KlUpdateManager::checkFinished);
    // The silent automatic check becomes the user's when the user asks.
    m_manager->checkForUpdate(true);
    // An automatic check reports no progress.
    QCOMPARE(progress.count(), 0);
    m_manager->checkForUpdate(false);
    m_manager->checkForUpdate(false);
    // The manual requests take over the running check without sending a second request. The 100 ms
    // wait gives any duplicate request time to arrive.
    QTRY_COMPARE(m_server->requests().size(), 1);
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(m_manager->isChecking());
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress[0][0].toString(), QString("Checking for updates ..."));

    // A cancelled check must finish with its progress at 100 and show no box.
    m_manager->cancelCheck();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!m_manager->isChecking());
    QCOMPARE(progress.last()[1].toInt(), 100);
    QTest::qWait(50);
    QVERIFY(m_boxes->titles.isEmpty());

    // This route replaces the silent one. 4.0.2 equals the installed version, so the check ends
    // with "Updates Not Available".
    m_server->serve(kNotice, notice("4.0.2", "<link/>"));
    check(false);
    QCOMPARE(m_boxes->titles, QStringList{"Updates Not Available"});
}

// The stop button is found by its object name. It stays hidden except while a check runs, and
// clicking it ends the check without a box.
void TestKlUpdateManager::windowStopsACheck() {
    m_server->route(kNotice, {200, {}, {}, false, true});
    kltest::TestImage image(16, 16);
    auto window = image.window();
    KlUpdateManager* manager = window->updateManager();
    auto* stop = window->findChild<QToolButton*>("stopUpdateCheck");
    QVERIFY(stop);
    QVERIFY(stop->isHidden());
    manager->checkForUpdate(false);  // as the menu's "Check for Update..." does
    QVERIFY(manager->isChecking());
    QVERIFY(!stop->isHidden());
    QSignalSpy finished(manager, &KlUpdateManager::checkFinished);
    stop->click();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(stop->isHidden());
    QTest::qWait(50);
    QVERIFY(m_boxes->titles.isEmpty());
}

// The XML reader turns &lt; and &gt; into < and >, and the installer's name %3Ci%3E arrives as
// <i>. Both must appear literally, in boxes and labels set to plain text. The stalled route keeps
// the progress window open long enough to read it.
void TestKlUpdateManager::noticeTextsArePlain() {
    // Markup in the version and in the installer's name stays text.
    const QByteArray installer = "#!/bin/sh\nexit 0\n";
    m_server->serve(kNotice,
                    notice("4.1&lt;a href=\"http://127.0.0.1/\"&gt;click here&lt;/a&gt;",
                           QStringLiteral("<link linux_setup=\"/updates/%3Ci%3Esetup.run\" "
                                          "sha256=\"%1\"/>")
                               .arg(QString(sha256("another file")))));
    m_server->route("/updates/%3Ci%3Esetup.run", {200, {}, {}, true});
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    check(false);
    QTRY_VERIFY(m_manager->progressWindow());
    QPointer<QProgressDialog> window = m_manager->progressWindow();
    auto* label = window->findChild<QLabel*>();
    QCOMPARE(label->text(), QString("Downloading <i>setup.run ..."));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Ends the first download after one box: the offer, with its markup kept as text.
    m_manager->stopDownload();
    QCOMPARE(m_boxes->texts,
             QStringList{"Do you want to download version V4.1<a href=\"http://127.0.0.1/\">click "
                         "here</a> now?"});
    QCOMPARE(m_boxes->formats, QList<Qt::TextFormat>{Qt::PlainText});

    // The finished download names the file in two more boxes.
    m_server->serve("/updates/%3Ci%3Esetup.run", installer);
    m_boxes->answers["Download completed"] = QStringList{"Install", "Cancel"};
    check(false);
    // Five titles: the two offers, the completed box, the refusal and the completed box again.
    QTRY_COMPARE(m_boxes->titles.size(), 5);
    QCOMPARE(m_boxes->titles.mid(2), (QStringList{"Download completed", "Install refused",
                                                  "Download completed"}));
    QVERIFY(m_boxes->texts[2].startsWith("The update <i>setup.run is completely downloaded."));
    // Every box in this test, the refusal included, must use plain text.
    for (Qt::TextFormat format : m_boxes->formats) QCOMPARE(format, Qt::PlainText);
}

// A redirect to the same server is followed, and both paths appear in the request log.
void TestKlUpdateManager::allowedRedirectFollowed() {
    m_server->route(kNotice, {302, {}, (m_server->base() + "/moved/notice.txt").toUtf8(), false});
    m_server->serve("/moved/notice.txt", notice("4.0.3", "<link/>"));
    check(false);
    QCOMPARE(m_server->requests(), (QList<QByteArray>{kNotice, "/moved/notice.txt"}));
    QCOMPARE(m_boxes->titles, QStringList{"Updates available."});
    QCOMPARE(m_boxes->texts, QStringList{"Do you want to download version V4.0.3 now?"});
}

void TestKlUpdateManager::removalRunWatchedUntilItEnds() {
    // The removal run takes its time; the editor goes on meanwhile, and the
    // install run starts only when it has ended.
    const QString marker = m_dir.filePath("order.txt");
    // With /s as its first argument the script sleeps one second and writes "removed"; run any
    // other way it writes "installed". The file must therefore read "removed" then "installed".
    const QByteArray installer = "#!/bin/sh\nif [ \"$1\" = /s ]; then sleep 1; echo removed >> '" +
                                 marker.toUtf8() + "'; else echo installed >> '" +
                                 marker.toUtf8() + "'; fi\n";
    m_server->serve(kNotice, notice("4.0.3", QStringLiteral("<link linux_setup=\"/updates/slow.run\" "
                                                            "sha256=\"%1\"/>")
                                                 .arg(QString(sha256(installer)))));
    m_server->serve("/updates/slow.run", installer);
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    m_boxes->answers["Download completed"] = QStringList{"Install"};
    QSignalSpy close(m_manager, &KlUpdateManager::closeRequested);
    int ticks = 0;
    QTimer ticker;
    // Counts 50 ms ticks between the completed box and closeRequested. Ticks can only fire while
    // the event loop keeps running during the removal run.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (m_boxes->titles.contains("Download completed") && close.isEmpty()) ++ticks;
    });
    ticker.start(50);
    check(false);
    QTRY_COMPARE_WITH_TIMEOUT(close.count(), 1, 10000);
    // At least ten ticks, about 500 ms, show the editor was not blocked for the one-second removal
    // run.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    auto lines = [&] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE(lines(), QByteArray("removed\ninstalled\n"));
}

// The bytes are neither a script nor a program, so the start must fail with "Install Failed" and
// the editor must not be asked to close.
void TestKlUpdateManager::installerThatCannotStart() {
    // Bytes the system cannot run, as from a folder mounted noexec.
    const QByteArray installer = "not a program\n";
    m_server->serve(kNotice, notice("4.0.3", QStringLiteral("<link linux_setup=\"/updates/bad.run\" "
                                                            "sha256=\"%1\"/>")
                                                 .arg(QString(sha256(installer)))));
    m_server->serve("/updates/bad.run", installer);
    m_boxes->answers["Updates available."] = QStringList{"Yes"};
    m_boxes->answers["Download completed"] = QStringList{"Install"};
    QSignalSpy close(m_manager, &KlUpdateManager::closeRequested);
    check(false);
    QTRY_COMPARE(m_boxes->titles,
                 (QStringList{"Updates available.", "Download completed", "Install Failed"}));
    QVERIFY2(m_boxes->texts[2].startsWith("The update bad.run could not be started."),
             qPrintable(m_boxes->texts[2]));
    QCOMPARE(close.count(), 0);
}

KL_REGISTER_TEST(TestKlUpdateManager)
#include "klupdatemanager_test.moc"
