// The window: parameter state, Reset All, the view buttons, the ways out,
// the settings it starts from, zooming, history and snapshot buttons, the
// keys, the side panes and when previews are computed. Engine calls are
// seen as a new preview image of the document, never by its pixels.
#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QSlider>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>
#include <QWheelEvent>

#include <limits>

#include "editor_fixtures.h"
#include "window_fixtures.h"
#include "editor_tests.h"
#include "app/mymainwindow.h"
#include "document/klhistory.h"
#include "document/myimagedata.h"
#include "klregistry.h"
#include "panels/klhistorybox.h"
#include "panels/klparampanel.h"
#include "panels/klslider.h"
#include "view/klimage.h"
#include "view/klnavview.h"
#include "panels/klzoombar.h"

using namespace kl;

class TestMyMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Clears every key in the application's settings after each function and data row, so slider
    // sections, brightness and pane states stored by one test never reach the next.
    void cleanup() { QSettings().clear(); }
    void resetAll();
    void autoButton();
    void sliderChangeShowsPreview();
    void outsideValues();
    void closesOnlyThroughOkOrCancel();
    void escapeCancels();
    void sectionKeys();
    void restoredSettings_data();
    void restoredSettings();
    void displayChoices();
    void zoomSteps();
    void zoomLabelInEveryLocale_data();
    void zoomLabelInEveryLocale();
    void wheelZoomsAroundTheCursor();
    void heldKeyStepsMerge();
    void historyButtons();
    void historyLimit();
    void snapshots();
    void singleSnapshot();
    void recallIsRecorded();
    void keys();
    void menuEntries();
    void presetFolder_data();
    void presetFolder();
    void leftPanelHiddenAtStart();
    void arrowsCollapsePanes();
    void pressReusesPreview_data();
    void pressReusesPreview();
    void navigatorDragOnePreview();
    void resizesGiveOnePreview();
    void historyNames();
};

using kltest::sendMouse;
using kltest::shownWindow;

void TestMyMainWindow::resetAll() {
    kltest::TestImage image(16, 16);
    piParam start = klDefaultParams();
    // Sharpen starts at 3.0, so the first reset has a visible difference to undo.
    start.p[KL_MSP] = 3.0;
    auto window = image.window(start);
    QSignalSpy previews(window->document(), &MyImageData::paramsChanged);
    QSignalSpy history(window->document(), &MyImageData::historyStatusChange);
    QPushButton* reset = nullptr;
    // Found by its visible text; if no button carries that text, reset stays null and the QVERIFY
    // stops the test.
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == "Reset All") reset = b;
    QVERIFY(reset);

    // Twice: a reset that changes nothing still recomputes and is recorded.
    for (int round = 1; round <= 2; ++round) {
        reset->click();
        const piParam defaults = klDefaultParams();
        // memcmp checks the whole parameter block byte for byte, so every field must equal the
        // defaults, not only those with sliders.
        QCOMPARE(std::memcmp(&window->document()->params(), &defaults, sizeof(piParam)), 0);
        // The slider follows the block: 1.0 after the reset although the window started at 3.0.
        QCOMPARE(window->slider(KL_MSP)->value(), 1.0);
        // Both counts grow by one per click, so the second click, which changes nothing, still
        // emits a preview and a history signal.
        QCOMPARE(previews.count(), round);
        QCOMPARE(history.count(), round);
    }
}

