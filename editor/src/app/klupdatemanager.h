// The update checker: asks the maker's web server for the update notice,
// once a day at start when the user allowed it and whenever the user asks,
// offers a newer version, downloads its installer with a small progress
// window, and saves it or installs it.
//
// Only https addresses and addresses on 127.0.0.1 are requested, and only
// such redirects followed. The installer is started only when the SHA-256
// of the downloaded bytes equals the "sha256" attribute of the notice's
// "link" element.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QNetworkAccessManager;
class QWidget;

class KlUpdateManager : public QObject {
    Q_OBJECT

public:
    // owner shows the progress of a check and owns the boxes.
    explicit KlUpdateManager(QWidget* owner);
    ~KlUpdateManager() override;

    static const char* currentVersion() { return "4.0.2"; }
    // True when remote names a newer version than current, number by number.
    static bool isNewer(const QString& remote, const QString& current);
    // Addresses that may be requested: https, or any scheme of http on 127.0.0.1.
    static bool isAllowedAddress(const QUrl& url);
    // The address of a path below the "WEB_BASE" setting; an absolute
    // address is kept as it is.
    static QUrl addressBelowWebBase(const QString& pathOrAddress);

    bool isDownloading() const { return m_downloading; }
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
    QNetworkReply* get(QNetworkAccessManager* client, const QUrl& url);
    // Message boxes carry the application icon; returns the button pressed.
    int showBox(QMessageBox& box);
    void failCheck(const QString& text);
    void startDownload();
    void closeProgressWindow();
    void offerDownloaded(const QByteArray& bytes, const QString& fileName);
    void saveDownloaded(const QByteArray& bytes, const QString& fileName);
    // True when the installer was started.
    bool installDownloaded(const QByteArray& bytes, const QString& fileName);

    QWidget* m_owner;
    bool m_manual = false;
    bool m_downloading = false;
    QString m_remoteVersion;
    QString m_downloadAddress;
    QString m_sha256;
    QString m_notes;
    QNetworkAccessManager* m_noticeClient;
    QNetworkAccessManager* m_downloadClient;
    QPointer<QNetworkReply> m_download;
    QPointer<QProgressDialog> m_progressWindow;
    SavePathChooser m_chooseSavePath;
};
