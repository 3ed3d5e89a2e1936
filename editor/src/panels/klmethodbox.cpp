/*
 * Builds the "Method" row as a widget of its own: a label tied to a combo box whose items carry
 * the KlMethod values as int data. The choice is read back from that data, not from the item's
 * position or text.
 */
#include "panels/klmethodbox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

QWidget* klMakeMethodBox(QWidget* parent, KlMethod current, const std::function<void(KlMethod)>& chosen) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 3);
    auto* label = new QLabel(QObject::tr("Method"), box);
    auto* combo = new QComboBox(box);
    combo->setObjectName(QStringLiteral("methodBox"));
    combo->addItem(QObject::tr("Standard"), int(KlMethod::Standard));
    combo->addItem(QObject::tr("High fidelity"), int(KlMethod::Fidelity));
    combo->addItem(QObject::tr("Best"), int(KlMethod::Best));
    combo->setToolTip(QObject::tr("Standard: the classic cleaning. High fidelity: a restoration that "
                                  "keeps closer to the original photograph. Best: High fidelity that also "
                                  "restores similar blocks together, closer still and several times slower."));
    // When current matches no item, findData gives -1 and the box starts with nothing selected.
    // This runs before the connect below, so setting the starting choice neither saves it nor
    // calls chosen.
    combo->setCurrentIndex(combo->findData(int(current)));
    label->setBuddy(combo);
    row->addWidget(label);
    row->addWidget(combo, 1);
    // The lambda keeps its own copy of chosen, which may be empty. Each change is saved first,
    // then passed on.
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), box, [combo, chosen](int) {
        const auto m = KlMethod(combo->currentData().toInt());
        klSaveMethod(m);
        if (chosen) chosen(m);
    });
    return box;
}
