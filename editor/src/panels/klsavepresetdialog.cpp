/*
 * Builds a fixed-size modal form that names and describes a preset: a name, an author, one main
 * category out of six, check boxes for further categories and a description. The label and
 * category texts live untranslated in tables, and retranslateUi translates them; the constructor
 * calls it once and changeEvent calls it again on a language change. OK copies the fields into the
 * result members before accepting, while Cancel only rejects, so only OK fills the results.
 */
#include "panels/klsavepresetdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// These are only marked for translation here, and tr() translates them where they are used. A
// category's index here is also its index in the combo box, in m_alsoBoxes and in categories().
const char* const kCategories[6] = {
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Nature and Landscape"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "People and Animals"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Architecture and Buildings"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Flowers and Plants"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Objects and Still Life"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Black and White")};

// The check boxes row by row, which is also the order of "also good for".
const int kAlsoOrder[6] = {2, 0, 1, 3, 4, 5};

// Indexed by the row number that is passed to the row lambda: 0 is the name, 1 the author, 2 Good
// For and 3 the description.
const char* const kLabels[4] = {
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Preset Name:"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Created By:"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Good For:"),
    QT_TRANSLATE_NOOP("KlSavePresetDialog", "Description:")};

}  // namespace

QStringList KlSavePresetDialog::categories() {
    QStringList list;
    for (const char* c : kCategories) list << tr(c);
    return list;
}

KlSavePresetDialog::KlSavePresetDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(400, 320);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    // Room for the longest label beside a field of 300 pixels.
    column->setContentsMargins(6, 6, 6, 6);

    // A right-aligned row: label, then its field of 300 pixels.
    auto row = [&](int label, QWidget* field, Qt::Alignment labelAlign) {
        // The leading stretch pushes the label and field to the right edge. The buddy makes the
        // label's mnemonic focus the field, and labelAlign applies to both widgets.
        auto* r = new QHBoxLayout;
        r->setSpacing(4);
        r->addStretch();
        m_labels[label] = new QLabel(this);
        m_labels[label]->setBuddy(field);
        r->addWidget(m_labels[label], 0, labelAlign);
        field->setFixedWidth(300);
        r->addWidget(field, 0, labelAlign);
        column->addLayout(r);
    };

    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setMaxLength(30);
    // The first character must be a letter and the rest letters, digits, underscores or spaces;
    // the max length keeps the whole name to 30 characters.
    m_nameEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z]{1}[A-Za-z0-9_ ]{0,30}")), m_nameEdit));
    row(0, m_nameEdit, Qt::Alignment());
    m_authorEdit = new QLineEdit(this);
    m_authorEdit->setMaxLength(30);
    row(1, m_authorEdit, Qt::Alignment());
    m_goodForBox = new QComboBox(this);
    m_goodForBox->setEditable(false);
    for (int i = 0; i < 6; ++i) m_goodForBox->addItem(QString());
    m_goodForBox->setCurrentIndex(0);
    row(2, m_goodForBox, Qt::Alignment());

    m_alsoGroup = new QGroupBox(this);
    auto* grid = new QGridLayout(m_alsoGroup);
    QFont small(font());
    small.setPointSize(9);
    for (int i = 0; i < 6; ++i) {
        auto* box = new QCheckBox(m_alsoGroup);
        box->setFont(small);
        // Grid slot i holds category kAlsoOrder[i] but is stored under that category's index. For
        // i = 0, category 2 goes to row 0, column 0; for i = 1, category 0 goes to row 0, column
        // 1. This lets retranslateUi label m_alsoBoxes[i] with kCategories[i].
        m_alsoBoxes[kAlsoOrder[i]] = box;
        grid->addWidget(box, i / 2, i % 2);
    }
    column->addWidget(m_alsoGroup);

    m_descriptionEdit = new QTextEdit(this);
    m_descriptionEdit->setFixedHeight(50);
    m_descriptionEdit->setAcceptRichText(false);
    // AlignTop keeps the label level with the first line of the 50-pixel box.
    row(3, m_descriptionEdit, Qt::AlignTop);

    column->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KlSavePresetDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &KlSavePresetDialog::cancelClicked);
    column->addWidget(buttons);
    retranslateUi();
}

void KlSavePresetDialog::retranslateUi() {
    setWindowTitle(tr("Save Preset"));
    for (int i = 0; i < 4; ++i) m_labels[i]->setText(tr(kLabels[i]));
    m_alsoGroup->setTitle(tr("Also Good For"));
    for (int i = 0; i < 6; ++i) {
        m_goodForBox->setItemText(i, tr(kCategories[i]));
        m_alsoBoxes[i]->setText(tr(kCategories[i]));
    }
}

void KlSavePresetDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QDialog::changeEvent(event);
}

void KlSavePresetDialog::okClicked() {
    m_name = m_nameEdit->text();
    m_author = m_authorEdit->text();
    m_description = m_descriptionEdit->toPlainText();
    m_goodFor = m_goodForBox->currentText();
    QStringList also;
    // Walking kAlsoOrder lists the checked boxes in grid order and skips the main choice. With
    // Good For at category 0 and boxes 0, 2 and 3 checked, the result is "Architecture and
    // Buildings, Flowers and Plants".
    for (int i : kAlsoOrder)
        if (m_alsoBoxes[i]->isChecked() && m_alsoBoxes[i]->text() != m_goodFor)
            also << m_alsoBoxes[i]->text();
    m_alsoGoodFor = also.join(QStringLiteral(", "));
    accept();
}

void KlSavePresetDialog::cancelClicked() { reject(); }