// Auto sets the sliders from the file's tables (one history entry, one
// preview) and names the estimate in its tool tip; over an image that no
// setting improves it offers nothing.
void TestMyMainWindow::autoButton() {
    // libjpeg's luminance table at quality 20, in natural order.
    static const quint16 base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    quint16 table[64];
    // Scales each entry by 2.5 with rounding and caps it at 255: 16 gives (16*250+50)/100 = 40,
    // while 121 gives 303 and is capped to 255.
    for (int k = 0; k < 64; ++k) table[k] = quint16(std::min(255, (base[k] * 250 + 50) / 100));

    kltest::TestImage image(64, 48);
    auto window = image.window();
    window->document()->setJpegFileInfo(table, table, 2, 2);
    QPushButton* button = window->autoButton();
    QVERIFY(button && button->text() == "Auto");
    QVERIFY(!button->isEnabled());  // no estimate before the run starts
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Starting the run is what produces the estimate; before this call the button was disabled.
    window->doPreProcessing(true);
    QVERIFY(button->isEnabled());
    QVERIFY2(button->toolTip().contains(
                 "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83"),
             qPrintable(button->toolTip()));
    QSignalSpy previews(window->document(), &MyImageData::paramsChanged);
    QSignalSpy history(window->document(), &MyImageData::historyStatusChange);
    button->click();
    // Auto is expected to set exactly three fields and leave the rest at their defaults, which the
    // memcmp below checks.
    piParam expected = klDefaultParams();
    expected.p[KL_MRA] = 0.83;
    expected.p[KL_MCM] = 2;
    expected.p[KL_MNS] = 0.25;
    QCOMPARE(std::memcmp(&window->document()->params(), &expected, sizeof(piParam)), 0);
    QCOMPARE(window->slider(KL_MRA)->value(), 0.83);
    // The three values arrive together: one preview and one history entry, not one per slider.
    QCOMPARE(previews.count(), 1);
    QCOMPARE(history.count(), 1);
    // Ends this window's run before the second window is made.
    window->cancelClicked();

    // A quality-90 file: nothing for the standard method to do.
    quint16 fine[64];
    // Scales by 0.2 with rounding: 16 gives (16*20+50)/100 = 3; the max keeps every entry at least
    // 1.
    for (int k = 0; k < 64; ++k) fine[k] = quint16(std::max(1, (base[k] * 20 + 50) / 100));
    // Smooth pixels, so that they show no coarser earlier save.
    kltest::TestImage plain(64, 48);
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            for (int c = 0; c < 3; ++c) plain.host[std::size_t(y * plain.rowBytes + x * 3 + c)] = uchar(x * 2 + y + c * 20);
    // Copies the edited host pixels into the display image, so both hold the same ramp.
    klHostToDisplay(plain.pixelType, plain.host.data(), plain.rowBytes, plain.width, plain.height,
                    plain.display.bits(), plain.display.bytesPerLine());
    auto other = plain.window();
    other->document()->setJpegFileInfo(fine, fine, 2, 2);
    other->resize(1100, 760);
    other->show();
    QVERIFY(QTest::qWaitForWindowExposed(other.get()));
    other->doPreProcessing(true);
    QVERIFY(!other->autoButton()->isEnabled());
    // The exact text is compared, so both the wording and the quality number matter.
    QCOMPARE(other->autoButton()->toolTip(), QString("no JPEG artifacts found (estimated quality 90)"));
    // The high-fidelity method cleans any JPEG it finds a grid in: choosing
    // it offers Auto (without Luma Noise); choosing Standard again does not.
    auto* method = other->findChild<QComboBox*>(QStringLiteral("methodBox"));
    QVERIFY(method);
    // Kept so Standard can be chosen again after the high-fidelity check.
    const int standardIndex = method->currentIndex();
    method->setCurrentIndex(method->findText("High fidelity"));
    QVERIFY(other->autoButton()->isEnabled());
    other->autoButton()->click();
    // Under this method Auto leaves KL_MNS at 0 and gives Reduce Artifacts a positive value.
    QCOMPARE(other->document()->params().p[KL_MNS], 0.0);
    QVERIFY(other->document()->params().p[KL_MRA] > 0.0);
    method->setCurrentIndex(standardIndex);
    // Switching back disables Auto again, so the button's state follows the chosen method as well
    // as the estimate.
    QVERIFY(!other->autoButton()->isEnabled());
    other->cancelClicked();
}

void TestMyMainWindow::sliderChangeShowsPreview() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    // modeChange carries the new view index as its second argument.
    QSignalSpy modes(window.get(), &MyMainWindow::modeChange);
    window->viewButton(0)->click();
    QVERIFY(window->viewButton(0)->isChecked());
    // End moves the slider to its maximum, a real change, which must switch from the source view
    // (0) back to the preview (1).
    QTest::keyClick(window->slider(KL_MRA)->slider(), Qt::Key_End);
    QVERIFY(window->viewButton(1)->isChecked());
    // Two emissions: the click on view 0 and the switch back to 1.
    QCOMPARE(modes.count(), 2);
    QCOMPARE(modes.last().at(1).toInt(), 1);
}

