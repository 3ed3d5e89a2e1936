/*
 * Checks a web notice for a newer version, downloads the installer it names, and saves it or runs
 * it. checkForUpdate requests the notice, and autoUpd_Parse compares its version and offers the
 * download. startDownload streams the installer into a temporary file while hashing it, and
 * autoUpd_downloadFinished offers Install or Save. Install runs only when the SHA-256 matches; it
 * copies the file into a fresh folder, runs a removal pass, then starts the installer detached and
 * emits closeRequested. Every request goes through get(), which adds a silence timeout, size
 * limits and redirect checks; refuse() stores its reason on the reply so the finished handlers
 * show it instead of the abort text. m_check, m_download, m_downloading and m_progressWindow allow
 * one check and one download at a time.
 */
#include "app/klupdatemanager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QVersionNumber>

#include <cstdio>

#include "document/klfatalerror.h"
#include "app/klsettingskeys.h"
#include "app/klupdatenotice.h"

namespace {

// Four-digit year, month and day with no separators; the same format is read and written for the
// last automatic check.
const char kDateFormat[] = "yyyyMMdd";
const char kNoticePath[] = "/updates/korvanemosvel4_linux.txt";
// Set on a reply that was stopped by this side: why, for the user.
const char kRefusedProperty[] = "klRefused";
// Set on a check the user stopped.
const char kCancelledProperty[] = "klCancelled";

// Stops a reply for a reason of this side, told to the user as the error.
void refuse(QNetworkReply* reply, const QString& why) {
    // A finished reply keeps its own result; the reason is stored before abort so the finished
    // handler finds it.
    if (reply->isFinished()) return;
    reply->setProperty(kRefusedProperty, why);
    reply->abort();
}

QString refusedText(const QUrl& url) {
    // Used both for the notice and installer addresses and for refused redirect targets.
    return KlUpdateManager::tr(
               "Refused to request %1: only https addresses and addresses on 127.0.0.1 are used")
        .arg(url.toDisplayString());
}

}  // namespace

KlUpdateManager::KlUpdateManager(QWidget* owner)
    : QObject(owner),
      m_owner(owner),
      m_noticeClient(new QNetworkAccessManager(this)),
      m_downloadClient(new QNetworkAccessManager(this)),
      m_chooseSavePath([](QWidget* owner, const QString& title, const QString& proposed) {
          return QFileDialog::getSaveFileName(owner, title, proposed);
      }) {
    // Under the user-verified policy a redirect waits until redirectAllowed is emitted, which
    // get() does only for allowed targets.
    for (QNetworkAccessManager* client : {m_noticeClient, m_downloadClient})
        client->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // Every reply of the notice client ends in autoUpd_Parse, and every reply of the download
    // client in autoUpd_downloadFinished.
    connect(m_noticeClient, &QNetworkAccessManager::finished, this,
            &KlUpdateManager::autoUpd_Parse);
    connect(m_downloadClient, &QNetworkAccessManager::finished, this,
            &KlUpdateManager::autoUpd_downloadFinished);
}

KlUpdateManager::~KlUpdateManager() {
    // Nothing is reported any more.
    m_noticeClient->disconnect(this);
    m_downloadClient->disconnect(this);
    m_downloading = false;
    // Disconnected first, so these aborts reach no handler of this object.
    if (m_download) m_download->abort();
    if (m_check) m_check->abort();
    // Closed without reporting a cancel.
    closeProgressWindow();
    if (m_removal && m_removal->state() != QProcess::NotRunning) {
        // Destroying a QProcess kills its process: a removal run that is
        // still going is let go with its object instead.
        m_removal->disconnect(this);
        m_removal->setParent(nullptr);
    }
}

bool KlUpdateManager::isNewer(const QString& remote, const QString& current) {
    // Numbers compare field by field, so remote "4.0.10" is newer than current "4.0.2". A remote
    // text with no leading number parses to null and is never newer.
    const QVersionNumber r = QVersionNumber::fromString(remote.trimmed());
    return !r.isNull() && QVersionNumber::compare(r, QVersionNumber::fromString(current)) > 0;
}

