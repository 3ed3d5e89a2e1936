// The preferences dialog: what it shows for the stored switches and what
// OK and Cancel leave in the settings store.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "editor_tests.h"
#include "app/klapp.h"
#include "panels/klpreferencesdialog.h"

// Tests the preferences dialog's fixed layout, how its two check boxes reflect the ENABLE_TOOLTIP
// and ENABLE_AUTOUPD settings, and what Cancel and OK leave in the store. init removes both keys
// before each test and cleanup does the same after, so every test and data row starts as a fresh
// installation would. Rows that need stored values write them before the dialog is built, because
// the boxes are expected to show the settings as soon as the dialog is constructed. The tool-tip
// switch is also checked through klToolTipsEnabled, which must follow what OK stored.
class TestKlPreferencesDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    // Removing the keys after each test as well as before keeps the store free of values that one
    // test leaves for the next.
    void cleanup() { init(); }
    void layout();
    void shownFromSettings_data();
    void shownFromSettings();
    void cancelWritesNothing();
    void okWritesBothKeys_data();
    void okWritesBothKeys();

private:
    // Takes the first button box found among the dialog's children; each test expects it to hold
    // the requested button.
    static QPushButton* button(KlPreferencesDialog& d, QDialogButtonBox::StandardButton which) {
        return d.findChild<QDialogButtonBox*>()->button(which);
    }
};

void TestKlPreferencesDialog::init() {
    QSettings s;
    s.remove("ENABLE_TOOLTIP");
    s.remove("ENABLE_AUTOUPD");
}

void TestKlPreferencesDialog::layout() {
    KlPreferencesDialog d;
    QCOMPARE(d.objectName(), QString("KlPreferencesDialog"));
    QCOMPARE(d.windowTitle(), QString("Preferences"));
    QVERIFY(d.isModal());
    QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    // Shown first so that the layout places the boxes before their y positions are compared.
    d.show();
    QCOMPARE(d.findChild<QGroupBox*>()->title(), QString("Misc."));
    QCOMPARE(d.toolTipBox()->text(), QString("Enable Tooltips"));
    QCOMPARE(d.autoUpdateBox()->text(), QString("Enable Auto-Update"));
    QVERIFY(d.toolTipBox()->y() < d.autoUpdateBox()->y());
}

void TestKlPreferencesDialog::shownFromSettings_data() {
    QTest::addColumn<QVariant>("toolTip");
    QTest::addColumn<QVariant>("autoUpdate");
    QTest::addColumn<bool>("toolTipChecked");
    QTest::addColumn<bool>("autoUpdateChecked");
    // With no stored value both boxes are ticked; stored values are the integers 0 and 1.
    QTest::newRow("fresh settings") << QVariant() << QVariant() << true << true;
    QTest::newRow("both off") << QVariant(0) << QVariant(0) << false << false;
    QTest::newRow("tips on, update off") << QVariant(1) << QVariant(0) << true << false;
    QTest::newRow("tips off, update on") << QVariant(0) << QVariant(1) << false << true;
}

void TestKlPreferencesDialog::shownFromSettings() {
    QFETCH(QVariant, toolTip);
    QFETCH(QVariant, autoUpdate);
    {
        QSettings s;
        if (toolTip.isValid()) s.setValue("ENABLE_TOOLTIP", toolTip);
        if (autoUpdate.isValid()) s.setValue("ENABLE_AUTOUPD", autoUpdate);
    }
    KlPreferencesDialog d;
    QTEST(d.toolTipBox()->isChecked(), "toolTipChecked");
    QTEST(d.autoUpdateBox()->isChecked(), "autoUpdateChecked");
}

void TestKlPreferencesDialog::cancelWritesNothing() {
    KlPreferencesDialog d;
    d.show();
    // Clearing a box before Cancel shows that the dialog's state is dropped, not written.
    d.toolTipBox()->setChecked(false);
    button(d, QDialogButtonBox::Cancel)->click();
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QSettings s;
    QVERIFY(!s.contains("ENABLE_TOOLTIP"));
    QVERIFY(!s.contains("ENABLE_AUTOUPD"));
    // Tool tips stay on.
    QVERIFY(klToolTipsEnabled());
}

void TestKlPreferencesDialog::okWritesBothKeys_data() {
    QTest::addColumn<bool>("toolTip");
    QTest::addColumn<bool>("autoUpdate");
    // Even the unchanged, already-ticked state of a fresh installation writes both keys, as 1.
    QTest::newRow("as shown on a fresh installation") << true << true;
    QTest::newRow("both cleared") << false << false;
    QTest::newRow("tips cleared") << false << true;
}

void TestKlPreferencesDialog::okWritesBothKeys() {
    QFETCH(bool, toolTip);
    QFETCH(bool, autoUpdate);
    KlPreferencesDialog d;
    d.show();
    d.toolTipBox()->setChecked(toolTip);
    d.autoUpdateBox()->setChecked(autoUpdate);
    button(d, QDialogButtonBox::Ok)->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QSettings s;
    QVERIFY(s.contains("ENABLE_TOOLTIP"));
    QVERIFY(s.contains("ENABLE_AUTOUPD"));
    // Booleans are stored as integers, with true as 1 and false as 0.
    QCOMPARE(s.value("ENABLE_TOOLTIP").toInt(), toolTip ? 1 : 0);
    QCOMPARE(s.value("ENABLE_AUTOUPD").toInt(), autoUpdate ? 1 : 0);
    // Where the tool-tip switch takes effect.
    QCOMPARE(klToolTipsEnabled(), toolTip);
}

KL_REGISTER_TEST(TestKlPreferencesDialog)
#include "klpreferencesdialog_test.moc"
