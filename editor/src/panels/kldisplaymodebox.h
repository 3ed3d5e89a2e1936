// The window's "Preview Display Mode" box: Normal, Luminance or Color, and
// the auto brightness of the preview (Off, Normal, Strong). It only shows
// the choices; the window tells the document.
#pragma once

#include <QGroupBox>

class QButtonGroup;
class QComboBox;

class KlDisplayModeBox : public QGroupBox {
    Q_OBJECT

public:
    explicit KlDisplayModeBox(QWidget* parent);

    // The mode buttons by id 0..2.
    QButtonGroup* modes() const { return m_modes; }
    QComboBox* brightnessBox() const { return m_brightness; }

private:
    QButtonGroup* m_modes = nullptr;
    QComboBox* m_brightness = nullptr;
};