bool KlUpdateManager::isAllowedAddress(const QUrl& url) {
    // Relative or hostless URLs are refused. The scheme is compared case-insensitively, but the
    // host must be the literal 127.0.0.1.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

QUrl KlUpdateManager::addressBelowWebBase(const QString& pathOrAddress) {
    const QUrl given(pathOrAddress.trimmed());
    // An absolute address is returned unchecked; callers test it with isAllowedAddress.
    if (!given.isRelative()) return given;
    QUrl url = klWebBase();
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QString path = given.path();
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    url.setPath(base + path);
    url.setQuery(given.query());
    return url;
}

QNetworkReply* KlUpdateManager::get(QNetworkAccessManager* client, const QUrl& url,
                                    qint64 maxBytes, const QString& tooLarge) {
    QNetworkReply* reply = client->get(QNetworkRequest(url));
    // Restarted by every sign of life, from the connection on.
    auto* silence = new QTimer(reply);
    silence->setSingleShot(true);
    // Rounded up for the message: 20000 ms reads 20 seconds, 1500 ms reads 2.
    const int seconds = (m_timeoutMs + 999) / 1000;
    connect(silence, &QTimer::timeout, reply, [reply, url, seconds] {
        refuse(reply, tr("The server of %1 did not answer for %n second(s)", nullptr, seconds)
                   .arg(url.toDisplayString()));
    });
    // Later restarts through alive reuse this interval.
    silence->start(m_timeoutMs);
    const auto alive = [silence] { silence->start(); };
    connect(reply, &QNetworkReply::metaDataChanged, silence, [reply, maxBytes, tooLarge, alive] {
        alive();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced Content-Length over the limit is refused before any body arrives. A missing
        // header leaves the check to downloadProgress.
        if (length.isValid() && length.toLongLong() > maxBytes) refuse(reply, tooLarge);
    });
    connect(reply, &QNetworkReply::downloadProgress, silence,
            [reply, maxBytes, tooLarge, alive](qint64 received, qint64 total) {
                alive();
                // total is -1 when unknown, and then only the received count can trip the limit.
                if (received > maxBytes || total > maxBytes) refuse(reply, tooLarge);
            });
    connect(reply, &QNetworkReply::redirected, reply, [reply, alive](const QUrl& to) {
        alive();
        // Each hop of a redirect chain is checked again. Emitting redirectAllowed lets it proceed;
        // otherwise the reply is aborted with the refused address as the reason.
        if (isAllowedAddress(to))
            emit reply->redirectAllowed();
        else
            refuse(reply, refusedText(to));
    });
    return reply;
}

int KlUpdateManager::showBox(QMessageBox& box) {
    // Texts from the notice and the server are never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    return box.exec();
}

void KlUpdateManager::checkForUpdate(bool automatic) {
    if (m_check) {
        // One request at a time: a manual check takes over a running
        // automatic one, so its result is shown.
        if (!automatic && !m_manual) {
            // The running request now shows its result boxes, and the progress caption appears as
            // if the check had started manually.
            m_manual = true;
            emit checkProgress(tr("Checking for updates ..."), 10, 100);
        }
        return;
    }
    m_manual = !automatic;
    if (automatic) {
        QSettings settings;
        // Unset counts as off: the daily check starts once the user confirmed it.
        if (!settings.value(klsettings::kAutoUpdate).toBool()) return;
        const QDate last = QDate::fromString(
            settings.value(klsettings::kLastAutoUpdate, QStringLiteral("20100101")).toString(),
            QLatin1String(kDateFormat));
        const QDate today = QDate::currentDate();
        // An unreadable stored date lets the check run. A stored date after today, such as after a
        // clock change, skips it.
        if (last.isValid() && last >= today) return;
        // Stored first: a failed check is not retried the same day.
        settings.setValue(klsettings::kLastAutoUpdate, today.toString(QLatin1String(kDateFormat)));
    } else {
        if (m_downloading) {
            QMessageBox box(QMessageBox::NoIcon, tr("Download already started"),
                            tr("Download of the update is already started and is not finished yet.\n"),
                            QMessageBox::Ok, m_owner);
            showBox(box);
            return;
        }
    }
    const QUrl url = addressBelowWebBase(QLatin1String(kNoticePath));
    // No reply will come, so the progress is ended and checkFinished is emitted here. The box
    // appears only for a manual check.
    if (!isAllowedAddress(url)) {
        emit checkProgress(QString(), 100, 100);
        failCheck(refusedText(url) + QLatin1String(". \n"));
        emit checkFinished();
        return;
    }
    emit noticeRequested(url);
    const QString tooLarge =
        tr("The update notice is larger than %1 KB").arg(kUpdateNoticeMaxBytes / 1024);
    // m_check is set before readyRead is connected, so the first chunk already finds it.
    m_check = get(m_noticeClient, url, kUpdateNoticeMaxBytes, tooLarge);
    m_notice.clear();
    // Taken as it comes: nothing larger than a notice is kept, whatever the
    // server sends.
    connect(m_check, &QNetworkReply::readyRead, this, [this, tooLarge] {
        if (!m_check) return;
        m_notice += m_check->readAll();
        // Refusing here bounds the buffer even when the server sends no length.
        if (m_notice.size() > kUpdateNoticeMaxBytes) refuse(m_check, tooLarge);
    });
    // Automatic checks report no progress.
    if (m_manual) emit checkProgress(tr("Checking for updates ..."), 10, 100);
}

void KlUpdateManager::cancelCheck() {
    if (!m_check) return;
    // Marked so that autoUpd_Parse ends without a box; checkFinished is still emitted.
    m_check->setProperty(kCancelledProperty, true);
    m_check->abort();
}

void KlUpdateManager::failCheck(const QString& text) {
    if (!m_manual) return;
    QMessageBox box(QMessageBox::NoIcon, tr("Check For Update failed"), text, QMessageBox::Ok,
                    m_owner);
    showBox(box);
}

void KlUpdateManager::autoUpd_Parse(QNetworkReply* reply) {
    // Deleted only after control returns to the event loop, so the reply stays readable for the
    // rest of this function.
    reply->deleteLater();
    // A reply that is no longer m_check leaves the current check untouched.
    if (reply == m_check) m_check = nullptr;
    emit checkProgress(QString(), 100, 100);
    // The guard emits checkFinished on every return below, after any box has closed.
    struct Finished {
        KlUpdateManager* manager;
        ~Finished() { emit manager->checkFinished(); }
    } finished{this};

    if (reply->property(kCancelledProperty).toBool()) return;
    if (reply->error() != QNetworkReply::NoError) {
        const QVariant refused = reply->property(kRefusedProperty);
        // A reason stored by refuse wins over the abort's generic error text.
        failCheck(QStringLiteral("%1. \n").arg(refused.isValid() ? refused.toString()
                                                                 : reply->errorString()));
        return;
    }
    // Picks up bytes still buffered after the last readyRead, reading at most one byte past the
    // limit.
    m_notice += reply->read(kUpdateNoticeMaxBytes + 1);
    const KlUpdateNotice notice = klReadUpdateNotice(m_notice);
    m_notice.clear();
    if (notice.status == KlUpdateNotice::NotXml) {
        failCheck(tr("The software has encountered an internal error with checking for updates. \n"));
        return;
    }
    // A wrong root goes only to standard error, with no box, even for a manual check.
    if (notice.status == KlUpdateNotice::WrongRoot) {
        const QString tag = QString(notice.rootTag).replace(QLatin1String("Korvane"),
                                                            QLatin1String("Korvane "));
        std::fprintf(stderr, "%s is Not a Mosvel update file, \n", qPrintable(tag));
        return;
    }
    // Any other status ends the check silently.
    if (notice.status != KlUpdateNotice::Read) return;
    m_remoteVersion = notice.version;
    if (!isNewer(m_remoteVersion, QLatin1String(currentVersion()))) {
        if (m_manual) {
            QMessageBox box(QMessageBox::NoIcon, tr("Updates Not Available"),
                            tr("You are running the latest version of the software. \n"),
                            QMessageBox::Ok, m_owner);
            showBox(box);
        }
        return;
    }
    // Kept for startDownload and for the digest check in offerDownloaded.
    m_downloadAddress = notice.downloadAddress;
    m_sha256 = notice.sha256;
    m_notes = notice.notes;

    QMessageBox offer(QMessageBox::NoIcon, tr("Updates available."),
                      tr("Do you want to download version V%1 now?").arg(m_remoteVersion),
                      QMessageBox::Yes | QMessageBox::No, m_owner);
    offer.setDefaultButton(QMessageBox::Yes);
    offer.setDetailedText(m_notes);
    if (showBox(offer) != QMessageBox::Yes) return;
    // A download may have begun while this box was open, from another check's offer.
    if (m_downloading) {
        QMessageBox box(QMessageBox::NoIcon, tr("Download already started"),
                        tr("Download of the update is already started and is not finished yet.\n"),
                        QMessageBox::Ok, m_owner);
        showBox(box);
        return;
    }
    startDownload();
}

void KlUpdateManager::startDownload() {
    // An empty address becomes an empty URL, which isAllowedAddress refuses, so the box reports
    // that no installer is named.
    const QUrl url = m_downloadAddress.trimmed().isEmpty() ? QUrl()
                                                           : addressBelowWebBase(m_downloadAddress);
    if (!isAllowedAddress(url)) {
        const QString reason = url.isEmpty() ? tr("The update notice names no installer.")
                                             : refusedText(url);
        QMessageBox box(QMessageBox::NoIcon, tr("Download Failed"),
                        tr("Download of the update has encountered a problem. \nPlease refer to the "
                           "error message below for possible cause. \n%1")
                            .arg(reason),
                        QMessageBox::Ok, m_owner);
        showBox(box);
        return;
    }
    auto* window = new QProgressDialog(m_owner, Qt::Window | Qt::CustomizeWindowHint |
                                                    Qt::WindowTitleHint |
                                                    Qt::WindowMinimizeButtonHint);
    // Deleted when closed. m_progressWindow is a QPointer and becomes null then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Download In Progress"));
    // The file name comes from the notice: never markup.
    auto* label = new QLabel(window);
    label->setTextFormat(Qt::PlainText);
    window->setLabel(label);
    window->setLabelText(tr("Downloading %1 ...").arg(url.fileName()));
    window->setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    window->setWindowOpacity(0.66667);
    window->setFixedSize(400, 80);
    // Reaching 100 neither hides nor resets the window; only closeProgressWindow closes it.
    window->setAutoReset(false);
    window->setAutoClose(false);
    window->setRange(0, 100);
    window->setValue(0);
    if (const QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Puts the window's bottom edge on the area's last row: bottom 1039 and height 80 give y
        // 960.
        window->move(area.left(), area.bottom() + 1 - window->height());
    }
    connect(window, &QProgressDialog::canceled, this, &KlUpdateManager::autoUpd_cancelled);
    m_progressWindow = window;
    // open creates a uniquely named file from the XXXXXX pattern; the file is removed when
    // m_received is reset.
    m_received = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("korvanemosvel4-download-XXXXXX")));
    if (!m_received->open()) {
        const QString reason = m_received->errorString();
        m_received.reset();
        closeProgressWindow();
        QMessageBox box(QMessageBox::NoIcon, tr("Download Failed"),
                        tr("Download of the update has encountered a problem. \nPlease refer to the "
                           "error message below for possible cause. \n%1")
                            .arg(reason),
                        QMessageBox::Ok, m_owner);
        showBox(box);
        return;
    }
    // Starts a fresh digest for this download.
    m_receivedHash.reset();
    m_downloading = true;
    m_download = get(m_downloadClient, url, kInstallerMaxBytes,
                     tr("The installer is larger than the limit of %1 MB")
                         .arg(kInstallerMaxBytes / (1024 * 1024)));
    // Bounds what the reply buffers between readyRead calls to 1 MiB.
    m_download->setReadBufferSize(1024 * 1024);
    connect(m_download, &QNetworkReply::readyRead, this, &KlUpdateManager::receiveInstaller);
    connect(m_download, &QNetworkReply::downloadProgress, this, &KlUpdateManager::autoUpd_Progress);
    // Shown from the event loop, after this call returns.
    QTimer::singleShot(0, window, &QWidget::show);
}

