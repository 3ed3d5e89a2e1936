/*
 * Builds the preview display mode group: three exclusive radio buttons with ids 0, 1 and 2, and
 * below them an Auto Brightness combo whose items carry the data 0, 1 and 2. It connects nothing
 * itself; the window reads modes() and brightnessBox() and does the wiring. The box starts with
 * Normal checked and the combo on its first item, Off.
 */
#include "panels/kldisplaymodebox.h"
#include "panels/klwindowtext.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

KlDisplayModeBox::KlDisplayModeBox(QWidget* parent)
    : QGroupBox(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Preview Display Mode")), parent) {
    // One 9-point copy of the box's font is shared by the radio buttons, the label and the combo,
    // so only the group title keeps the normal size.
    QFont small(font());
    small.setPointSize(9);
    setFixedWidth(240);
    setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow",
                                            "Select preview display mode settings, \n'luma' displays the "
                                            "luminance only, \n'color' displays color with luminance suppressed.")));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(2);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    // The untranslated texts go through klWindowText where they are used; their order fixes the
    // ids, so Normal is 0, Luminance 1 and Color 2.
    const char* modes[3] = {QT_TRANSLATE_NOOP("MyMainWindow", "Normal"), QT_TRANSLATE_NOOP("MyMainWindow", "Luminance"),
                            QT_TRANSLATE_NOOP("MyMainWindow", "Color")};
    for (int id = 0; id < 3; ++id) {
        auto* b = new QRadioButton(klWindowText(modes[id]), this);
        b->setFont(small);
        m_modes->addButton(b, id);
        column->addWidget(b);
    }
    // Checking button 0 gives the group a selection from the start; with exclusive buttons a click
    // cannot clear it later.
    m_modes->button(0)->setChecked(true);

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Auto Brightness:")), this);
    label->setFont(small);
    m_brightness = new QComboBox(this);
    m_brightness->setEditable(false);
    m_brightness->setFont(small);
    // Each item's data equals its index (Off 0, Normal 1, Strong 2), so currentIndex and
    // currentData give the same level.
    m_brightness->addItem(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Off")), 0);
    m_brightness->addItem(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Normal")), 1);
    m_brightness->addItem(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow", "Strong")), 2);
    m_brightness->setToolTip(klWindowText(QT_TRANSLATE_NOOP("MyMainWindow",
                                                          "Automatically adjust the brightness of the preview.  "
                                                          "\nIt does not affect final result, only affects preview.")));
    // The buddy lets a mnemonic in the label text, when a translation carries one, move focus to
    // the combo.
    label->setBuddy(m_brightness);
    row->addWidget(label);
    row->addSpacing(2);
    row->addWidget(m_brightness);
    column->addLayout(row);
}
