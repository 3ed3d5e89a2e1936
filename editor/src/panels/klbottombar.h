// The window's bottom bar: the menu button, the progress of long work
// (a bar and its caption) and the two ways out, Cancel and OK.
#pragma once

#include <QFrame>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

class KlBottomBar : public QFrame {
    Q_OBJECT

public:
    KlBottomBar(QMenu* menu, QWidget* parent);

    QToolButton* menuButton() const { return m_menuButton; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Stops a running update check; shown by the window while one is shown.
    QToolButton* stopCheckButton() const { return m_stopCheck; }
    // Shows done of total under the caption given when the bar appears;
    // the bar goes once done reaches total.
    void showProgress(const QString& caption, int done, int total);

private:
    QToolButton* m_menuButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;
    QToolButton* m_stopCheck = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
