// The save-preset dialog: what the name field takes, the six results and
// the "Also Good For" rule.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

#include "editor_tests.h"
#include "panels/klsavepresetdialog.h"

// Each slot builds its own dialog and checks it only through its public accessors, so no state
// carries over from one test to the next.
class TestKlSavePresetDialog : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void typedName_data();
    void typedName();
    void results_data();
    void results();
    void cancelGivesNothing();
};

void TestKlSavePresetDialog::layout() {
    KlSavePresetDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("Save Preset"));
    QCOMPARE(dialog.size(), QSize(400, 320));
    // Equal minimum and maximum sizes mean the dialog cannot be resized away from 400 by 320.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.isModal());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QStringList items;
    for (int i = 0; i < dialog.goodForBox()->count(); ++i) items << dialog.goodForBox()->itemText(i);
    // The combo box's entries must match categories() item for item and in the same order, and
    // also the six fixed labels below.
    QCOMPARE(items, KlSavePresetDialog::categories());
    QCOMPARE(items, (QStringList{"Nature and Landscape", "People and Animals",
                                 "Architecture and Buildings", "Flowers and Plants",
                                 "Objects and Still Life", "Black and White"}));
    QCOMPARE(dialog.goodForBox()->currentIndex(), 0);
    QVERIFY(!dialog.goodForBox()->isEditable());
    // There is one check box per category, and box i carries the label of combo entry i. All six
    // start unchecked.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(dialog.alsoBox(i)->text(), items[i]);
        QVERIFY(!dialog.alsoBox(i)->isChecked());
        QCOMPARE(dialog.alsoBox(i)->font().pointSize(), 9);
    }
    QCOMPARE(dialog.nameEdit()->width(), 300);
    QCOMPARE(dialog.descriptionEdit()->height(), 50);
}

// Each row pairs the keystrokes typed with the text the field keeps. A leading digit, space or
// underscore is dropped, other signs are dropped anywhere, and input stops at 30 characters: 35
// x's leave 30.
void TestKlSavePresetDialog::typedName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letters, digits, _ and spaces") << "Old film_2 look" << "Old film_2 look";
    QTest::newRow("a digit first") << "1abc" << "abc";
    QTest::newRow("a space first") << " abc" << "abc";
    QTest::newRow("_ first") << "_abc" << "abc";
    QTest::newRow("other signs") << "a-b.c!" << "abc";
    QTest::newRow("at most 30") << QString(35, 'x') << QString(30, 'x');
}

void TestKlSavePresetDialog::typedName() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    KlSavePresetDialog dialog;
    // keyClicks sends one key event per character, so the field's filtering acts on each
    // keystroke, as it does for a user.
    QTest::keyClicks(dialog.nameEdit(), typed);
    QCOMPARE(dialog.nameEdit()->text(), shown);
}

// The columns are the good-for index, the indices of the checked "also" boxes, and the
// comma-joined text that alsoGoodFor() should return.
void TestKlSavePresetDialog::results_data() {
    QTest::addColumn<int>("goodFor");
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<QString>("also");
    QTest::newRow("nothing checked") << 2 << QList<int>{} << "";
    // Checking the box for the category already chosen as good-for adds nothing, so the result is
    // empty.
    QTest::newRow("only the good-for choice") << 0 << QList<int>{0} << "";
    // The order is that of the boxes, not of the choice.
    QTest::newRow("all") << 0 << QList<int>{5, 4, 3, 2, 1, 0}
                         << "Architecture and Buildings, People and Animals, Flowers and Plants, "
                            "Objects and Still Life, Black and White";
    // Good-for is the last category and boxes 1 and 2 are checked; neither is the good-for choice,
    // so both appear.
    QTest::newRow("two") << 5 << QList<int>{1, 2}
                         << "Architecture and Buildings, People and Animals";
}

void TestKlSavePresetDialog::results() {
    QFETCH(int, goodFor);
    QFETCH(QList<int>, checked);
    QFETCH(QString, also);
    KlSavePresetDialog dialog;
    // setText skips the per-key filtering, so these values reach the results exactly as given.
    dialog.nameEdit()->setText("Soft Skin");
    dialog.authorEdit()->setText("Ann");
    // The description is given as HTML, but description() is expected to return it as plain text
    // without the markup.
    dialog.descriptionEdit()->setHtml("<b>Gentle</b> cleaning");
    dialog.goodForBox()->setCurrentIndex(goodFor);
    for (int i : checked) dialog.alsoBox(i)->setChecked(true);
    // okClicked() is called directly, with no button press, and it accepts the dialog.
    dialog.okClicked();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name(), QString("Soft Skin"));
    QCOMPARE(dialog.author(), QString("Ann"));
    QCOMPARE(dialog.description(), QString("Gentle cleaning"));
    // goodFor() returns the category's text, not its index.
    QCOMPARE(dialog.goodFor(), KlSavePresetDialog::categories()[goodFor]);
    QCOMPARE(dialog.alsoGoodFor(), also);
    QCOMPARE(dialog.authorId(), QString());
}

void TestKlSavePresetDialog::cancelGivesNothing() {
    KlSavePresetDialog dialog;
    dialog.nameEdit()->setText("Soft Skin");
    // Results are read back empty after cancel, even though a name was set, so they are only
    // filled when OK is used.
    dialog.cancelClicked();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.name(), QString());
    QCOMPARE(dialog.goodFor(), QString());
}

KL_REGISTER_TEST(TestKlSavePresetDialog)
#include "klsavepresetdialog_test.moc"
