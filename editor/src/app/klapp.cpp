/*
 * Sets up the editor's application object, style and identity. KlStyle puts a dark palette over
 * the Windows style and draws disabled icons grey and faded. KLApp::notify sends space-bar presses
 * and releases to the registered main window while its keys are active, and drops tool tips when
 * the setting turns them off. An exception from any event handler is kept, the loop is told to
 * exit, and rethrowFailure raises it after the loop has returned.
 */
#include "app/klapp.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QSettings>
#include <QStyleFactory>

#include "app/klsettingskeys.h"


KlStyle::KlStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

void KlStyle::polish(QPalette& palette) {
    // The palette is first built from the window grey, so every role gets a shade derived from it,
    // and the lines below override only the roles that need a fixed colour.
    palette = QPalette(QColor(50, 50, 50));
    palette.setBrush(QPalette::Base, QColor(88, 88, 88));
    palette.setBrush(QPalette::Light, QColor(88, 88, 88));
    palette.setBrush(QPalette::Highlight, QColor(66, 128, 255));
    palette.setBrush(QPalette::Window, QColor(50, 50, 50));
    // Slider grooves and frames drawn from these stand out from the window.
    palette.setBrush(QPalette::Dark, QColor(20, 20, 20));
    palette.setBrush(QPalette::Shadow, QColor(8, 8, 8));
    palette.setBrush(QPalette::Mid, QColor(72, 72, 72));
    palette.setBrush(QPalette::Midlight, QColor(128, 128, 128));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QColor(118, 118, 118));
}

QPixmap KlStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                     const QStyleOption* option) const {
    if (mode != QIcon::Disabled) return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    QImage faded = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < faded.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(faded.scanLine(y));
        for (int x = 0; x < faded.width(); ++x) {
            const int grey = qGray(row[x]);
            // Alpha is cut to 30% with integer division: opaque 255 becomes 76, and 128 becomes
            // 38.
            row[x] = qRgba(grey, grey, grey, qAlpha(row[x]) * 30 / 100);
        }
    }
    return QPixmap::fromImage(faded);
}

KLApp::KLApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool KLApp::notify(QObject* receiver, QEvent* event) {
    try {
        if (m_window) {
            const QEvent::Type type = event->type();
            if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && m_window->keysActive() &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
                // Repeats of a held key change nothing.
                if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                    m_window->spaceKey(type == QEvent::KeyPress);
                // The event is consumed even for repeats, so no widget also acts on the space bar.
                return true;
            }
            if (type == QEvent::ToolTip && !klToolTipsEnabled()) return true;
        }
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Nothing may pass through the event loop; the run raises it again.
        if (!m_failure) m_failure = std::current_exception();
        // Only the first failure is kept, so a later throw while the loop winds down cannot
        // replace it.
        exit(-1);
        return true;
    }
}

void KLApp::rethrowFailure() {
    if (!m_failure) return;
    std::exception_ptr failure = m_failure;
    // The failure is cleared before it is raised, so a second call does nothing.
    m_failure = nullptr;
    std::rethrow_exception(failure);
}

void klSetApplicationIdentity() {
    // The resources live in a static library: referencing them keeps them linked.
    Q_INIT_RESOURCE(editor);
    QCoreApplication::setOrganizationDomain(QStringLiteral("korvanelabs.example"));
    QCoreApplication::setOrganizationName(QStringLiteral("KorvaneLabs"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanemosvel4"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.0.2"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
}

bool klToolTipsEnabled() {
    // The setting is read on every call, and a missing key counts as on.
    return QSettings().value(klsettings::kToolTips, true).toBool();
}