void KlUpdateManager::receiveInstaller() {
    // Also called once from autoUpd_downloadFinished to drain the last bytes; after a cancel or
    // failure there is nothing to write to.
    if (!m_download || !m_received) return;
    const QByteArray bytes = m_download->readAll();
    // Measured against what is already in the file, so the limit holds even when the server
    // understated the size.
    if (m_received->size() + bytes.size() > kInstallerMaxBytes) {
        refuse(m_download, tr("The installer is larger than the limit of %1 MB")
                               .arg(kInstallerMaxBytes / (1024 * 1024)));
        return;
    }
    // A short write, such as on a full disk, fails the download with the file's error.
    if (m_received->write(bytes) != bytes.size()) {
        refuse(m_download, m_received->errorString());
        return;
    }
    // Only bytes that were written are hashed, so the digest is that of the file.
    m_receivedHash.addData(bytes);
}

void KlUpdateManager::autoUpd_Progress(qint64 received, qint64 total) {
    if (!m_progressWindow) return;
    // 256 of 1024 bytes gives 25. An unknown total of -1 or a total of 0 gives 100, with no
    // division.
    m_progressWindow->setValue(received < total ? int(received * 100 / total) : 100);
}

void KlUpdateManager::closeProgressWindow() {
    if (!m_progressWindow) return;
    // Closing a progress dialog reports a cancel; this is not one.
    disconnect(m_progressWindow, nullptr, this, nullptr);
    m_progressWindow->close();
    m_progressWindow = nullptr;
}

