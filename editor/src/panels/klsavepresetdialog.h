// The dialog that names a new preset and describes it. It checks only what
// can be typed; the preset panel checks the name against its list.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QGroupBox;

class KlSavePresetDialog : public QDialog {
    Q_OBJECT

public:
    explicit KlSavePresetDialog(QWidget* parent = nullptr);

    // The six categories in the order of the "Good For" choice.
    static QStringList categories();

    // The results, filled when OK was pressed.
    QString name() const { return m_name; }
    QString author() const { return m_author; }
    QString authorId() const { return m_authorId; }  // never filled here
    QString description() const { return m_description; }
    QString goodFor() const { return m_goodFor; }
    QString alsoGoodFor() const { return m_alsoGoodFor; }

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLineEdit* authorEdit() const { return m_authorEdit; }
    QComboBox* goodForBox() const { return m_goodForBox; }
    QTextEdit* descriptionEdit() const { return m_descriptionEdit; }
    // The "Also Good For" box of a category (index into categories()).
    QCheckBox* alsoBox(int category) const { return m_alsoBoxes[category]; }

public slots:
    void okClicked();
    void cancelClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();

    QLabel* m_labels[4] = {};
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_authorEdit = nullptr;
    QComboBox* m_goodForBox = nullptr;
    QGroupBox* m_alsoGroup = nullptr;
    QCheckBox* m_alsoBoxes[6] = {};
    QTextEdit* m_descriptionEdit = nullptr;
    QString m_name;
    QString m_author;
    QString m_authorId;
    QString m_description;
    QString m_goodFor;
    QString m_alsoGoodFor;
};
