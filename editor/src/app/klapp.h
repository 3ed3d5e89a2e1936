// The application object, its identity and its style.
#pragma once

#include <QApplication>
#include <QProxyStyle>

#include <exception>

// What the application's key handling needs of the main window.
class KlKeyTarget {
public:
    // False while a dialog of the window takes the keys.
    virtual bool keysActive() const = 0;
    // The space bar went down (true) or up: the source shows while it is held.
    virtual void spaceKey(bool pressed) = 0;

protected:
    ~KlKeyTarget() = default;
};

// The dark-grey look with a blue selection colour, over the Windows style.
class KlStyle : public QProxyStyle {
public:
    KlStyle();
    using QProxyStyle::polish;
    void polish(QPalette& palette) override;
    // Disabled icons are drawn faded, so they read as disabled on the dark palette.
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                const QStyleOption* option) const override;
};

class KLApp : public QApplication {
    Q_OBJECT

public:
    KLApp(int& argc, char** argv);

    void setMainWindow(KlKeyTarget* window) { m_window = window; }
    KlKeyTarget* mainWindow() const { return m_window; }

    // The space bar shows the source while held; tool tips obey the
    // "ENABLE_TOOLTIP" setting. A failure raised by an event handler ends
    // every event loop and is kept for takeFailure().
    bool notify(QObject* receiver, QEvent* event) override;

    // Raises the kept failure, if any, and forgets it.
    void rethrowFailure();

private:
    KlKeyTarget* m_window = nullptr;
    std::exception_ptr m_failure;
};

// Organisation, application name and version, window icon.
void klSetApplicationIdentity();
// The "ENABLE_TOOLTIP" setting.
bool klToolTipsEnabled();