void KlUpdateManager::autoUpd_cancelled() {
    // Cleared first, so autoUpd_downloadFinished sees a cancel and shows no box.
    m_downloading = false;
    if (m_download) m_download->abort();
    m_received.reset();
    closeProgressWindow();
}

void KlUpdateManager::autoUpd_downloadFinished(QNetworkReply* reply) {
    reply->deleteLater();
    // Replies of earlier, replaced downloads are only deleted.
    if (reply != m_download) return;
    // Drained before m_download is cleared, since receiveInstaller needs it.
    if (reply->error() == QNetworkReply::NoError) receiveInstaller();
    m_download = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        m_received.reset();
        // A cancelled download has already cleared downloading.
        if (m_downloading) {
            const QVariant refused = reply->property(kRefusedProperty);
            QMessageBox box(QMessageBox::NoIcon, tr("Download Failed"),
                            tr("Download of the update has encountered a problem. \nPlease refer "
                               "to the error message below for possible cause. \n%1")
                                .arg(refused.isValid() ? refused.toString() : reply->errorString()),
                            QMessageBox::Ok, m_owner);
            m_downloading = false;
            closeProgressWindow();
            showBox(box);
        }
        m_downloading = false;
        closeProgressWindow();
        return;
    }
    m_downloading = false;
    closeProgressWindow();
    QString fileName = reply->url().fileName();
    // An empty name, "." or ".." would name a folder when joined below, so "download" is used
    // instead.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        fileName = QStringLiteral("download");
    // A file lost or unflushable ends the download without an offer.
    if (!m_received || !m_received->flush()) {
        m_received.reset();
        return;
    }
    // The hex digest is lowercase; the comparison with the notice ignores case.
    offerDownloaded(QString::fromLatin1(m_receivedHash.result().toHex()), fileName);
    // Save and install copy the file before this point, so the temporary file can go.
    m_received.reset();
}

