/*
 * Builds a strip of five tool buttons, Undo, Redo, Snap, Prev and Next, wired straight to the
 * document's history and snapshot slots. The document's historyStatusChange and snapshotsChanged
 * signals drive the two refresh methods, which set enabled states and texts from the document's
 * state at that moment. Undo and Redo are enabled only while the preview is shown and the status
 * bits allow them, and their tool tips name the step when the history gives a name. Prev and Next
 * start disabled, and in this file only refreshSnapshots enables them.
 */
#include "panels/klhistorybox.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QToolButton>

#include "document/myimagedata.h"
#include "panels/klwindowtext.h"

namespace {

// The tool tips of Undo and Redo, plain and with the name of the entry
// they step over.
const char* const kUndoTip = QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Z) Undo");
const char* const kRedoTip = QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Shift-Z) Redo");
const char* const kUndoNamedTip = QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Z) Undo: %1");
const char* const kRedoNamedTip = QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Shift-Z) Redo: %1");

// An empty name, which is also what the caller passes when there is no history, gives the plain
// tip; otherwise the name fills %1, so "Blur" gives "(Ctrl-Z) Undo: Blur" before translation.
QString stepTip(const char* plain, const char* named, const QString& name) {
    return name.isEmpty() ? klWindowText(plain) : klWindowText(named).arg(name);
}

}  // namespace

// The document is held by reference, so it must outlive the box.
KlHistoryBox::KlHistoryBox(MyImageData& document, QWidget* parent) : QGroupBox(parent), m_document(document) {
    // The panel's width; the other buttons give way so "Snap-99" is never cut short.
    setFixedSize(240, 44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The loop stores the buttons by position and they are later indexed by Undo, Redo, Snap, Prev
    // and Next, so the entries must stay in the order those names index.
    const struct {
        const char* text;
        const char* icon;
        const char* tip;
        const char* key;
    } buttons[5] = {
        {QT_TRANSLATE_NOOP("MyMainWindow", "Undo"), ":/resources/undo.png", kUndoTip, "Ctrl+Z"},
        {QT_TRANSLATE_NOOP("MyMainWindow", "Redo"), ":/resources/redo.png", kRedoTip, "Ctrl+Shift+Z"},
        // The S key reaches Snap through the window's key handling.
        {QT_TRANSLATE_NOOP("MyMainWindow", "Snap"), ":/resources/camera.png",
         QT_TRANSLATE_NOOP("MyMainWindow", "(S) Capture a snapshot of the current settings."), nullptr},
        {QT_TRANSLATE_NOOP("MyMainWindow", "Prev"), ":/resources/camera_undo.png",
         QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Shift-P) Recall previous snapshot."), "Ctrl+Shift+P"},
        {QT_TRANSLATE_NOOP("MyMainWindow", "Next"), ":/resources/camera_redo.png",
         QT_TRANSLATE_NOOP("MyMainWindow", "(Ctrl-Shift-N) Recall next snapshot."), "Ctrl+Shift+N"},
    };
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(this);
        b->setText(klWindowText(buttons[i].text));
        b->setIcon(QIcon(QLatin1String(buttons[i].icon)));
        b->setIconSize(QSize(20, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setToolTip(klWindowText(buttons[i].tip));
        // Snap's key is null, so it gets no shortcut here.
        if (buttons[i].key) b->setShortcut(QKeySequence(QLatin1String(buttons[i].key)));
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        row->addWidget(b);
        m_buttons[i] = b;
    }
    // The minimum width fits the name klSnapshotName gives for 98 plus 6 pixels, so the button
    // need not widen when later snapshot names replace its text.
    m_buttons[Snap]->setMinimumWidth(
        m_buttons[Snap]->fontMetrics().horizontalAdvance(klSnapshotName(98)) + 6);
    connect(m_buttons[Undo], &QToolButton::clicked, &m_document, &MyImageData::undo);
    connect(m_buttons[Redo], &QToolButton::clicked, &m_document, &MyImageData::redo);
    connect(m_buttons[Snap], &QToolButton::clicked, &m_document, &MyImageData::captureSnapshot);
    connect(m_buttons[Prev], &QToolButton::clicked, &m_document, &MyImageData::recallPreviousSnapshot);
    connect(m_buttons[Next], &QToolButton::clicked, &m_document, &MyImageData::recallNextSnapshot);
    connect(&m_document, &MyImageData::historyStatusChange, this, &KlHistoryBox::refreshHistory);
    connect(&m_document, &MyImageData::snapshotsChanged, this, &KlHistoryBox::refreshSnapshots);
    // Sets Undo and Redo before any signal arrives; refreshSnapshots is not called, so Snap keeps
    // its text and stays enabled until the first snapshotsChanged.
    refreshHistory();
    m_buttons[Prev]->setEnabled(false);
    m_buttons[Next]->setEnabled(false);
}

// Hiding the preview disables Undo and Redo at once whatever the status; showing it again re-reads
// the status.
void KlHistoryBox::setPreviewShown(bool shown) {
    m_previewShown = shown;
    refreshHistory();
}

void KlHistoryBox::refreshHistory() {
    const int status = m_document.historyStatus();
    // Bit value 1 allows Undo and bit value 2 allows Redo: status 3 enables both, status 2 only
    // Redo, status 0 neither.
    m_buttons[Undo]->setEnabled(m_previewShown && (status & 1));
    m_buttons[Redo]->setEnabled(m_previewShown && (status & 2));
    const KlHistory* history = m_document.history();
    m_buttons[Undo]->setToolTip(stepTip(kUndoTip, kUndoNamedTip, history ? history->undoName() : QString()));
    m_buttons[Redo]->setToolTip(stepTip(kRedoTip, kRedoNamedTip, history ? history->redoName() : QString()));
}

void KlHistoryBox::refreshSnapshots() {
    const KlSnapshots& snapshots = m_document.snapshots();
    // Snap is disabled once the snapshots are full; a current index below zero leaves Snap's text
    // as it was.
    m_buttons[Snap]->setEnabled(!snapshots.full());
    m_buttons[Prev]->setEnabled(snapshots.canStepBack());
    m_buttons[Next]->setEnabled(snapshots.canStepForward());
    if (snapshots.current() >= 0)
        m_buttons[Snap]->setText(klSnapshotName(snapshots.current()));
}