// Values from outside that are out of range or no numbers become the
// defaults, in the block and on the slider.
void TestMyMainWindow::outsideValues() {
    kltest::TestImage image(16, 16);
    piParam start = klDefaultParams();
    // 5.0 lies outside the KL_AST range; both the block and the slider are expected to show the
    // default 1.0.
    start.p[KL_AST] = 5.0;
    // NaN and infinity are treated as no number and replaced: KL_MRA becomes 0.0 and KL_MSP
    // becomes 1.0.
    start.p[KL_MRA] = std::numeric_limits<double>::quiet_NaN();
    start.p[KL_MSP] = std::numeric_limits<double>::infinity();
    auto window = image.window(start);
    QCOMPARE(window->document()->params().p[KL_AST], 1.0);
    QCOMPARE(window->slider(KL_AST)->value(), 1.0);
    QCOMPARE(window->document()->params().p[KL_MRA], 0.0);
    QCOMPARE(window->document()->params().p[KL_MSP], 1.0);
}

void TestMyMainWindow::closesOnlyThroughOkOrCancel() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy finished(window.get(), &MyMainWindow::runFinished);
    window->show();
    // close() is refused and reject() does nothing: the window stays visible and its result stays
    // pending.
    QVERIFY(!window->close());
    window->reject();
    QVERIFY(window->isVisible());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultPending));

    // Cancel hides the window, sets the cancelled result and emits runFinished once.
    window->cancelClicked();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultCancelled));
    QCOMPARE(finished.count(), 1);
    // The host pixels are compared with those of a freshly built 16x16 image, so cancelling leaves
    // the caller's buffer as it was made.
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
    // Key events only reach the window once it is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // runFinished may already have come or may come later; if the count is still zero, wait()
    // allows the default five seconds.
    QVERIFY(finished.count() == 1 || finished.wait());
    QCOMPARE(window->resultCode(), int(MyMainWindow::ResultCancelled));
}

void TestMyMainWindow::sectionKeys() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    KlHeaderButton* main = window->paramPanel()->header(KL_SECTION_MAIN);
    KlHeaderButton* advanced = window->paramPanel()->header(KL_SECTION_ADVANCED);
    // Main's starting state is read rather than assumed, so the check is relative: M toggles it
    // whatever it was.
    const bool mainOpen = main->isChecked();
    QTest::keyClick(window.get(), Qt::Key_M);
    QCOMPARE(main->isChecked(), !mainOpen);
    // A closed header shows a right arrow, an open one a down arrow.
    QCOMPARE(main->arrowType(), mainOpen ? Qt::RightArrow : Qt::DownArrow);
    QTest::keyClick(window.get(), Qt::Key_A);
    // Settings were cleared, so Advanced starts closed; A opens it and its frame becomes visible.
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
    // An invalid QVariant means the key is not written, so the first-start defaults apply: Main
    // open, Advanced closed, brightness 0.
    QTest::newRow("first start") << QVariant() << QVariant() << QVariant() << true << false << 0;
    QTest::newRow("both open, strong") << QVariant(true) << QVariant(true) << QVariant(2) << true
                                       << true << 2;
    QTest::newRow("both closed") << QVariant(false) << QVariant(false) << QVariant(1) << false
                                 << false << 1;
    // A stored brightness of 7 is expected to come back as 2.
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
    // The Advanced frame's visibility follows its header.
    QCOMPARE(window->paramPanel()->frame(KL_SECTION_ADVANCED)->isHidden(), !advancedOpen);
    QCOMPARE(window->brightness(), brightness);
    // The box's index equals the brightness value.
    QCOMPARE(window->brightnessBox()->currentIndex(), brightness);
}

// The mode buttons and the brightness box change the preview's levels,
// once per new choice.
void TestMyMainWindow::displayChoices() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy changes(window.get(), &MyMainWindow::previewModeChanged);
    window->displayModeButton(2)->click();
    // Clicking the mode that is already chosen emits nothing the second time.
    window->displayModeButton(2)->click();
    QCOMPARE(changes.count(), 1);
    // previewModeChanged carries the mode at argument 1 and the brightness at argument 2.
    QCOMPARE(changes.last().at(1).toInt(), 2);
    QComboBox* box = window->brightnessBox();
    box->show();
    // Down moves the box from index 0 to 1: one more signal and brightness 1.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(window->brightness(), 1);
    QCOMPARE(changes.last().at(2).toInt(), 1);
    // Changing the brightness leaves the chosen mode at 2.
    QCOMPARE(window->displayMode(), 2);
}

