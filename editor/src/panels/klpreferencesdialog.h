// The two switches of the editor: tool tips and the daily update check.
// Both are kept in the settings store and read where they take effect.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;

class KlPreferencesDialog : public QDialog {
    Q_OBJECT

public:
    explicit KlPreferencesDialog(QWidget* parent = nullptr);

    QCheckBox* toolTipBox() const { return m_toolTipBox; }
    QCheckBox* autoUpdateBox() const { return m_autoUpdateBox; }

public slots:
    // Writes both keys, then accepts. Cancel writes nothing.
    void okClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();

    QGroupBox* m_group = nullptr;
    QCheckBox* m_toolTipBox = nullptr;
    QCheckBox* m_autoUpdateBox = nullptr;
};