namespace {

// Copies a whole file into `to`, opened with `mode`; false with the reason.
bool copyInto(QFile& from, QFile& to, QIODevice::OpenMode mode, QFile::Permissions permissions,
              QString* why) {
    // Rewinds first, since the position is at the end after the download.
    if (!from.seek(0) || !to.open(mode, permissions)) {
        *why = to.errorString();
        return false;
    }
    QByteArray chunk;
    // Ends after writing the empty final chunk. A read error also yields an empty chunk and is
    // caught by the error check below.
    do {
        chunk = from.read(1024 * 1024);
        if (to.write(chunk) != chunk.size()) {
            *why = to.errorString();
            return false;
        }
    } while (!chunk.isEmpty());
    if (from.error() != QFile::NoError) {
        *why = from.errorString();
        return false;
    }
    // Close flushes, so write errors that show only then are caught too.
    to.close();
    if (to.error() != QFile::NoError) {
        *why = to.errorString();
        return false;
    }
    return true;
}

}  // namespace

void KlUpdateManager::offerDownloaded(const QString& digest, const QString& fileName) {
    // Repeats only after a refused install. Save, Cancel, closing the box or a started install end
    // it.
    for (;;) {
        QMessageBox box(QMessageBox::NoIcon, tr("Download completed"),
                        tr("The update %1 is completely downloaded. \nClick Install button to exit "
                           "the plug-in and install the update, \nor click Save button to save the "
                           "file.")
                            .arg(fileName),
                        QMessageBox::Cancel, m_owner);
        QPushButton* install = box.addButton(tr("Install"), QMessageBox::AcceptRole);
        QPushButton* save = box.addButton(tr("Save"), QMessageBox::ActionRole);
        box.setDefaultButton(install);
        showBox(box);
        if (box.clickedButton() == save) {
            saveDownloaded(fileName);
            return;
        }
        if (box.clickedButton() != install) return;
        // An empty m_sha256 never equals the 64-digit digest, so an unpublished digest is always
        // refused.
        if (digest.compare(m_sha256, Qt::CaseInsensitive) == 0) {
            installDownloaded(fileName);
            return;
        }
        // Refused: back to the choice, where Save still works.
        const QString why =
            m_sha256.isEmpty()
                ? tr("The update notice publishes no SHA-256 digest for %1, so it cannot be "
                     "verified and will not be installed. \nYou can still save the file.")
                      .arg(fileName)
                : tr("The SHA-256 digest of %1 does not match the one published in the update "
                     "notice, so it will not be installed. \nExpected: %2\nReceived: %3\nYou can "
                     "still save the file.")
                      .arg(fileName, m_sha256, digest);
        QMessageBox refused(QMessageBox::NoIcon, tr("Install refused"), why, QMessageBox::Ok,
                            m_owner);
        showBox(refused);
    }
}