// Steps: fit, 100 %, 200 % ... 400 %; zoom out from 100 % shows the whole
// image again, and nothing goes below that.
void TestMyMainWindow::zoomSteps() {
    // 3000x2400 is far larger than the 1100x760 window, so the fit scale is below 1.
    kltest::TestImage image(3000, 2400);
    auto window = image.window();
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    KlImage* view = window->imageWidget();
    // setZoom(0.0) selects fit-to-window; the label check below shows the fit percentage.
    view->setZoom(0.0);
    const double fit = view->fitScale();
    QVERIFY(fit < 1);
    // Called directly so the buttons and the label update without waiting for the resize timer.
    window->handleResizeTimerEvent();
    QPushButton* out = window->zoomButton(KlZoomBar::ZoomOut);
    QPushButton* in = window->zoomButton(KlZoomBar::ZoomIn);
    QPushButton* one = window->zoomButton(KlZoomBar::Zoom100);
    QVERIFY(!out->isEnabled() && in->isEnabled() && one->isEnabled());
    // The label is the scale times 100, padded to width 5 with one decimal: 0.5 gives " 50.0%", as
    // checked at the end.
    QCOMPARE(window->zoomLabel()->text(), QStringLiteral("%1%").arg(fit * 100, 5, 'f', 1));

    // From fit, zooming in goes straight to 100 %.
    in->click();
    QCOMPARE(view->scale(), 1.0);
    QCOMPARE(window->zoomLabel()->text(), QStringLiteral("100.0%"));
    QVERIFY(out->isEnabled() && !one->isEnabled());
    // From 100 % zooming out returns to fit, and a second zoom out stays there.
    window->zoomOut();
    QCOMPARE(view->scale(), fit);
    window->zoomOut();
    QCOMPARE(view->scale(), fit);
    window->zoomIn();
    // After stepping back to 100 %, the steps are 2, 3 and 4, and a fourth press stays at 4.
    for (double s : {2.0, 3.0, 4.0, 4.0}) {
        window->zoomIn();
        QCOMPARE(view->scale(), s);
    }
    QVERIFY(!in->isEnabled() && out->isEnabled());
    QCOMPARE(window->zoomLabel()->text(), QStringLiteral("400.0%"));
    // Two steps out from 400 %: 3 then 2.
    window->zoomOut();
    window->zoomOut();
    QCOMPARE(view->scale(), 2.0);
    window->zoomOut();
    QCOMPARE(view->scale(), 1.0);
    // Ctrl+0 returns to fit and disables zoom out.
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(view->scale(), fit);
    QVERIFY(!out->isEnabled());
    view->setZoom(0.0);
    window->handleResizeTimerEvent();
    one->click();
    QCOMPARE(view->scale(), 1.0);
    // 0.5 is not a step, yet the label shows it exactly, padded to " 50.0%".
    view->setZoom(0.5);
    window->handleResizeTimerEvent();
    QCOMPARE(window->zoomLabel()->text(), QStringLiteral(" 50.0%"));
}

void TestMyMainWindow::zoomLabelInEveryLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
}

// The scale has a decimal point whatever the locale, as the sliders' values.
void TestMyMainWindow::zoomLabelInEveryLocale() {
    QFETCH(QLocale, locale);
    // The current default locale, restored after the window is read.
    const QLocale before;
    QLocale::setDefault(locale);
    kltest::TestImage image(3000, 2400);
    auto window = image.window();
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->imageWidget()->setZoom(0.5);
    window->handleResizeTimerEvent();
    const QString label = window->zoomLabel()->text();
    window->imageWidget()->setZoom(1.0);
    window->handleResizeTimerEvent();
    const QString hundred = window->zoomLabel()->text();
    // Restored before the comparisons, since a failing QCOMPARE returns from the function and
    // would otherwise leave the locale set for later tests.
    QLocale::setDefault(before);
    QCOMPARE(label, QStringLiteral(" 50.0%"));
    QCOMPARE(hundred, QStringLiteral("100.0%"));
}

