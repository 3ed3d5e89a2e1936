// The window as far as a run needs it: parameter state, Reset All, the
// view buttons, the ways out and the settings it starts from.
#include <QAbstractButton>
#include <QFrame>
#include <QPushButton>
#include <QSlider>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "klparampanel.h"
#include "klslider.h"

using namespace kl;

class TestMyMainWindow : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QSettings().clear(); }
    void resetAll();
    void sliderChangeShowsPreview();
    void outsideValues();
    void closesOnlyThroughOkOrCancel();
    void escapeCancels();
    void sectionKeys();
    void restoredSettings_data();
    void restoredSettings();
};

void TestMyMainWindow::resetAll() {
    kltest::TestImage image(16, 16);
    piParam start = klDefaultParams();
    start.p[KL_MSP] = 3.0;
    auto window = image.window(start);
    QSignalSpy previews(window.get(), &MyMainWindow::paramsChanged);
    QSignalSpy history(window.get(), &MyMainWindow::requestUndoRedo);
    QPushButton* reset = nullptr;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == "Reset All") reset = b;
    QVERIFY(reset);

    // Twice: a reset that changes nothing still recomputes and is recorded.
    for (int round = 1; round <= 2; ++round) {
        reset->click();
        const piParam defaults = klDefaultParams();
        QCOMPARE(std::memcmp(&window->params(), &defaults, sizeof(piParam)), 0);
        QCOMPARE(window->slider(KL_MSP)->value(), 1.0);
        QCOMPARE(previews.count(), round);
        QCOMPARE(history.count(), round);
    }
}

void TestMyMainWindow::sliderChangeShowsPreview() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy modes(window.get(), &MyMainWindow::modeChange);
    window->viewButton(0)->click();
    QVERIFY(window->viewButton(0)->isChecked());
    QTest::keyClick(window->slider(KL_MRA)->slider(), Qt::Key_End);
    QVERIFY(window->viewButton(1)->isChecked());
    QCOMPARE(modes.count(), 2);
    QCOMPARE(modes.last().at(1).toInt(), 1);
}

// Values from outside keep their value in the block and are clamped only on
// the slider; values that are no numbers become the defaults.
void TestMyMainWindow::outsideValues() {
    kltest::TestImage image(16, 16);
    piParam start = klDefaultParams();
    start.p[KL_AST] = 5.0;
    start.p[KL_MRA] = std::numeric_limits<double>::quiet_NaN();
    start.p[KL_MSP] = std::numeric_limits<double>::infinity();
    auto window = image.window(start);
    QCOMPARE(window->params().p[KL_AST], 5.0);
    QCOMPARE(window->slider(KL_AST)->value(), 2.0);
    QCOMPARE(window->params().p[KL_MRA], 0.0);
    QCOMPARE(window->params().p[KL_MSP], 1.0);
}

void TestMyMainWindow::closesOnlyThroughOkOrCancel() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy finished(window.get(), &MyMainWindow::runFinished);
    window->show();
    QVERIFY(!window->close());
    window->reject();
    QVERIFY(window->isVisible());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultPending));

    window->cancelClicked();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultCancelled));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(std::memcmp(image.host.data(), kltest::TestImage(16, 16).host.data(),
                         image.host.size()),
             0);
}

void TestMyMainWindow::escapeCancels() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy finished(window.get(), &MyMainWindow::runFinished);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(finished.count() == 1 || finished.wait());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultCancelled));
}

void TestMyMainWindow::sectionKeys() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    KlHeaderButton* main = window->paramPanel()->header(KL_SECTION_MAIN);
    KlHeaderButton* advanced = window->paramPanel()->header(KL_SECTION_ADVANCED);
    const bool mainOpen = main->isChecked();
    QTest::keyClick(window.get(), Qt::Key_M);
    QCOMPARE(main->isChecked(), !mainOpen);
    QCOMPARE(main->arrowType(), mainOpen ? Qt::RightArrow : Qt::DownArrow);
    QTest::keyClick(window.get(), Qt::Key_A);
    QVERIFY(advanced->isChecked());
    QVERIFY(!window->paramPanel()->frame(KL_SECTION_ADVANCED)->isHidden());
    QTest::keyClick(window.get(), Qt::Key_1);
    QVERIFY(window->viewButton(0)->isChecked());
}

void TestMyMainWindow::restoredSettings_data() {
    QTest::addColumn<QVariant>("tab1");
    QTest::addColumn<QVariant>("tab2");
    QTest::addColumn<QVariant>("autoBrightness");
    QTest::addColumn<bool>("mainOpen");
    QTest::addColumn<bool>("advancedOpen");
    QTest::addColumn<int>("brightness");
    QTest::newRow("first start") << QVariant() << QVariant() << QVariant() << true << false << 0;
    QTest::newRow("both open, strong") << QVariant(true) << QVariant(true) << QVariant(2) << true
                                       << true << 2;
    QTest::newRow("both closed") << QVariant(false) << QVariant(false) << QVariant(1) << false
                                 << false << 1;
    QTest::newRow("brightness out of range") << QVariant() << QVariant() << QVariant(7) << true
                                             << false << 2;
}

void TestMyMainWindow::restoredSettings() {
    QFETCH(QVariant, tab1);
    QFETCH(QVariant, tab2);
    QFETCH(QVariant, autoBrightness);
    QFETCH(bool, mainOpen);
    QFETCH(bool, advancedOpen);
    QFETCH(int, brightness);
    {
        QSettings settings;
        if (tab1.isValid()) settings.setValue("tab1Sliders", tab1);
        if (tab2.isValid()) settings.setValue("tab2Sliders", tab2);
        if (autoBrightness.isValid()) settings.setValue("AutoBrightness", autoBrightness);
    }
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QCOMPARE(window->paramPanel()->header(KL_SECTION_MAIN)->isChecked(), mainOpen);
    QCOMPARE(window->paramPanel()->header(KL_SECTION_ADVANCED)->isChecked(), advancedOpen);
    QCOMPARE(window->paramPanel()->frame(KL_SECTION_ADVANCED)->isHidden(), !advancedOpen);
    QCOMPARE(window->brightness(), brightness);
}

KL_REGISTER_TEST(TestMyMainWindow)
#include "mymainwindow_test.moc"
