// klmosvel4-open: what the desktop starts for "Open With → Korvane Mosvel
// 4". The editor's own image-file mode writes back over the file it opened,
// which from a file manager would replace the user's original; instead each
// photo goes through `klhost --dialog` (the editor's window) into a new file
// beside it, photo-clean.jpg or, when that exists, photo-clean-2.jpg and so
// on, and the user is told where it went.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#ifndef KL_VERSION
#define KL_VERSION "0"
#endif

namespace {

const QString kTitle = QStringLiteral("Korvane Mosvel 4");

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The first free name beside the photo: its name with "-clean" (then
// "-clean-2", ...) before the extension; a name klhost cannot write as its
// own format gets ".png". A dangling link counts as taken.
QString besideName(const QString& photo) {
    const QFileInfo info(photo);
    const QString ext = info.suffix().toLower();
    const bool image = QStringList{"jpg", "jpeg", "png", "tif", "tiff"}.contains(ext);
    const QString base = image ? info.completeBaseName() : info.fileName();
    const QString tail = image ? "." + info.suffix() : QStringLiteral(".png");
    for (int n = 1;; ++n) {
        const QString name = base + "-clean" + (n > 1 ? "-" + QString::number(n) : QString()) + tail;
        const QString candidate = info.absoluteDir().filePath(name);
        const QFileInfo there(candidate);
        if (!there.exists() && !there.isSymLink()) return candidate;
    }
}

// klhost beside this program, else the one on the PATH.
QString klhostProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + "/klhost";
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral("klhost");
}

enum Outcome { Done = 0, Cancelled = 1, Failed = 2 };

void tell(bool boxes, bool problem, const QString& text) {
    std::fprintf(problem ? stderr : stdout, "klmosvel4-open: %s\n", qPrintable(QString(text).replace('\n', ' ')));
    if (!boxes) return;
    if (problem)
        QMessageBox::warning(nullptr, kTitle, text);
    else
        QMessageBox::information(nullptr, kTitle, text);
}

Outcome openOne(const QString& photo, bool boxes) {
    if (!QFileInfo(photo).isFile()) {
        tell(boxes, true, QStringLiteral("%1 is not a file.").arg(photo));
        return Failed;
    }
    const QString output = besideName(photo);
    QProcess klhost;
    klhost.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // klhost never replaces a file that exists, so a name taken meanwhile
    // is refused rather than overwritten.
    klhost.start(klhostProgram(), {"--dialog", photo, "-o", output});
    if (!klhost.waitForStarted(-1)) {
        tell(boxes, true, QStringLiteral("Cannot start klhost: %1").arg(klhost.errorString()));
        return Failed;
    }
    klhost.waitForFinished(-1);
    const QString errors = QString::fromLocal8Bit(klhost.readAllStandardError()).trimmed();
    if (klhost.exitStatus() == QProcess::NormalExit && klhost.exitCode() == 0) {
        tell(boxes, false, QStringLiteral("The cleaned photo is saved as\n%1").arg(output));
        return Done;
    }
    if (klhost.exitStatus() == QProcess::NormalExit && klhost.exitCode() == 1) return Cancelled;
    tell(boxes, true, QStringLiteral("%1 could not be cleaned:\n%2").arg(photo, errors));
    return Failed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool boxes = hasDisplay();
    // Without a display the messages go to the terminal only.
    if (!boxes && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("klmosvel4-open"));
    QApplication::setApplicationVersion(QStringLiteral(KL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Opens each PHOTO in the Korvane Mosvel 4 editor window and saves the result beside it as "
        "PHOTO-clean.EXT (PHOTO-clean-2.EXT, ... when that exists); the photo itself is never changed. "
        "Without a PHOTO it asks for one.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PHOTO"), QStringLiteral("JPEG, PNG or TIFF files."),
                                 QStringLiteral("[PHOTO...]"));
    parser.process(app);

    QStringList photos = parser.positionalArguments();
    if (photos.isEmpty()) {
        if (!boxes) {
            std::fprintf(stderr, "klmosvel4-open: no photo given\n");
            return Failed;
        }
        photos = QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Open Photos to Clean"), QDir::homePath(),
                                               QStringLiteral("Images (*.jpg *.jpeg *.png *.tif *.tiff "
                                                              "*.JPG *.JPEG *.PNG *.TIF *.TIFF)"));
        if (photos.isEmpty()) return Cancelled;
    }
    int worst = Done;
    for (const QString& photo : photos) worst = std::max(worst, int(openOne(photo, boxes)));
    return worst;
}
