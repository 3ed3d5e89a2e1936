/*
 * Builds and shows the fatal-error report. The main text joins the title and the error code, and
 * the informative text adds the detail and a support notice. The box offers to dump the in-memory
 * trace, to search the knowledge base, or to cancel. reportFatalError traces the main text first.
 * It prints to standard error when there is no application or the platform is headless; otherwise
 * it shows the box modally and acts on the button clicked.
 */
#include "document/klfatalerror.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <cstdio>
#include <memory>

#include "klmemtrace.h"
#include "app/klsettingskeys.h"

namespace {

const char kDefaultWebBase[] = "https://www.korvanelabs.example";

}  // namespace

bool klIsHeadless() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

QString klFatalMainText(int code, const QString& title) {
    // Example: code 12 with title "Load" gives "Load - Error Code: 12"; an empty title leaves just
    // "Error Code: 12".
    const QString line = QStringLiteral("Error Code: %1").arg(code);
    return title.isEmpty() ? line : title + QLatin1String(" - ") + line;
}

QString klFatalInformativeText(const QString& detail) {
    return detail + QLatin1String("<p>") +
           QCoreApplication::translate(
               "QObject",
               "The plug-in has encounterred an error, and it will terminate. \n<p>Please contact "
               "our techincal support with the dumped trace file, or \nSearch Korvane Knowledge "
               "Base for possible solution.");
}

QUrl klWebBase() {
    // StrictMode makes a malformed setting invalid, so it falls back to the default below.
    const QUrl base(QSettings().value(klsettings::kWebBase, QLatin1String(kDefaultWebBase))
                        .toString(),
                    QUrl::StrictMode);
    const QString scheme = base.scheme();
    if (base.isValid() && !base.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return base;
    return QUrl(QLatin1String(kDefaultWebBase));
}

QUrl klKnowledgeBaseUrl(const QString& mainText) {
    QUrl url = klWebBase();
    QString path = url.path();
    // Trailing slashes are dropped so the joined path has exactly one separator before "support".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/support/kb/index.php"));
    // The text is percent-encoded whole, so it cannot add query items.
    url.setQuery(QLatin1String("View=search&s=1&q=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(mainText)) +
                     QLatin1String("&sb=Go"),
                 QUrl::StrictMode);
    return url;
}

bool klDumpTrace(const QString& path) {
    kl::KlMemTrace* trace = kl::KlMemTrace::current();
    QString reason = QStringLiteral("no file name was chosen");
    // An empty path keeps the default reason; a failed dump may replace reason through the pointer
    // it is given.
    if (!path.isEmpty() && trace && trace->dump(path, &reason)) return true;
    // A chosen path with no active trace gets its own reason instead of the cancelled-choice one.
    if (!trace && !path.isEmpty()) reason = QStringLiteral("no trace");
    std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(path),
                 qPrintable(reason));
    return false;
}

QMessageBox* klFatalErrorBox(const QString& mainText, const QString& detail) {
    auto* box = new QMessageBox;
    box->setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box->setText(mainText);
    box->setInformativeText(klFatalInformativeText(detail));
    QPushButton* dump =
        box->addButton(QCoreApplication::translate("QObject", "Dump Trace"), QMessageBox::AcceptRole);
    box->addButton(QCoreApplication::translate("QObject", "Search Knowledge Base"),
                   QMessageBox::ActionRole);
    box->addButton(QMessageBox::Cancel);
    // The dump button is made the default, which reportFatalError relies on to tell which button
    // was clicked.
    box->setDefaultButton(dump);
    return box;
}

void reportFatalError(int code, const QString& title, const QString& detail) {
    const QString mainText = klFatalMainText(code, title);
    kl::klqTrace("Error", mainText);

    if (!qApp || klIsHeadless()) {
        std::fprintf(stderr, "klmosvel4_x64: %s%s%s\n", qPrintable(mainText),
                     detail.isEmpty() ? "" : ": ", qPrintable(detail));
        return;
    }
    // The box is owned here and deleted when this function returns.
    std::unique_ptr<QMessageBox> box(klFatalErrorBox(mainText, detail));
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // clickedButton can be null, so only the dump and search buttons act; Cancel or closing the
    // box does nothing further.
    if (clicked && clicked == box->defaultButton()) {
        const QString path = QFileDialog::getSaveFileName(
            nullptr, QCoreApplication::translate("QObject", "Save File"),
            QDir::homePath() + QLatin1String("/Desktop/kltrace.txt"));
        klDumpTrace(path);
    } else if (clicked && box->buttonRole(const_cast<QAbstractButton*>(clicked)) ==
                              QMessageBox::ActionRole) {
        QDesktopServices::openUrl(klKnowledgeBaseUrl(mainText));
    }
}
