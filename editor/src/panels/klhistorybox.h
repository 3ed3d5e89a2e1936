// The window's history box: Undo, Redo, Snap, Prev and Next over the
// document's history and snapshots. It follows the document's signals and
// asks the document for each step.
#pragma once

#include <QGroupBox>

class QToolButton;
class MyImageData;

class KlHistoryBox : public QGroupBox {
    Q_OBJECT

public:
    enum Button { Undo, Redo, Snap, Prev, Next };

    // document outlives the box.
    KlHistoryBox(MyImageData& document, QWidget* parent);

    QToolButton* button(Button which) const { return m_buttons[which]; }
    // Undo and redo are offered only while the preview is shown: they would
    // change what the source view cannot show.
    void setPreviewShown(bool shown);

private:
    void refreshHistory();
    void refreshSnapshots();

    MyImageData& m_document;
    QToolButton* m_buttons[5] = {};
    bool m_previewShown = true;
};
