// The window's two ways to compare the original with the preview (the
// split view and the panes side by side), their keys and drags, and its
// first look at a JPEG with nothing kept: the automatic values applied.
#include <QAbstractButton>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

#include "editor_fixtures.h"
#include "window_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "document/klhistory.h"
#include "document/myimagedata.h"
#include "panels/klhistorybox.h"
#include "panels/klslider.h"
#include "view/klimage.h"

using namespace kl;

class TestKlCompareViews : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QSettings().clear(); }
    void splitShowsBothViews_data();
    void splitShowsBothViews();
    void splitKeysAndHolds();
    void splitDragKeepsBothSides_data();
    void splitDragKeepsBothSides();
    void firstLook_data();
    void firstLook();
};

using kltest::sendMouse;
using kltest::shownWindow;

namespace {

QImage viewShot(MyMainWindow& window) {
    window.document()->waitForPreview();
    return window.imageWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

void TestKlCompareViews::splitShowsBothViews_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");  // image pixels
    // Where the divider is, across the part shown; negative: where it starts.
    QTest::addColumn<double>("divider");
    QTest::addColumn<bool>("levels");
    QTest::newRow("fit") << 0.0 << QPoint(0, 0) << -1.0 << false;
    QTest::newRow("100 %") << 1.0 << QPoint(-40, -25) << 0.3 << false;
    QTest::newRow("200 %, panned") << 2.0 << QPoint(-150, -90) << -1.0 << false;
    QTest::newRow("300 %, panned") << 3.0 << QPoint(-233, -61) << 0.7 << false;
    QTest::newRow("200 %, luminance levels") << 2.0 << QPoint(-20, -30) << -1.0 << true;
}

// Left of the divider the split view paints what the Original view paints,
// right of it what the Preview view paints, pixel for pixel.
void TestKlCompareViews::splitShowsBothViews() {
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    QFETCH(double, divider);
    QFETCH(bool, levels);
    kltest::TestImage image(900, 640);
    piParam strong = klDefaultParams();
    strong.p[KL_MRA] = 1.0;
    strong.p[KL_MSP] = 2.0;
    auto window = image.window(strong);
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->doPreProcessing(false);
    if (levels) window->displayModeButton(1)->click();
    KlImage* view = window->imageWidget();
    view->setZoom(zoom);
    view->updateOrigPositionWithOffset(pan);
    window->handleResizeTimerEvent();
    const QImage preview = viewShot(*window);
    window->viewButton(MyMainWindow::ViewOriginal)->click();
    const QImage original = viewShot(*window);
    window->viewButton(MyMainWindow::ViewSplit)->click();
    QVERIFY(window->viewButton(MyMainWindow::ViewSplit)->isChecked());
    const QRect shown = window->visibleRect();
    if (divider >= 0) view->setDividerX(shown.left() + divider * shown.width());
    const QImage split = viewShot(*window);

    const int d = view->dividerColumn();
    QVERIFY(d > 40 && d < split.width() - 40);
    int left = 0, right = 0, differ = 0;
    // Below the labels, away from the divider's line and handle.
    for (int y = 40; y < split.height(); y += 3)
        for (int x = 0; x < split.width(); x += 2) {
            if (qAbs(x - d) <= KlImage::kDividerGrip + 6) continue;
            differ += original.pixel(x, y) != preview.pixel(x, y);
            if (x < d) {
                QCOMPARE(split.pixel(x, y), original.pixel(x, y));
                ++left;
            } else {
                QCOMPARE(split.pixel(x, y), preview.pixel(x, y));
                ++right;
            }
        }
    QVERIFY(left > 1000 && right > 1000);
    // The two views differ, so the comparison tells them apart.
    QVERIFY(differ > 1000);
    window->cancelClicked();
}

// 3 and 4 choose the split and side-by-side views, \ toggles the split
// with the single view it came from, and holding the original (Space)
// returns to the view it was held from.
void TestKlCompareViews::splitKeysAndHolds() {
    kltest::TestImage image(1400, 1100);
    auto window = shownWindow(image);
    QVERIFY(window);
    auto checked = [&] {
        for (int id = 0; id < MyMainWindow::ViewCount; ++id)
            if (window->viewButton(id)->isChecked()) return id;
        return -1;
    };
    QTest::keyClick(window.get(), Qt::Key_Backslash);
    QCOMPARE(checked(), int(MyMainWindow::ViewSplit));
    QCOMPARE(window->imageWidget()->layout(), KlImage::Layout::Split);
    QCOMPARE(window->document()->viewMode(), int(MyImageData::ViewBoth));
    QTest::keyClick(window.get(), Qt::Key_Backslash);
    QCOMPARE(checked(), int(MyMainWindow::ViewPreview));
    QCOMPARE(window->imageWidget()->layout(), KlImage::Layout::Single);
    QTest::keyClick(window.get(), Qt::Key_1);
    QTest::keyClick(window.get(), Qt::Key_Backslash);
    QTest::keyClick(window.get(), Qt::Key_Backslash);
    QCOMPARE(checked(), int(MyMainWindow::ViewOriginal));
    QTest::keyClick(window.get(), Qt::Key_4);
    QCOMPARE(checked(), int(MyMainWindow::ViewSideBySide));
    QCOMPARE(window->imageWidget()->layout(), KlImage::Layout::SideBySide);
    // The preview follows the narrower panes.
    window->document()->waitForPreview();
    QCOMPARE(window->document()->procImage()->width(), window->visibleRect().width());
    QTest::keyClick(window.get(), Qt::Key_3);
    QCOMPARE(checked(), int(MyMainWindow::ViewSplit));
    // Undo and redo stay with the preview in view.
    window->slider(KL_MRA)->setValue(0.5);
    window->doSliderChange(window->slider(KL_MRA));
    QCOMPARE(checked(), int(MyMainWindow::ViewSplit));
    QVERIFY(window->historyButton(KlHistoryBox::Undo)->isEnabled());
    window->spaceKey(true);
    QCOMPARE(checked(), int(MyMainWindow::ViewOriginal));
    window->spaceKey(false);
    QCOMPARE(checked(), int(MyMainWindow::ViewSplit));
    QCOMPARE(window->imageWidget()->layout(), KlImage::Layout::Split);
}

void TestKlCompareViews::splitDragKeepsBothSides_data() {
    QTest::addColumn<int>("viewId");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<bool>("recomputed");
    QTest::newRow("split, click") << int(MyMainWindow::ViewSplit) << QPoint(0, 0) << false;
    QTest::newRow("split, 3 right") << int(MyMainWindow::ViewSplit) << QPoint(3, 0) << false;
    QTest::newRow("split, 40 down") << int(MyMainWindow::ViewSplit) << QPoint(0, 40) << true;
    QTest::newRow("side by side, 40 right") << int(MyMainWindow::ViewSideBySide) << QPoint(40, 0) << true;
}

// With both sides in view a drag moves them together: the view stays, and
// the preview of the new part follows the release (not a click).
void TestKlCompareViews::splitDragKeepsBothSides() {
    QFETCH(int, viewId);
    QFETCH(QPoint, move);
    QFETCH(bool, recomputed);
    kltest::TestImage image(1400, 1100);
    auto window = shownWindow(image);
    QVERIFY(window);
    KlImage* view = window->imageWidget();
    view->setZoom(1.0);
    window->handleResizeTimerEvent();
    window->viewButton(viewId)->click();
    window->document()->waitForPreview();
    const QImage* before = window->document()->procImage();
    const QRect shown = window->visibleRect();
    const QPoint at(view->paneSize().width() / 4, 200);
    sendMouse(view, QEvent::MouseButtonPress, at);
    QVERIFY(window->viewButton(viewId)->isChecked());
    if (!move.isNull()) sendMouse(view, QEvent::MouseMove, at + move);
    sendMouse(view, QEvent::MouseButtonRelease, at + move);
    QVERIFY(window->viewButton(viewId)->isChecked());
    window->document()->waitForPreview();
    QCOMPARE(window->document()->procImage() != before, recomputed);
    if (recomputed) {
        QCOMPARE(window->visibleRect(), shown.translated(-move));
        QCOMPARE(window->document()->procImage()->size(), window->visibleRect().size());
    }
}

void TestKlCompareViews::firstLook_data() {
    QTest::addColumn<bool>("jpeg");       // 8x8 blocks and the file's quality-20 tables, or smooth ramps
    QTest::addColumn<bool>("autoStart");  // nothing kept or recorded
    QTest::addColumn<double>("given");    // Reduce Artifacts handed over
    QTest::addColumn<QString>("entry");   // "Auto": the automatic values
    QTest::newRow("a JPEG, nothing kept") << true << true << 0.0 << "Auto";
    QTest::newRow("a kept value wins") << true << false << 0.4 << "";
    QTest::newRow("no JPEG artifacts") << false << true << 0.0 << "";
}

// A JPEG opened with nothing kept starts cleaned: the automatic values as
// the one history entry, named "Auto"; kept values and clean images start
// as handed over.
void TestKlCompareViews::firstLook() {
    QFETCH(bool, jpeg);
    QFETCH(bool, autoStart);
    QFETCH(double, given);
    QFETCH(QString, entry);
    quint16 table[64];
    kltest::quality20LumaTable(table);

    kltest::TestImage image(64, 48);
    if (!jpeg) image.makeSmooth();
    piParam start = klDefaultParams();
    start.p[KL_MRA] = given;
    auto window = image.window(start);
    if (jpeg) window->document()->setJpegFileInfo(table, table, 2, 2);
    window->document()->setAutoStart(autoStart);
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->doPreProcessing(true);
    window->document()->waitForPreview();
    const double reduce = entry.isEmpty() ? given : window->document()->autoChoice().params[KL_MRA];
    if (!entry.isEmpty()) QVERIFY2(reduce >= 0.5, qPrintable(QString::number(reduce)));  // a strong clean-up
    QCOMPARE(window->document()->params().p[KL_MRA], reduce);
    QCOMPARE(window->slider(KL_MRA)->value(), reduce);
    const KlHistory* history = window->document()->history();
    QCOMPARE(history->count(), 1);
    QCOMPARE(history->name(0), entry);
    QVERIFY(!window->historyButton(KlHistoryBox::Undo)->isEnabled());
    // The first preview already shows the values: one computation.
    QCOMPARE(window->document()->previewRunsStarted(), 1);
    // The Auto button tells what was estimated.
    if (jpeg) {
        const QString told = QString::fromStdString(window->document()->autoDescription());
        QVERIFY(!told.isEmpty());
        QVERIFY2(window->autoButton()->toolTip().contains(told), qPrintable(window->autoButton()->toolTip()));
    }
    window->cancelClicked();
}

KL_REGISTER_TEST(TestKlCompareViews)
#include "klcompareviews_test.moc"
