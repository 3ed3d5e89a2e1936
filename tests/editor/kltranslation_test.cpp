// The Japanese catalogue in the resources: which locales load it, that it
// covers the contexts of the window and its dialogs, and that the window
// shows it while other locales stay English.
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "klparamtable.h"
#include "app/mymainwindow.h"
#include "app/kleditorrun.h"
#include "panels/klpreferencesdialog.h"
#include "panels/klsavepresetdialog.h"

class TestKlTranslation : public QObject {
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
    void contexts_data();
    void contexts();
    void windowShowsCatalogue_data();
    void windowShowsCatalogue();
    void parameterTexts();
};

// Both the full "ja_JP" and the bare "ja" are expected to find the catalogue. German, US English
// and the "C" locale find none, so their users see the English source texts.
void TestKlTranslation::loads_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("ja_JP") << "ja_JP" << true;
    QTest::newRow("ja") << "ja" << true;
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("en_US") << "en_US" << false;
    QTest::newRow("C") << "C" << false;
}

void TestKlTranslation::loads() {
    QFETCH(QString, locale);
    QTranslator translator;
    // QTEST compares the result with the "loaded" cell of the row, so a row fails when a locale
    // loads that should not, or the reverse.
    QTEST(klLoadTranslation(translator, locale), "loaded");
}

void TestKlTranslation::contexts_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("japanese");
    QTest::newRow("window") << "MyMainWindow" << "Cancel" << "キャンセル";
    QTest::newRow("menu") << "MyMainWindow" << "Users Guide..." << "ユーザーガイド...";
    QTest::newRow("split view") << "MyMainWindow" << "Split" << "分割";
    QTest::newRow("side by side") << "MyMainWindow" << "Side by Side" << "並べて表示";
    QTest::newRow("named undo") << "MyMainWindow" << "(Ctrl-Z) Undo: %1" << "(Ctrl-Z) 取り消し: %1";
    QTest::newRow("presets") << "KlPresets" << "Presets" << "プリセット";
    QTest::newRow("boxes") << "QObject" << "Cannot find User's Guide" << "ユーザーガイドが見つかりません";
    QTest::newRow("preferences") << "KlPreferencesDialog" << "Enable Tooltips" << "ツールチップを表示する";
    QTest::newRow("save preset") << "KlSavePresetDialog" << "Save Preset" << "プリセットの保存";
    QTest::newRow("update") << "KlUpdateManager" << "Updates available." << "アップデートがあります。";
}

// Each row probes one context with the Japanese catalogue loaded; a text filed under a different
// context would not be found.
void TestKlTranslation::contexts() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QTranslator translator;
    QVERIFY(klLoadTranslation(translator, "ja_JP"));
    // QTranslator::translate takes C strings, hence the conversions. It returns an empty string
    // when the context and source have no entry, so a missing text fails as a mismatch with the
    // expected Japanese.
    QTEST(translator.translate(context.toLatin1(), source.toUtf8()), "japanese");
}

void TestKlTranslation::windowShowsCatalogue_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("firstEntry");
    QTest::addColumn<QString>("toolTipBox");
    QTest::newRow("Japanese") << "ja_JP" << "キャンセル" << "環境設定..." << "ツールチップを表示する";
    QTest::newRow("German stays English") << "de_DE" << "Cancel" << "Preferences..."
                                          << "Enable Tooltips";
}

// The translator is a local, so it is installed only while the window and the dialog are built,
// and removed before any check. A failing check returns early, and would otherwise leave the
// application holding a translator that no longer exists. The checks after removal still expect
// Japanese, so the texts must be set while it is installed.
void TestKlTranslation::windowShowsCatalogue() {
    QFETCH(QString, locale);
    QTranslator translator;
    const bool loaded = klLoadTranslation(translator, locale);
    if (loaded) QCoreApplication::installTranslator(&translator);
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QStringList buttons;
    // The button texts are copied while the catalogue is still installed.
    for (QPushButton* b : window->findChildren<QPushButton*>()) buttons << b->text();
    KlPreferencesDialog preferences;
    if (loaded) QCoreApplication::removeTranslator(&translator);
    QFETCH(QString, cancel);
    // Cancel only has to be among the buttons; on failure the message lists every button text
    // found.
    QVERIFY2(buttons.contains(cancel), qPrintable(buttons.join(',')));
    // The rows expect the menu's first action to be the preferences entry.
    QTEST(window->menu()->actions().value(0)->text(), "firstEntry");
    QTEST(preferences.toolTipBox()->text(), "toolTipBox");
}

// The labels and tool tips of the parameters come from the filter core's
// table; the catalogue translates each of them.
void TestKlTranslation::parameterTexts() {
    QTranslator translator;
    QVERIFY(klLoadTranslation(translator, "ja_JP"));
    // Every label and tool tip in the table is looked up under the "MyMainWindow" context. An
    // empty result means no entry, and the failure message names the untranslated text.
    for (const kl::KlParamSpec& p : kl::kParamTable)
        for (const char* text : {p.label, p.toolTip})
            QVERIFY2(!translator.translate("MyMainWindow", text).isEmpty(), text);
}

KL_REGISTER_TEST(TestKlTranslation)
#include "kltranslation_test.moc"
