// The zoom row under the navigator: zoom out, zoom in, 100 % and the scale
// shown. The window connects the buttons and tells it each new scale.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

class KlZoomBar : public QFrame {
    Q_OBJECT

public:
    enum Button { ZoomOut, ZoomIn, Zoom100 };

    explicit KlZoomBar(QWidget* parent);

    QPushButton* button(Button which) const { return m_buttons[which]; }
    QLabel* label() const { return m_label; }
    // The scale in the label and the buttons that lead somewhere from it;
    // fitScale shows the whole image and is the lowest.
    void showScale(double scale, double fitScale);

private:
    QPushButton* m_buttons[3] = {};
    QLabel* m_label = nullptr;
};
