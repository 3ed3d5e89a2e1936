// What one parameter's control does with the user's actions, seen through
// the window: how many previews it asks for and what value it settles on.
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include "editor_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "document/myimagedata.h"
#include "panels/klslider.h"

using namespace kl;

class TestKlSlider : public QObject {
    Q_OBJECT

private slots:
    void userAction_data();
    void userAction();
};

// Row layout: slider index, action kind, its argument, and the expected value, edit text and bar
// position. The last column is how many preview requests and history changes the action causes. In
// these rows the bar position is the value times 100, e.g. 3.5 to 350.
void TestKlSlider::userAction_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("requests");

    QTest::newRow("drag Sharpen 1 to 3.5, release") << int(KL_MSP) << "drag" << "350" << 3.5
                                                    << "3.50" << 350 << 1;
    // End moves to the maximum, here 2.5, which is position 250.
    QTest::newRow("End on Color Edge Radius") << int(KL_AER) << "key" << "End" << 2.5 << "2.50"
                                              << 250 << 1;
    QTest::newRow("Home on Sharp Radius") << int(KL_MRD) << "key" << "Home" << 0.5 << "0.50" << 50
                                          << 1;
    QTest::newRow("page up on Reduce Artifacts") << int(KL_MRA) << "key" << "PageUp" << 0.1
                                                 << "0.10" << 10 << 1;
    // This starts from Sharp Radius's default 0.8 (see the double-click row) and moves one step of
    // 0.1.
    QTest::newRow("] on Sharp Radius") << int(KL_MRD) << "key" << "]" << 0.9 << "0.90" << 90 << 1;
    // The value cannot go below 0, yet one request is still expected.
    QTest::newRow("[ at the minimum stays") << int(KL_MRA) << "key" << "[" << 0.0 << "0.00" << 0
                                            << 1;
    // 7 is out of range and clamps to 2.0. The edit shows "2" here, unlike the programmatic clamp
    // row, which shows "2.00".
    QTest::newRow("typing 7 into Saturation") << int(KL_AST) << "type" << "7" << 2.0 << "2" << 200
                                              << 1;
    QTest::newRow("typing 0.333 into Reduce Artifacts")
        << int(KL_MRA) << "type" << "0.333" << 0.333 << "0.333" << 33 << 1;
    QTest::newRow("typing a word into Smooth Color") << int(KL_MCM) << "type" << "abc" << 1.0
                                                     << "1" << 100 << 1;
    // setValue alone makes no request (see the "set" rows), so the single expected request comes
    // from the double click.
    QTest::newRow("double click restores the default") << int(KL_MRD) << "dclick" << "" << 0.8
                                                       << "0.80" << 80 << 1;
    QTest::newRow("double click on the groove restores the default")
        << int(KL_AER) << "dclick-bar" << "" << 0.5 << "0.50" << 50 << 1;
    // The value stays at 1.0, which is Sharpen's starting value, and no request is made.
    QTest::newRow("the wheel changes nothing") << int(KL_MSP) << "wheel" << "" << 1.0 << "1.00"
                                               << 100 << 0;
    // Smooth Color's edit shows a whole number while the bar keeps the finer position 299.
    QTest::newRow("programmatic set: integer display") << int(KL_MCM) << "set" << "2.99" << 2.99
                                                       << "2" << 299 << 0;
    QTest::newRow("programmatic set clamps") << int(KL_AST) << "set" << "7" << 2.0 << "2.00"
                                             << 200 << 0;
}

void TestKlSlider::userAction() {
    QFETCH(int, index);
    QFETCH(QString, action);
    QFETCH(QString, argument);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QFETCH(int, requests);

    // A small 16 by 16 image is enough to get a window with every parameter's control.
    kltest::TestImage image(16, 16);
    auto window = image.window();
    KlSlider* s = window->slider(index);
    QSlider* bar = s->slider();
    // Previews are counted through paramsChanged and undo state through historyStatusChange, and
    // both must end at the row's request count.
    QSignalSpy previews(window->document(), &MyImageData::paramsChanged);
    QSignalSpy history(window->document(), &MyImageData::historyStatusChange);

    if (action == "drag") {
        // Holding the slider down marks a drag in progress. Positions then move in steps of 25,
        // e.g. 100, 125 and on to 350 for Sharpen from 1.0.
        bar->setSliderDown(true);
        for (int p = bar->sliderPosition(); p <= argument.toInt(); p += 25)
            bar->setSliderPosition(p);
        // Setting the target last lands on it even when the 25-step walk does not.
        bar->setSliderPosition(argument.toInt());
        QCOMPARE(previews.count(), 0);  // nothing while the handle moves
        bar->setSliderDown(false);
    } else if (action == "key") {
        // Any argument not named here falls through to "[".
        const int key = argument == "End"      ? Qt::Key_End
                        : argument == "Home"   ? Qt::Key_Home
                        : argument == "PageUp" ? Qt::Key_PageUp
                        : argument == "]"      ? Qt::Key_BracketRight
                                               : Qt::Key_BracketLeft;
        QTest::keyClick(bar, Qt::Key(key));
    } else if (action == "type") {
        // Selecting all first makes the typed text replace the current text, and Return commits
        // it.
        s->edit()->selectAll();
        QTest::keyClicks(s->edit(), argument);
        QTest::keyClick(s->edit(), Qt::Key_Return);
    } else if (action == "dclick") {
        // Moving off the default first makes the restore visible.
        s->setValue(1.5);
        QTest::mouseDClick(s, Qt::LeftButton);
    } else if (action == "dclick-bar") {
        s->setValue(2.0);
        // The double click goes to the bar widget itself, at a third of its width, not to the
        // control around it.
        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 3, bar->height() / 2));
    } else if (action == "wheel") {
        // An angle delta of 120 on the vertical axis is one wheel notch.
        QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
    } else if (action == "set") {
        s->setValue(argument.toDouble());
    }

    QCOMPARE(s->value(), value);
    QCOMPARE(s->edit()->text(), shown);
    QCOMPARE(bar->value(), position);
    QCOMPARE(previews.count(), requests);
    QCOMPARE(history.count(), requests);
    if (requests) {
        // Only bit 0 of the first emission's status argument is tested.
        QCOMPARE(history.first().first().toInt() & 1, 1);  // an entry to undo
        // The settled value must also be in the document's parameter array at the same index as
        // the slider.
        QCOMPARE(window->document()->params().p[index], value);
    }
}

KL_REGISTER_TEST(TestKlSlider)
#include "klslider_test.moc"
