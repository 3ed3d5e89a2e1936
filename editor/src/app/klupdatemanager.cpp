#include "app/klupdatemanager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDialog>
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
#include <QTimer>
#include <QVersionNumber>

#include <cstdio>

#include "document/klfatalerror.h"
#include "app/klsettingskeys.h"

namespace {

const char kDateFormat[] = "yyyyMMdd";
const char kNoticePath[] = "/updates/korvanemosvel4_linux.txt";
// Set on a reply that was stopped because of where it was sent.
const char kRefusedProperty[] = "klRefused";

QString refusedText(const QUrl& url) {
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
    for (QNetworkAccessManager* client : {m_noticeClient, m_downloadClient})
        client->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    connect(m_noticeClient, &QNetworkAccessManager::finished, this,
            &KlUpdateManager::autoUpd_Parse);
    connect(m_downloadClient, &QNetworkAccessManager::finished, this,
            &KlUpdateManager::autoUpd_downloadFinished);
}

KlUpdateManager::~KlUpdateManager() {
    m_downloading = false;
    if (m_download) m_download->abort();
    closeProgressWindow();
}

bool KlUpdateManager::isNewer(const QString& remote, const QString& current) {
    const QVersionNumber r = QVersionNumber::fromString(remote.trimmed());
    return !r.isNull() && QVersionNumber::compare(r, QVersionNumber::fromString(current)) > 0;
}

bool KlUpdateManager::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

QUrl KlUpdateManager::addressBelowWebBase(const QString& pathOrAddress) {
    const QUrl given(pathOrAddress.trimmed());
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

QNetworkReply* KlUpdateManager::get(QNetworkAccessManager* client, const QUrl& url) {
    QNetworkReply* reply = client->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isAllowedAddress(to)) {
            emit reply->redirectAllowed();
        } else {
            reply->setProperty(kRefusedProperty, refusedText(to));
            reply->abort();
        }
    });
    return reply;
}

int KlUpdateManager::showBox(QMessageBox& box) {
    box.setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    return box.exec();
}

void KlUpdateManager::checkForUpdate(bool automatic) {
    m_manual = !automatic;
    if (automatic) {
        QSettings settings;
        // Unset counts as off: the daily check starts once the user confirmed it.
        if (!settings.value(klsettings::kAutoUpdate).toBool()) return;
        const QDate last = QDate::fromString(
            settings.value(klsettings::kLastAutoUpdate, QStringLiteral("20100101")).toString(),
            QLatin1String(kDateFormat));
        const QDate today = QDate::currentDate();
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
        emit checkProgress(tr("Checking for updates ..."), 10, 100);
    }
    const QUrl url = addressBelowWebBase(QLatin1String(kNoticePath));
    if (!isAllowedAddress(url)) {
        emit checkProgress(QString(), 100, 100);
        failCheck(refusedText(url) + QLatin1String(". \n"));
        emit checkFinished();
        return;
    }
    emit noticeRequested(url);
    get(m_noticeClient, url);
}

void KlUpdateManager::failCheck(const QString& text) {
    if (!m_manual) return;
    QMessageBox box(QMessageBox::NoIcon, tr("Check For Update failed"), text, QMessageBox::Ok,
                    m_owner);
    showBox(box);
}

