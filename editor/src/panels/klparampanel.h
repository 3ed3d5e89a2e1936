// The parameter panel: a "Main" and an "Advanced" section, each a header
// button over a frame of sliders, in a scroll area of fixed width.
#pragma once

#include <QScrollArea>
#include <QToolButton>

#include "document/klparams.h"

class QFrame;
class KlSlider;

// A section header: points right when collapsed, down when expanded.
class KlHeaderButton : public QToolButton {
    Q_OBJECT

public:
    KlHeaderButton(const QString& text, QWidget* parent);

public slots:
    void doClicked(bool checked);
};

class KlParamPanel : public QScrollArea {
    Q_OBJECT

public:
    explicit KlParamPanel(QWidget* parent);

    KlSlider* slider(int index) const { return m_sliders[index]; }
    KlHeaderButton* header(kl::KlParamSection section) const { return m_headers[section]; }
    QFrame* frame(kl::KlParamSection section) const { return m_frames[section]; }

private:
    KlSlider* m_sliders[kl::KL_PARAM_COUNT] = {};
    KlHeaderButton* m_headers[2] = {};
    QFrame* m_frames[2] = {};
};
