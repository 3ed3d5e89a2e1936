/*
 * Builds addresses under the configured web base and hands addresses to the desktop, telling the
 * user in a modal box when the desktop refuses one.
 */
#include "app/klweblinks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>

#include "document/klfatalerror.h"

QUrl klWebPage(const QString& path) {
    QUrl url = klWebBase();
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // DecodedMode takes the path as plain text and lets QUrl percent-encode characters such as
    // spaces.
    url.setPath(base + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path),
                QUrl::DecodedMode);
    return url;
}

bool klOpenWithDesktop(QWidget* parent, const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Mosvel"),
                    QCoreApplication::translate(
                        "QObject", "The desktop could not open this address:\n%1")
                        .arg(url.toDisplayString()),
                    QMessageBox::Ok, parent);
    box.setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    // The box blocks until dismissed, so false returns only after the user has seen it.
    box.exec();
    return false;
}
