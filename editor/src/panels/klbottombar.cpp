/*
 * Builds the window's bottom strip as one row: the menu button at the left, a hidden progress bar,
 * caption and update-check stop button between two stretches so they sit in the middle, and Cancel
 * and OK at the right. The constructor only creates and places widgets; the owning window reaches
 * them through the accessors and wires their clicks. showProgress is called again and again during
 * long work: the first call while the bar is hidden fixes the range and caption, later calls only
 * move the value, and a call with done at or past total hides both again.
 */
#include "panels/klbottombar.h"
#include "panels/klwindowtext.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

KlBottomBar::KlBottomBar(QMenu* menu, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    // The fixed vertical policy keeps the bar at its layout height when the window grows; only its
    // width follows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 3, 12, 3);
    m_menuButton = new QToolButton(this);
    m_menuButton->setFixedSize(92, 25);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // InstantPopup opens the menu on any click of the button, not only on an arrow part.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setText(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Menu...")));
    m_menuButton->setIcon(QIcon(QStringLiteral(":/resources/menu.png")));
    m_menuButton->setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "More options")));
    m_menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
    m_menuButton->setMenu(menu);
    row->addWidget(m_menuButton);
    row->addStretch();
    m_progressBar = new QProgressBar(this);
    m_progressBar->setMinimumWidth(200);
    m_progressBar->hide();
    m_progressLabel = new QLabel(this);
    m_progressLabel->hide();
    // The stop button starts hidden and nothing in this class shows it.
    m_stopCheck = new QToolButton(this);
    m_stopCheck->setObjectName(QStringLiteral("stopUpdateCheck"));
    m_stopCheck->setText(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Cancel")));
    m_stopCheck->setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Stop checking for updates")));
    m_stopCheck->hide();
    row->addWidget(m_progressBar);
    row->addWidget(m_progressLabel);
    row->addWidget(m_stopCheck);
    row->addStretch();

    m_cancel = new QPushButton(QIcon(QStringLiteral(":/resources/cancel.png")),
                               klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Cancel")), this);
    m_cancel->setFixedSize(92, 27);
    m_cancel->setToolTip(
        klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "(Esc) Cancel Korvane plug-in and do not save changes.")));
    // Escape is bound to this button so it goes through the Cancel click; the window's own reject
    // does nothing.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_ok = new QPushButton(QIcon(QStringLiteral(":/resources/ok.png")),
                           klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "OK")), this);
    m_ok->setFixedSize(92, 27);
    m_ok->setToolTip(
        klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Enter) Close Korvane plug-in and apply the result.")));
    m_ok->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    // With autoDefault off neither button becomes the dialog's default on focus, so a plain Return
    // presses neither; OK keeps only Ctrl+Return.
    for (QPushButton* b : {m_cancel, m_ok}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
}

void KlBottomBar::showProgress(const QString& caption, int done, int total) {
    // Also hides at once when total is zero or less, so the bar never appears with an empty range;
    // done 10 of total 10 hides it.
    if (done >= total) {
        m_progressBar->hide();
        m_progressLabel->hide();
        return;
    }
    // Range and caption are set only as the bar appears: after ("A", 0, 50), a call ("B", 20, 80)
    // only sets the value to 20, leaving caption A and range 0..50.
    if (m_progressBar->isHidden()) {
        m_progressBar->setRange(0, total);
        m_progressBar->show();
        m_progressLabel->setText(caption);
        m_progressLabel->show();
    }
    m_progressBar->setValue(done);
}