// The wheel over the image zooms by the same steps, around the cursor: the
// image pixel under it stays under it.
void TestMyMainWindow::wheelZoomsAroundTheCursor() {
    kltest::TestImage image(3000, 2400);
    auto window = image.window();
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    KlImage* view = window->imageWidget();
    view->setZoom(1.0);
    // Away from the centre, so a zoom about the centre would move the pixel under the cursor.
    const QPoint cursor(view->width() / 3, view->height() / 4);
    // The image pixel under the cursor at 100 %, which must stay under it after zooming.
    const QPoint under = view->mapToImage(cursor);
    auto turn = [&](int delta) {
        // A vertical angle delta of 120 is one wheel notch, one step in; negative values step out.
        QWheelEvent wheel(QPointF(cursor), view->mapToGlobal(QPointF(cursor)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    };
    turn(120);
    QCOMPARE(view->scale(), 2.0);
    // Up to one pixel of rounding is allowed, measured as Manhattan distance.
    QVERIFY((view->mapToImage(cursor) - under).manhattanLength() <= 1);
    // Two notches out from 200 %: 100 %, then fit.
    turn(-240);
    QCOMPARE(view->scale(), view->fitScale());
    QCOMPARE(window->zoomLabel()->text(), QStringLiteral("%1%").arg(view->fitScale() * 100, 5, 'f', 1));
}

// A held arrow key's steps on one slider give the first step's preview and,
// once they stop, one more preview and still one history entry.
void TestMyMainWindow::heldKeyStepsMerge() {
    kltest::TestImage image(64, 48);
    auto window = image.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy history(window->document(), &MyImageData::historyStatusChange);
    QSlider* bar = window->slider(KL_MRA)->slider();
    // Eight presses, each one slider step; the result below is 0.08, so one step here is 0.01.
    for (int i = 0; i < 8; ++i) QTest::keyClick(bar, Qt::Key_Right);
    // The first step makes the burst's entry; the end of the burst amends it.
    QCOMPARE(history.count(), 1);
    // The amendment comes after a pause once the burst stops; up to two seconds are allowed.
    QVERIFY(history.wait(2000));
    QCOMPARE(history.count(), 2);
    QCOMPARE(window->document()->params().p[KL_MRA], 0.08);
    // The preview shown is the last step's.
    window->document()->waitForPreview();
    QVERIFY(!window->document()->isBusy());
    // One entry for the burst: one undo goes back to the start.
    QVERIFY(window->historyButton(KlHistoryBox::Undo)->isEnabled());
    window->historyButton(KlHistoryBox::Undo)->click();
    // One undo goes from 0.08 back to 0.0 and leaves nothing more to undo.
    QCOMPARE(window->document()->params().p[KL_MRA], 0.0);
    QVERIFY(!window->historyButton(KlHistoryBox::Undo)->isEnabled());
}

void TestMyMainWindow::historyButtons() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QToolButton* undo = window->historyButton(KlHistoryBox::Undo);
    QToolButton* redo = window->historyButton(KlHistoryBox::Redo);
    // Nothing is recorded when the window opens.
    QVERIFY(!undo->isEnabled() && !redo->isEnabled());
    KlSlider* s = window->slider(KL_MRA);
    const double start = s->value();
    // End is a real change, so it makes one entry.
    QTest::keyClick(s->slider(), Qt::Key_End);
    QVERIFY(undo->isEnabled() && !redo->isEnabled());
    undo->click();
    QCOMPARE(window->slider(KL_MRA)->value(), start);
    QVERIFY(!undo->isEnabled() && redo->isEnabled());

    // The source view offers neither; back on the preview both return.
    window->viewButton(0)->click();
    QVERIFY(!undo->isEnabled() && !redo->isEnabled());
    window->viewButton(1)->click();
    // Undo stays off because the one entry was undone; Redo comes back with the preview.
    QVERIFY(!undo->isEnabled() && redo->isEnabled());

    // A new change forgets what was undone.
    QTest::keyClick(s->slider(), Qt::Key_Home);
    QVERIFY(undo->isEnabled() && !redo->isEnabled());
}

void TestMyMainWindow::historyLimit() {
    KlHistory history(1000);
    piParam p = klDefaultParams();
    for (int i = 0; i < 1005; ++i) {
        p.p[KL_MSP] = i;
        history.push(p);
    }
    // Pushes values 0 to 1004 into a 1000-entry history; the current entry stays 999, so the five
    // later pushes were not kept and entry 0 is still reachable after 999 undos.
    QCOMPARE(history.current()->p[KL_MSP], 999.0);
    QCOMPARE(history.status(), 1);
    int undos = 0;
    while (history.undo()) ++undos;
    QCOMPARE(undos, 999);
    QCOMPARE(history.current()->p[KL_MSP], 0.0);
    QCOMPARE(history.status(), 2);
    QVERIFY(history.redo());
    QCOMPARE(history.status(), 3);
}

void TestMyMainWindow::snapshots() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QToolButton* snap = window->historyButton(KlHistoryBox::Snap);
    QToolButton* prev = window->historyButton(KlHistoryBox::Prev);
    QToolButton* next = window->historyButton(KlHistoryBox::Next);
    QVERIFY(snap->isEnabled() && !prev->isEnabled() && !next->isEnabled());
    // 99 snapshots with distinct Sharpen values 1.01 to 1.99; after the 99th, Snap is disabled.
    for (int i = 1; i <= 99; ++i) {
        window->slider(KL_MSP)->setValue(1.0 + i / 100.0);
        window->doSliderChange(window->slider(KL_MSP));
        snap->click();
        QCOMPARE(snap->isEnabled(), i < 99);
    }
    // The button's text names the current snapshot.
    QCOMPARE(snap->text(), QStringLiteral("Snap-99"));
    QCOMPARE(window->document()->snapshots().count(), 99);
    QVERIFY(prev->isEnabled() && !next->isEnabled());
    // Prev walks back from 99 to 1 and each recall restores that snapshot's value: Snap-50 gives
    // 1.0 + 50/100 = 1.5.
    for (int i = 98; i >= 1; --i) {
        prev->click();
        QCOMPARE(snap->text(), QStringLiteral("Snap-%1").arg(i));
        QCOMPARE(window->document()->params().p[KL_MSP], 1.0 + i / 100.0);
    }
    // At Snap-1 Prev is off; Next moves on to Snap-2.
    QVERIFY(!prev->isEnabled() && next->isEnabled());
    next->click();
    QCOMPARE(snap->text(), QStringLiteral("Snap-2"));
    QVERIFY(prev->isEnabled());
}