void KlUpdateManager::saveDownloaded(const QString& fileName) {
    const QString path = m_chooseSavePath(
        m_owner, tr("Save File"), QDir::home().filePath(QStringLiteral("Desktop/") + fileName));
    if (path.isEmpty()) return;
    QFile file(path);
    QString why;
    // WriteOnly truncates an existing file. A failure is written only to standard error.
    if (!copyInto(*m_received, file, QIODevice::WriteOnly,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, &why)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(path),
                     qPrintable(why));
    }
}

bool KlUpdateManager::installDownloaded(const QString& fileName) {
    // A fresh folder only the user can enter; it stays, the installer runs from it.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("korvanemosvel4-update-XXXXXX")));
    if (!folder.isValid()) {
        installFailed(fileName, folder.errorString());
        return false;
    }
    const QString path = folder.filePath(fileName);
    QFile file(path);
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QString why;
    // NewOnly fails if the file exists. setPermissions makes the owner-execute bit certain however
    // the file was created.
    if (!copyInto(*m_received, file, QIODevice::WriteOnly | QIODevice::NewOnly, mode, &why) ||
        !file.setPermissions(mode)) {
        installFailed(path, why.isEmpty() ? file.errorString() : why);
        return false;
    }
    // Keeps the folder after the QTemporaryDir goes out of scope.
    folder.setAutoRemove(false);
    m_installerPath = path;
    // The removal run first, watched until it ends however long it takes;
    // started directly, never through a shell.
    auto* removal = new QProcess(this);
    m_removal = removal;
    // No input or output; its error channel goes to the editor's.
    removal->setStandardInputFile(QProcess::nullDevice());
    removal->setStandardOutputFile(QProcess::nullDevice());
    removal->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(removal, &QProcess::errorOccurred, this, [this, removal](QProcess::ProcessError error) {
        // Only a start failure is reported here; after any other error, finished still follows.
        if (error != QProcess::FailedToStart) return;
        removal->deleteLater();
        installFailed(m_installerPath, removal->errorString());
    });
    // Any exit code or crash leads on to the install run.
    connect(removal, &QProcess::finished, this, [this, removal] {
        removal->deleteLater();
        startInstaller();
    });
    // Runs the downloaded file directly with these arguments, not through a shell.
    removal->start(path, {QStringLiteral("/s"), QStringLiteral("MODIFY=FALSE"),
                          QStringLiteral("REMOVE=TRUE"), QStringLiteral("UNINSTALL=YES")});
    return true;
}

void KlUpdateManager::startInstaller() {
    QProcess installer;
    installer.setProgram(m_installerPath);
    installer.setStandardInputFile(QProcess::nullDevice());
    installer.setStandardOutputFile(QProcess::nullDevice());
    // Detached, so the installer outlives the editor; the stack QProcess only launches it. It gets
    // no arguments.
    if (!installer.startDetached()) {
        installFailed(m_installerPath, installer.errorString());
        return;
    }
    // The installer runs: the editor leaves.
    emit closeRequested();
}

void KlUpdateManager::installFailed(const QString& path, const QString& reason) {
    // Standard error gets the full path; the box shows only the file name.
    std::fprintf(stderr, "Could not start %s: %s\n", qPrintable(path), qPrintable(reason));
    QMessageBox box(QMessageBox::NoIcon, tr("Install Failed"),
                    tr("The update %1 could not be started. \n%2")
                        .arg(QFileInfo(path).fileName(), reason),
                    QMessageBox::Ok, m_owner);
    showBox(box);
}
