// The row under the sliders: "Reset All", "Auto" and the "Method" box. It
// follows the document's automatic values and asks the document for each
// choice; `edited` tells the window that the user changed the parameters.
#pragma once

#include <QWidget>

class QPushButton;
class MyImageData;

class KlParamActions : public QWidget {
    Q_OBJECT

public:
    // document outlives the row.
    KlParamActions(MyImageData& document, QWidget* parent);

    QPushButton* resetAllButton() const { return m_resetAll; }
    QPushButton* autoButton() const { return m_auto; }

signals:
    void edited();

private:
    // The Auto button from the document's automatic values.
    void refreshAuto();

    MyImageData& m_document;
    QPushButton* m_resetAll = nullptr;
    QPushButton* m_auto = nullptr;
};
