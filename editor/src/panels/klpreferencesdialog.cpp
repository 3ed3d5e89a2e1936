/*
 * A modal dialog with two check boxes for the tool tip and auto-update settings. The constructor
 * reads both keys, OK writes both back as 1 or 0 and then accepts, and Cancel only rejects.
 */
#include "panels/klpreferencesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QSettings>
#include <QVBoxLayout>

#include "app/klsettingskeys.h"

KlPreferencesDialog::KlPreferencesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("KlPreferencesDialog"));
    // The customize hint drops the default title-bar buttons, leaving a title bar with no buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    m_group = new QGroupBox(this);
    auto* boxes = new QVBoxLayout(m_group);
    m_toolTipBox = new QCheckBox(m_group);
    m_autoUpdateBox = new QCheckBox(m_group);
    boxes->addWidget(m_toolTipBox);
    boxes->addWidget(m_autoUpdateBox);
    column->addWidget(m_group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KlPreferencesDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // The texts are set before the size is fixed below, so the size hint accounts for their
    // length.
    retranslateUi();

    // An unset key shows as checked.
    QSettings settings;
    // Only a stored 1 checks a box; a stored 0 or any other number leaves it unchecked.
    m_toolTipBox->setChecked(settings.value(klsettings::kToolTips, 1).toInt() == 1);
    m_autoUpdateBox->setChecked(settings.value(klsettings::kAutoUpdate, 1).toInt() == 1);
    // The dialog cannot be resized afterwards, even when a language change alters the texts.
    setFixedSize(sizeHint());
}

void KlPreferencesDialog::retranslateUi() {
    setWindowTitle(tr("Preferences"));
    m_group->setTitle(tr("Misc."));
    m_toolTipBox->setText(tr("Enable Tooltips"));
    m_autoUpdateBox->setText(tr("Enable Auto-Update"));
}

void KlPreferencesDialog::changeEvent(QEvent* event) {
    // The texts are reset on a language change before the base class handles the event.
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QDialog::changeEvent(event);
}

void KlPreferencesDialog::okClicked() {
    QSettings settings;
    settings.setValue(klsettings::kToolTips, m_toolTipBox->isChecked() ? 1 : 0);
    settings.setValue(klsettings::kAutoUpdate, m_autoUpdateBox->isChecked() ? 1 : 0);
    accept();
}