void KlUpdateManager::autoUpd_Parse(QNetworkReply* reply) {
    reply->deleteLater();
    emit checkProgress(QString(), 100, 100);
    struct Finished {
        KlUpdateManager* manager;
        ~Finished() { emit manager->checkFinished(); }
    } finished{this};

    if (reply->error() != QNetworkReply::NoError) {
        const QVariant refused = reply->property(kRefusedProperty);
        failCheck(QStringLiteral("%1. \n").arg(refused.isValid() ? refused.toString()
                                                                 : reply->errorString()));
        return;
    }
    QDomDocument notice;
    if (!notice.setContent(reply->readAll())) {
        failCheck(tr("The software has encountered an internal error with checking for updates. \n"));
        return;
    }
    const QDomElement root = notice.documentElement();
    if (root.tagName() != QLatin1String("Mosvel")) {
        const QString tag = QString(root.tagName()).replace(QLatin1String("Korvane"),
                                                            QLatin1String("Korvane "));
        std::fprintf(stderr, "%s is Not a Mosvel update file, \n", qPrintable(tag));
        return;
    }
    const QDomElement version = root.firstChildElement();
    if (version.tagName() != QLatin1String("version")) return;
    m_remoteVersion = version.text().trimmed();
    if (!isNewer(m_remoteVersion, QLatin1String(currentVersion()))) {
        if (m_manual) {
            QMessageBox box(QMessageBox::NoIcon, tr("Updates Not Available"),
                            tr("You are running the latest version of the software. \n"),
                            QMessageBox::Ok, m_owner);
            showBox(box);
        }
        return;
    }
    m_downloadAddress.clear();
    m_sha256.clear();
    m_notes.clear();
    QDomElement next = version.nextSiblingElement();
    if (next.tagName() == QLatin1String("link")) {
        m_downloadAddress = next.hasAttribute(QStringLiteral("linux_setup"))
                                ? next.attribute(QStringLiteral("linux_setup"))
                                : next.attribute(QStringLiteral("win_setup"));
        m_sha256 = next.attribute(QStringLiteral("sha256")).trimmed();
        next = next.nextSiblingElement();
    }
    if (next.tagName() == QLatin1String("notes")) m_notes = next.text();

    QMessageBox offer(QMessageBox::NoIcon, tr("Updates available."),
                      tr("Do you want to download version V%1 now?").arg(m_remoteVersion),
                      QMessageBox::Yes | QMessageBox::No, m_owner);
    offer.setDefaultButton(QMessageBox::Yes);
    offer.setDetailedText(m_notes);
    if (showBox(offer) != QMessageBox::Yes) return;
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
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Download In Progress"));
    window->setLabelText(tr("Downloading %1 ...").arg(url.fileName()));
    window->setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    window->setWindowOpacity(0.66667);
    window->setFixedSize(400, 80);
    window->setAutoReset(false);
    window->setAutoClose(false);
    window->setRange(0, 100);
    window->setValue(0);
    if (const QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.left(), area.bottom() + 1 - window->height());
    }
    connect(window, &QProgressDialog::canceled, this, &KlUpdateManager::autoUpd_cancelled);
    m_progressWindow = window;
    m_downloading = true;
    m_download = get(m_downloadClient, url);
    connect(m_download, &QNetworkReply::downloadProgress, this, &KlUpdateManager::autoUpd_Progress);
    QTimer::singleShot(0, window, &QWidget::show);
}

void KlUpdateManager::autoUpd_Progress(qint64 received, qint64 total) {
    if (!m_progressWindow) return;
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
    m_downloading = false;
    if (m_download) m_download->abort();
    closeProgressWindow();
}

void KlUpdateManager::autoUpd_downloadFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != m_download) return;
    m_download = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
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
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        fileName = QStringLiteral("download");
    offerDownloaded(reply->readAll(), fileName);
}

void KlUpdateManager::offerDownloaded(const QByteArray& bytes, const QString& fileName) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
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
            saveDownloaded(bytes, fileName);
            return;
        }
        if (box.clickedButton() != install) return;
        if (digest.compare(m_sha256, Qt::CaseInsensitive) == 0) {
            if (installDownloaded(bytes, fileName)) emit closeRequested();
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

void KlUpdateManager::saveDownloaded(const QByteArray& bytes, const QString& fileName) {
    const QString path = m_chooseSavePath(
        m_owner, tr("Save File"), QDir::home().filePath(QStringLiteral("Desktop/") + fileName));
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
    }
}

bool KlUpdateManager::installDownloaded(const QByteArray& bytes, const QString& fileName) {
    // A fresh folder only the user can enter; it stays, the installer runs from it.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("korvanemosvel4-update-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "Could not create a folder for the update: %s\n",
                     qPrintable(folder.errorString()));
        return false;
    }
    const QString path = folder.filePath(fileName);
    QFile file(path);
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode) ||
        file.write(bytes) != bytes.size() || !file.setPermissions(mode)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    file.close();
    folder.setAutoRemove(false);
    // Started directly, never through a shell.
    QProcess remove;
    remove.start(path, {QStringLiteral("/s"), QStringLiteral("MODIFY=FALSE"),
                        QStringLiteral("REMOVE=TRUE"), QStringLiteral("UNINSTALL=YES")});
    remove.waitForFinished(30000);
    const bool started = QProcess::startDetached(path, {});
    if (!started) std::fprintf(stderr, "Could not start %s\n", qPrintable(path));
    return started;
}