void TestMyMainWindow::singleSnapshot() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QSignalSpy recalls(window->document(), &MyImageData::paramsChanged);
    window->historyButton(KlHistoryBox::Snap)->click();
    // With a single snapshot Prev stays enabled, each click recalls it again and emits
    // paramsChanged, and Next stays off.
    for (int round = 1; round <= 2; ++round) {
        window->historyButton(KlHistoryBox::Prev)->click();
        QCOMPARE(recalls.count(), round);
        QVERIFY(window->historyButton(KlHistoryBox::Prev)->isEnabled());
        QVERIFY(!window->historyButton(KlHistoryBox::Next)->isEnabled());
        QCOMPARE(window->historyButton(KlHistoryBox::Snap)->text(), QStringLiteral("Snap-1"));
    }
}

void TestMyMainWindow::recallIsRecorded() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    window->historyButton(KlHistoryBox::Snap)->click();
    window->slider(KL_AST)->setValue(1.5);
    window->doSliderChange(window->slider(KL_AST));
    // Recalling Snap-1 restores the default, and the recall itself is a history entry, so undo
    // brings back the 1.5 set before it.
    window->historyButton(KlHistoryBox::Prev)->click();
    QCOMPARE(window->document()->params().p[KL_AST], klDefaultParams().p[KL_AST]);
    window->historyButton(KlHistoryBox::Undo)->click();
    QCOMPARE(window->document()->params().p[KL_AST], 1.5);
}

