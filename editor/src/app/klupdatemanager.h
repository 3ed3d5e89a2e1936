// The update checker: asks the maker's web server for the update notice,
// once a day at start when the user allowed it and whenever the user asks,
// offers a newer version, downloads its installer with a small progress
// window, and saves it or installs it.
//
// Only https addresses and addresses on 127.0.0.1 are requested, and only
// such redirects followed. Every request ends when its server is silent for
// the timeout (20 s); the notice may hold 64 KB and the installer 512 MB.
// One check at a time. The installer goes to a temporary file as it comes,
// and is started only when its SHA-256 equals the "sha256" attribute of the
// notice's "link" element. Texts from the notice are shown as plain text.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QMessageBox;
class QNetworkAccessManager;
class QProcess;
class QTemporaryFile;
class QWidget;

class KlUpdateManager : public QObject {
    Q_OBJECT

public:
    // owner shows the progress of a check and owns the boxes.
    explicit KlUpdateManager(QWidget* owner);
    ~KlUpdateManager() override;

    static const char* currentVersion() { return "4.0.2"; }
    static constexpr qint64 kInstallerMaxBytes = qint64(512) * 1024 * 1024;
    static constexpr int kDefaultTimeoutMs = 20000;
    // True when remote names a newer version than current, number by number.
    static bool isNewer(const QString& remote, const QString& current);
    // Addresses that may be requested: https, or any scheme of http on 127.0.0.1.
    static bool isAllowedAddress(const QUrl& url);
    // The address of a path below the "WEB_BASE" setting; an absolute
    // address is kept as it is.
    static QUrl addressBelowWebBase(const QString& pathOrAddress);

    bool isDownloading() const { return m_downloading; }
    // True while the notice is requested.
    bool isChecking() const { return !m_check.isNull(); }
    // Ends a running check without a box.
    void cancelCheck();
    // How long a server may stay silent before its request fails.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // Aborts a running download and closes its progress window.
    void stopDownload() { autoUpd_cancelled(); }
    QProgressDialog* progressWindow() const { return m_progressWindow; }

    // Asks where to save the installer: (owner, title, proposed path) -> path,
    // empty when cancelled. The save dialog unless replaced.
    using SavePathChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    void setSavePathChooser(SavePathChooser chooser) { m_chooseSavePath = std::move(chooser); }

public slots:
    void checkForUpdate(bool automatic);

signals:
    // The check's progress in the owner: caption, then done of total.
    void checkProgress(const QString& caption, int done, int total);
    // The notice was requested; the check ends with checkFinished.
    void noticeRequested(const QUrl& url);
    void checkFinished();
    // The installer was started: the editor closes as if cancelled.
    void closeRequested();

private slots:
    void autoUpd_Parse(QNetworkReply* reply);
    void autoUpd_downloadFinished(QNetworkReply* reply);
    void autoUpd_Progress(qint64 received, qint64 total);
    void autoUpd_cancelled();

private:
    // A request that fails when its server is silent for the timeout or
    // announces or sends more than maxBytes (tooLarge says why).
    QNetworkReply* get(QNetworkAccessManager* client, const QUrl& url, qint64 maxBytes,
                       const QString& tooLarge);
    void receiveInstaller();
    // Message boxes carry the application icon; returns the button pressed.
    int showBox(QMessageBox& box);
    void failCheck(const QString& text);
    void startDownload();
    void closeProgressWindow();
    void offerDownloaded(const QString& digest, const QString& fileName);
    void saveDownloaded(const QString& fileName);
    // Starts the removal run of the installer; the install run follows when
    // it ends. False (with a box) when it could not be started.
    bool installDownloaded(const QString& fileName);
    void startInstaller();
    void installFailed(const QString& path, const QString& reason);

    QWidget* m_owner;
    bool m_manual = false;
    bool m_downloading = false;
    QString m_remoteVersion;
    QString m_downloadAddress;
    QString m_sha256;
    QString m_notes;
    QNetworkAccessManager* m_noticeClient;
    QNetworkAccessManager* m_downloadClient;
    QPointer<QNetworkReply> m_check;
    QByteArray m_notice;  // as it arrives
    QPointer<QNetworkReply> m_download;
    // The installer as it arrives, and its digest.
    std::unique_ptr<QTemporaryFile> m_received;
    QCryptographicHash m_receivedHash{QCryptographicHash::Sha256};
    QPointer<QProcess> m_removal;
    QString m_installerPath;
    int m_timeoutMs = kDefaultTimeoutMs;
    QPointer<QProgressDialog> m_progressWindow;
    SavePathChooser m_chooseSavePath;
};
