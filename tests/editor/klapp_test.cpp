// The application-wide event hook: the space bar and the tool-tip switch.
#include <QPushButton>
#include <QSettings>
#include <QToolTip>
#include <QtTest>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "app/klapp.h"

// Each test hands its window to KLApp as the main window, so key and help events sent to that
// window pass through the application-wide hook before the window sees them.
class TestKLApp : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void spaceBarShowsTheSource_data();
    void spaceBarShowsTheSource();
    void toolTipSwitch_data();
    void toolTipSwitch();
};

// Runs after every data row. The window dies when the test function returns, so its registration
// is cleared here. The settings written by toolTipSwitch are wiped, and any tip still on screen is
// hidden so the next row starts from nothing.
void TestKLApp::cleanup() {
    static_cast<KLApp*>(qApp)->setMainWindow(nullptr);
    QSettings().clear();
    QToolTip::hideText();
}

void TestKLApp::spaceBarShowsTheSource_data() {
    QTest::addColumn<bool>("keysActive");
    QTest::newRow("keys active") << true;
    QTest::newRow("save dialog open") << false;
}

// In the "save dialog open" row the press neither checks view 0 nor marks the space as held. In
// both rows the release leaves view 1 checked and the space not held.
void TestKLApp::spaceBarShowsTheSource() {
    QFETCH(bool, keysActive);
    kltest::TestImage image(16, 16);
    auto window = image.window();
    window->setKeysActive(keysActive);
    static_cast<KLApp*>(qApp)->setMainWindow(window.get());

    QTest::keyPress(window.get(), Qt::Key_Space);
    QCOMPARE(window->viewButton(0)->isChecked(), keysActive);
    QCOMPARE(window->spaceHeld(), keysActive);
    // Repeats of the held key change nothing.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
    // The final true marks the release as auto-repeated, as the platform sends while a key is
    // held. It goes straight to the window so it passes the hook without a real key.
    QApplication::sendEvent(window.get(), &repeat);
    QCOMPARE(window->viewButton(0)->isChecked(), keysActive);
    QTest::keyRelease(window.get(), Qt::Key_Space);
    QVERIFY(window->viewButton(1)->isChecked());
    QVERIFY(!window->spaceHeld());
}

void TestKLApp::toolTipSwitch_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("tool tips on") << true;
    QTest::newRow("tool tips off") << false;
}

// The setting is written before the window is built. The help event at (2, 2) falls inside the
// button, so its tip must appear only when ENABLE_TOOLTIP is true.
void TestKLApp::toolTipSwitch() {
    QFETCH(bool, enabled);
    QSettings().setValue("ENABLE_TOOLTIP", enabled);
    kltest::TestImage image(16, 16);
    auto window = image.window();
    static_cast<KLApp*>(qApp)->setMainWindow(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPushButton button("with a tip", window.get());
    button.setToolTip("the tip");
    button.show();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&button, &help);
    QCOMPARE(QToolTip::isVisible(), enabled);
}

KL_REGISTER_TEST(TestKLApp)
#include "klapp_test.moc"