void TestMyMainWindow::keys() {
    kltest::TestImage image(3000, 2400);
    auto window = image.window();
    window->resize(1100, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    KlImage* view = window->imageWidget();
    view->setZoom(0.0);
    // Plus and Equal both zoom in: fit to 100 %, then 200 %; Minus steps back to 100 %.
    QTest::keyClick(window.get(), Qt::Key_Plus);
    QCOMPARE(view->scale(), 1.0);
    QTest::keyClick(window.get(), Qt::Key_Equal);
    QCOMPARE(view->scale(), 2.0);
    QTest::keyClick(window.get(), Qt::Key_Minus);
    QCOMPARE(view->scale(), 1.0);
    // S takes a snapshot, as the Snap button does.
    QTest::keyClick(window.get(), Qt::Key_S);
    QCOMPARE(window->document()->snapshots().count(), 1);
    QTest::keyClick(window.get(), Qt::Key_1);
    QVERIFY(window->viewButton(0)->isChecked());
    QTest::keyClick(window.get(), Qt::Key_2);
    QVERIFY(window->viewButton(1)->isChecked());

    // "O" pops the menu up.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    bool shown = false;
    // Queued before the key, it runs once events are processed after O opens the menu; it records
    // whether the menu is visible and closes it so the test can go on.
    QTimer::singleShot(0, window->menu(), [&] {
        shown = window->menu()->isVisible();
        window->menu()->close();
    });
    QTest::keyClick(window.get(), Qt::Key_O);
    // Polls until the queued check has run and seen the menu visible.
    QTRY_VERIFY(shown);
}

void TestMyMainWindow::menuEntries() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QStringList texts;
    for (QAction* a : window->menu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(texts.size(), 10);
    // Entry 3's text is replaced before comparing, so only its position is checked.
    texts[3] = QStringLiteral("what's this");
    QCOMPARE(texts, (QStringList{"Preferences...", "Check for Update...", "-", "what's this",
                                 "Users Guide...", "Tech Support...", "Product Info...",
                                 "MyKorvane ...", "Tutorials ...", "About..."}));
    // InstantPopup makes a press on the button open the menu at once.
    QCOMPARE(window->menuButton()->popupMode(), QToolButton::InstantPopup);
}

void TestMyMainWindow::presetFolder_data() {
    QTest::addColumn<QString>("installPath");
    QTest::addColumn<QString>("folder");
    QTest::newRow("installed") << "/opt/kl/share/korvanemosvel4/"
                               << "/opt/kl/share/korvanemosvel4/Presets";
    // Backslashes become forward slashes and Presets follows the trailing separator.
    QTest::newRow("backslashes") << "C:\\Korvane\\" << "C:/Korvane/Presets";
    // Without the key the run goes on, and no box waits on a headless run.
    QTest::newRow("missing") << QString() << QString();
}

void TestMyMainWindow::presetFolder() {
    QFETCH(QString, installPath);
    QFETCH(QString, folder);
    QTemporaryDir registry;
    // Saved so the variable can be put back as soon as the window exists.
    const QByteArray previous = qgetenv("KL_REGISTRY_ROOT");
    qputenv("KL_REGISTRY_ROOT", registry.path().toLocal8Bit());
    std::string error;
    if (!installPath.isNull())
        QVERIFY(klRegSetValue(KlRegRoot::LocalMachine,
                              "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath",
                              CRegEntry::makeText("", installPath.toStdString()), &error));
    kltest::TestImage image(16, 16);
    auto window = image.window();
    // The variable is restored before presetFolder() is read, so the window must already have
    // resolved the folder while it was built.
    if (previous.isNull())
        qunsetenv("KL_REGISTRY_ROOT");
    else
        qputenv("KL_REGISTRY_ROOT", previous);
    // For the missing row the expected QString() compares equal to any empty result.
    QCOMPARE(window->presetFolder(), folder);
}

void TestMyMainWindow::leftPanelHiddenAtStart() {
    // Stored before the window is built, which reads it at start.
    QSettings().setValue("leftPanelHidden", true);
    kltest::TestImage image(16, 16);
    auto window = image.window();
    QVERIFY(window->leftHidden());
    QVERIFY(window->pane(0)->isHidden());
    // A collapsed left pane shows a right arrow; the right pane is unaffected.
    QCOMPARE(window->arrow(0)->arrowType(), Qt::RightArrow);
    QVERIFY(!window->pane(2)->isHidden());
}

void TestMyMainWindow::arrowsCollapsePanes() {
    kltest::TestImage image(16, 16);
    auto window = image.window();
    // arrow(1) controls pane 2, the right side: it points right while the pane is open and left
    // once collapsed.
    QCOMPARE(window->arrow(1)->arrowType(), Qt::RightArrow);
    window->arrow(1)->click();
    QVERIFY(window->pane(2)->isHidden() && window->rightHidden());
    QCOMPARE(window->arrow(1)->arrowType(), Qt::LeftArrow);
    window->arrow(1)->click();
    QVERIFY(!window->pane(2)->isHidden() && !window->rightHidden());
    // arrow(0) collapses the left pane, whose arrow then points right.
    window->arrow(0)->click();
    QVERIFY(window->pane(0)->isHidden());
    QCOMPARE(window->arrow(0)->arrowType(), Qt::RightArrow);
    // Only runs with the window save the layout.
    window->doPreProcessing(true);
    window->cancelClicked();
    // Left is still hidden and right was reopened, so the saved values are true and false.
    QVERIFY(QSettings().value("leftPanelHidden").toBool());
    QVERIFY(!QSettings().value("rightPanelHidden").toBool());
}

void TestMyMainWindow::pressReusesPreview_data() {
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<bool>("recomputed");
    // No move and a 3-pixel diagonal move both count as a click; a 40-pixel move counts as a real
    // pan.
    QTest::newRow("click") << QPoint(0, 0) << false;
    QTest::newRow("3 right, 3 down") << QPoint(3, 3) << false;
    QTest::newRow("40 right") << QPoint(40, 0) << true;
}

// The source shows while the button is down; on release the cached
// preview returns unless the view really moved.
void TestMyMainWindow::pressReusesPreview() {
    QFETCH(QPoint, move);
    QFETCH(bool, recomputed);
    // Larger than the window at 100 %, so the view can scroll.
    kltest::TestImage image(1400, 1100);
    auto window = shownWindow(image);
    QVERIFY(window);
    KlImage* view = window->imageWidget();
    view->setZoom(1.0);
    window->handleResizeTimerEvent();
    window->document()->waitForPreview();
    // Compared by pointer: a recompute yields a new image object, a reuse keeps this one.
    const QImage* before = window->document()->procImage();
    QVERIFY(before);
    const QPoint at(200, 200);
    sendMouse(view, QEvent::MouseButtonPress, at);
    // While the button is down the source view is shown.
    QVERIFY(window->viewButton(0)->isChecked());
    // A plain click sends no move event at all.
    if (!move.isNull()) sendMouse(view, QEvent::MouseMove, at + move);
    sendMouse(view, QEvent::MouseButtonRelease, at + move);
    QVERIFY(window->viewButton(1)->isChecked());
    window->document()->waitForPreview();
    QCOMPARE(window->document()->procImage() != before, recomputed);
}

void TestMyMainWindow::navigatorDragOnePreview() {
    kltest::TestImage image(1400, 1100);
    auto window = shownWindow(image);
    QVERIFY(window);
    window->imageWidget()->setZoom(1.0);
    window->handleResizeTimerEvent();
    window->document()->waitForPreview();
    const QRect start = window->visibleRect();
    // updateView is counted as one per new preview image.
    QSignalSpy previews(window->document(), &MyImageData::updateView);
    NavView* nav = window->navigator();
    sendMouse(nav, QEvent::MouseButtonPress, QPoint(60, 60));
    // Five moves of 4 pixels each, from 60 to 80; no preview may be computed during the drag.
    for (int i = 1; i <= 5; ++i) sendMouse(nav, QEvent::MouseMove, QPoint(60 + 4 * i, 60));
    QCOMPARE(previews.count(), 0);
    // Released at the last move's point; the whole drag yields exactly one preview.
    sendMouse(nav, QEvent::MouseButtonRelease, QPoint(80, 60));
    window->document()->waitForPreview();
    QCOMPARE(previews.count(), 1);
    // Dragging the red rectangle right shows what lies to the right.
    QVERIFY(window->visibleRect().left() > start.left());
}

void TestMyMainWindow::resizesGiveOnePreview() {
    kltest::TestImage image(1400, 1100);
    auto window = shownWindow(image);
    QVERIFY(window);
    QSignalSpy previews(window->document(), &MyImageData::updateView);
    // Three resizes in a row are merged into one preview; up to five seconds are allowed for it.
    for (int w : {1000, 1050, 1120}) window->resize(w, 760);
    QVERIFY(previews.wait(5000));
    QCOMPARE(previews.count(), 1);
}

// Undo and Redo name the entry they step over.
void TestMyMainWindow::historyNames() {
    kltest::TestImage image(32, 32);
    auto window = shownWindow(image);
    QVERIFY(window);
    QToolButton* undo = window->historyButton(KlHistoryBox::Undo);
    QToolButton* redo = window->historyButton(KlHistoryBox::Redo);
    // With nothing to undo the tooltip names no entry.
    QCOMPARE(undo->toolTip(), QStringLiteral("(Ctrl-Z) Undo"));
    window->slider(KL_MSP)->setValue(2.0);
    window->doSliderChange(window->slider(KL_MSP));
    QCOMPARE(undo->toolTip(), QStringLiteral("(Ctrl-Z) Undo: Sharpen"));
    window->historyButton(KlHistoryBox::Snap)->click();
    window->historyButton(KlHistoryBox::Prev)->click();
    // A recall is named after the snapshot it recalled.
    QCOMPARE(undo->toolTip(), QStringLiteral("(Ctrl-Z) Undo: Snap-1"));
    undo->click();
    // After undoing the recall, Redo names it and Undo names the Sharpen change before it.
    QCOMPARE(redo->toolTip(), QStringLiteral("(Ctrl-Shift-Z) Redo: Snap-1"));
    QCOMPARE(undo->toolTip(), QStringLiteral("(Ctrl-Z) Undo: Sharpen"));
    // resetAll on the document is recorded as Reset All and drops the redo entry, so Redo names
    // nothing.
    window->document()->resetAll();
    QCOMPARE(undo->toolTip(), QStringLiteral("(Ctrl-Z) Undo: Reset All"));
    QCOMPARE(redo->toolTip(), QStringLiteral("(Ctrl-Shift-Z) Redo"));
}

KL_REGISTER_TEST(TestMyMainWindow)
#include "mymainwindow_test.moc"
