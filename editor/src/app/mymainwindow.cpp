/*
 * Builds the editor window and connects what it holds to the document that does the image work.
 * The constructor builds the arrows, splitter panes and bottom bar, wires them, restores the
 * stored layout and sets the first zoom, but no preview is computed until doPreProcessing sets
 * m_ready. View buttons, key and mouse holds of the original, zoom and pane toggles all end in
 * doViewChanged, which either asks the document to process or requests the source view. OK and
 * Cancel both pass through stayForDownload and then finish, which alone allows the window to close
 * and emits runFinished.
 */
#include "app/mymainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/klmainmenu.h"
#include "app/klsettingskeys.h"
#include "app/klupdatemanager.h"
#include "document/myimagedata.h"
#include "klmemtrace.h"
#include "panels/klbottombar.h"
#include "panels/kldisplaymodebox.h"
#include "panels/klhistorybox.h"
#include "panels/klparamactions.h"
#include "panels/klparampanel.h"
#include "panels/klpresetfile.h"
#include "panels/klpresets.h"
#include "panels/klslider.h"
#include "view/klimage.h"
#include "panels/klzoombar.h"

using kl::klqTrace;

MyMainWindow::MyMainWindow(KlImProc& engine, int width, int height, uchar* displayBits,
                           qsizetype displayBytesPerLine, uchar* hostPixels, qint64 hostRowBytes, int pixelType,
                           const piParam& initial)
    : QDialog(nullptr), m_document(std::make_unique<MyImageData>(engine)) {
    klqTrace("KQ-MainWindow::MainWindow()", "");
    // The image is set before the panes are built so that the presets, navigator and view see it.
    m_document->setImage(width, height, displayBits, displayBytesPerLine, hostPixels, hostRowBytes, pixelType);
    // Single-shot, so that resizeEvent's restarts yield one timeout after the last resize; the
    // timeout is connected in setupConnections.
    m_resizeTimer.setSingleShot(true);
    // Created before buildBottomBar, which gives it to the main menu.
    m_updateManager = new KlUpdateManager(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    column->addLayout(row);
    // Side 0 is the left arrow and side 1 the right; each is watched so that eventFilter can drop
    // its tooltips.
    for (int side = 0; side < 2; ++side) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(side == 0 ? Qt::LeftArrow : Qt::RightArrow);
        arrow->setMaximumWidth(12);
        arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m_arrows[side] = arrow;
        watch(arrow);
    }
    // The splitter must exist before the builders, which parent their panes to it and add them in
    // order 0, 1, 2.
    m_splitter = new QSplitter(Qt::Horizontal, this);
    row->addWidget(m_arrows[0]);
    row->addWidget(m_splitter);
    row->addWidget(m_arrows[1]);
    buildLeftPane();
    buildCentrePane();
    buildRightPane();
    // Only the centre pane (index 1) takes extra width; the side panes keep theirs.
    for (int i = 0; i < 3; ++i) m_splitter->setStretchFactor(i, i == 1 ? 1 : 0);
    buildBottomBar(column);

    klqTrace("Setup Connections begin", "");
    // Runs after every builder, since it connects to the widgets they create.
    setupConnections();
    klqTrace("Setup Connections end", "");

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Korvane Mosvel 4"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    // Runs after the connections, because it clicks section headers and may hide panes; m_ready is
    // still false, so no preview or thumbnails start here.
    restoreSettings();

    m_image->setTool(KlImage::ToolPan);
    m_image->setCursor(Qt::OpenHandCursor);

    m_document->setInitialParams(initial);
    m_image->setZoom(m_image->fitScale());
    // Updates the zoom bar for the fit scale; doViewChanged does nothing yet because m_ready is
    // false.
    handleResizeTimerEvent();

    m_presets->loadInstalled(QStringLiteral("Mosvel"));
    klqTrace("KQ-MainWindow::mainWindow()  - end", "");
}

MyMainWindow::~MyMainWindow() = default;

void MyMainWindow::restoreSettings() {
    QSettings settings;
    // restoreGeometry fails when nothing is stored. Example: an area of 1366 x 768 gives 4/5 =
    // 1092 x 614, raised to 1280 x 800, then capped at 1280 x 768.
    if (!restoreGeometry(settings.value(klsettings::kGeometry).toByteArray())) {
        // First start: room for the image, the navigator and every Main
        // slider; about 80 % of the screen, at least 1280 x 800 where it fits.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const QSize size(qMin(area.width(), qMax(1280, area.width() * 4 / 5)),
                             qMin(area.height(), qMax(800, area.height() * 4 / 5)));
            resize(size);
            move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    }
    // click() goes through the header's clicked signal, as a user's click would, toggling the
    // section from its starting state.
    if (settings.value(klsettings::kMainSection, true).toBool())
        m_paramPanel->header(kl::KL_SECTION_MAIN)->click();
    if (settings.value(klsettings::kAdvancedSection, false).toBool())
        m_paramPanel->header(kl::KL_SECTION_ADVANCED)->click();
    // A stored level outside 0..2 is clamped (5 becomes 2), so it is always a valid index for the
    // box.
    const int brightness = qBound(0, settings.value(klsettings::kAutoBrightness, 0).toInt(), 2);
    m_document->setPreviewLevels(m_document->displayMode(), brightness);
    brightnessBox()->setCurrentIndex(brightness);
    // Each move toggles a flag that starts false, so a stored true hides the pane.
    if (settings.value(klsettings::kRightPanelHidden, false).toBool()) moveRightSplitter();
    if (settings.value(klsettings::kLeftPanelHidden, false).toBool()) moveLeftSplitter();
    // Megabytes the previews may keep of the restoration; 0 keeps none.
    bool number = false;
    // A missing or non-numeric value leaves number false and the document's budget unchanged.
    const qint64 megabytes = settings.value(klsettings::kRestorationMegabytes).toLongLong(&number);
    // Up to 2^30 megabytes; the shift converts to bytes (512 becomes 536870912), and 2^50 still
    // fits in a qint64.
    if (number && megabytes >= 0 && megabytes <= (qint64(1) << 30))
        m_document->setRestorationBudget(megabytes << 20);
}

// Stores the geometry, the two section states, the brightness and the hidden panes for
// restoreSettings.
void MyMainWindow::saveSettings() {
    QSettings settings;
    settings.setValue(klsettings::kGeometry, saveGeometry());
    settings.setValue(klsettings::kMainSection, m_paramPanel->header(kl::KL_SECTION_MAIN)->isChecked());
    settings.setValue(klsettings::kAdvancedSection, m_paramPanel->header(kl::KL_SECTION_ADVANCED)->isChecked());
    settings.setValue(klsettings::kAutoBrightness, brightness());
    settings.setValue(klsettings::kRightPanelHidden, m_rightHidden);
    settings.setValue(klsettings::kLeftPanelHidden, m_leftHidden);
}

KlSlider* MyMainWindow::slider(int index) const { return m_paramPanel->slider(index); }

QString MyMainWindow::presetFolder() const { return m_presets->folder(); }

QPushButton* MyMainWindow::autoButton() const { return m_paramActions->autoButton(); }

QToolButton* MyMainWindow::menuButton() const { return m_bottomBar->menuButton(); }

QAbstractButton* MyMainWindow::viewButton(int id) const {
    // An id outside 0..ViewCount-1 gives nullptr instead of reading past the array.
    return id >= 0 && id < ViewCount ? m_viewButtons[id] : nullptr;
}

QToolButton* MyMainWindow::historyButton(int which) const {
    // The int is cast to the history box's button enum without a range check.
    return m_historyBox->button(KlHistoryBox::Button(which));
}

QPushButton* MyMainWindow::zoomButton(int which) const { return m_zoomBar->button(KlZoomBar::Button(which)); }

QLabel* MyMainWindow::zoomLabel() const { return m_zoomBar->label(); }

QComboBox* MyMainWindow::brightnessBox() const { return m_displayModeBox->brightnessBox(); }

QAbstractButton* MyMainWindow::displayModeButton(int id) const { return m_displayModeBox->modes()->button(id); }

int MyMainWindow::displayMode() const { return m_document->displayMode(); }

int MyMainWindow::brightness() const { return m_document->brightness(); }

QRect MyMainWindow::visibleRect() const { return m_image->visibleRect(); }

QFrame* MyMainWindow::pane(int index) const { return index >= 0 && index < 3 ? m_panes[index] : nullptr; }

void MyMainWindow::showParams(const piParam& params) {
    // A slider that already shows its value keeps the text the user typed.
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (slider(i)->value() != params.p[i]) slider(i)->setValue(params.p[i]);
}

// m_interactive decides later whether finish saves the layout.
bool MyMainWindow::doPreProcessing(bool interactive) {
    klqTrace("KQ-MainWindow::doPreProcessing()", "");
    m_interactive = interactive;
    if (interactive) m_updateManager->checkForUpdate(true);
    // Thumbnails are made only for a visible preset pane; moveLeftSplitter makes them when the
    // pane is shown later.
    if (interactive && !m_leftHidden) m_presets->generateThumbnails(true);
    // Set before the first zoom so that handleResizeTimerEvent reaches doViewChanged with previews
    // allowed.
    m_ready = true;
    if (interactive) {
        m_document->prepareAuto();
        m_document->setup();
        // An image larger than the view starts whole ("Fit"), a smaller one at 200 %.
        const double fit = m_image->fitScale();
        // A fit of exactly 1 also takes the 200 % branch.
        m_image->setZoom(fit < 1 ? fit : 2.0);
        handleResizeTimerEvent();
    }
    return true;
}

bool MyMainWindow::stayForDownload() {
    // No download running: the caller goes on at once.
    if (!m_updateManager->isDownloading()) return false;
    QMessageBox box(this);
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(tr("Downloading updates"));
    box.setInformativeText(
        tr("The plug-in is downloading updates, exiting the plug-in now will abort the "
           "download.\nDo you want to stop the download and exit the plug-in now?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter keeps the download and the window.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return true;
    // Yes stops the download and returns false, so the caller goes on to close.
    m_updateManager->stopDownload();
    return false;
}

void MyMainWindow::finish() {
    // Preview work stops before the window closes.
    m_document->stopPreview();
    // A run without the window leaves the user's layout alone.
    if (m_interactive) saveSettings();
    // The only place the flag is set; closeEvent refuses every close until then.
    m_closeAllowed = true;
    close();
    // Emitted after close(), so the run loop ends with the window already closed.
    emit runFinished();
}

void MyMainWindow::okClicked() {
    klqTrace("KQ-MainWindow::okClicked()", "");
    if (stayForDownload()) return;
    const int rc = m_document->processWholeImage();
    // A document result of 1 gives ResultOk, 0 gives ResultCancelled, and any other leaves -1.
    m_resultCode = rc == 1 ? ResultOk : rc == 0 ? ResultCancelled : -1;
    finish();
}

void MyMainWindow::cancelClicked() {
    if (stayForDownload()) return;
    m_resultCode = ResultCancelled;
    finish();
}

void MyMainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeAllowed)
        event->accept();
    else
        event->ignore();
}

void MyMainWindow::showPreviewView() {
    // Split and side-by-side views already show the preview, so only the source view switches.
    if (m_viewButton == ViewOriginal) m_viewButtons[ViewPreview]->click();
}

void MyMainWindow::doSliderChange(KlSlider* s) {
    // The changed slider is found by comparing it with each parameter slider; its index is the
    // parameter changed.
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (slider(i) == s) m_document->changeParam(i, s->value());
    showPreviewView();
}

void MyMainWindow::previewButtonClicked(int id) {
    // While both the space key and the mouse hold the original, clicks are ignored, so the first
    // release does not leave the original view.
    if (m_spaceHeld && m_imageHeld) return;
    m_viewButton = id;
    const KlImage::Layout layout = id == ViewSplit        ? KlImage::Layout::Split
                                   : id == ViewSideBySide ? KlImage::Layout::SideBySide
                                                          : KlImage::Layout::Single;
    // Split and side by side both give the document's combined mode; only the widget layout tells
    // them apart.
    const int mode = id == ViewOriginal  ? MyImageData::ViewOriginal
                     : id == ViewPreview ? MyImageData::ViewPreview
                                         : MyImageData::ViewBoth;
    // Panes of another size show another part of the image: its preview is
    // computed anew.
    const bool reshaped = m_image->setLayout(layout);
    const bool sameMode = mode == m_document->viewMode();
    // The old preview is dropped before the mode signal reaches the document.
    if (reshaped) m_document->forgetPreview();
    emit modeChange(visibleRect(), mode);
    // Read after the signal so that the view shows the document's image for the new mode.
    m_image->setOriginalImage(m_document->originalViewImage());
    // With a changed mode the signal alone informs the document; with the same mode, a new layout
    // needs its preview asked for here.
    if (reshaped && sameMode) doViewChanged();
    // Undo and redo would change what the source view cannot show.
    m_historyBox->setPreviewShown(id != ViewOriginal);
    m_image->setTool(KlImage::ToolPan);
}

void MyMainWindow::toggleSplit() {
    if (m_viewButton == ViewSplit) {
        m_viewButtons[m_singleBeforeSplit]->click();
        return;
    }
    if (m_viewButton == ViewOriginal || m_viewButton == ViewPreview) m_singleBeforeSplit = m_viewButton;
    m_viewButtons[ViewSplit]->click();
}

void MyMainWindow::applyPreset(QListWidgetItem* item) {
    klqTrace("KQ-MainWindow::applyPreset()", "");
    const PresetItem* preset = PresetItem::of(item);
    if (!preset) return;
    // The preset's name is passed along with its values.
    m_document->applyParams(preset->params, preset->name);
    showPreviewView();
}

void MyMainWindow::holdOriginal(bool pressed) {
    if (pressed) {
        // Held over the original itself, the release shows the preview.
        if (!m_spaceHeld && !m_imageHeld) m_heldFrom = m_viewButton == ViewOriginal ? ViewPreview : m_viewButton;
        m_viewButtons[ViewOriginal]->click();
    } else {
        m_viewButtons[m_heldFrom]->click();
    }
}

void MyMainWindow::spaceKey(bool pressed) {
    holdOriginal(pressed);
    // The flag changes after holdOriginal, so on release previewButtonClicked still sees both
    // holds and ignores the return click while the mouse still holds.
    m_spaceHeld = pressed;
}

void MyMainWindow::doDisplayOriginal(bool pressed) {
    // Both sides in view: a drag moves them together, and the preview of
    // the new part follows the release.
    if (m_viewButton == ViewSplit || m_viewButton == ViewSideBySide) {
        m_imageHeld = pressed;
        // Panning in these views can leave the preview stale; it is recomputed only on release and
        // only when stale.
        if (!pressed && m_document->previewStale()) m_document->doProc();
        return;
    }
    holdOriginal(pressed);
    m_imageHeld = pressed;
}

void MyMainWindow::doViewChanged() {
    klqTrace("KQ-MainWindow::doViewChanged()", "");
    if (m_ready) {
        // The source view needs no processing, only the visible part of the original.
        if (m_viewButton != ViewOriginal)
            m_document->doProc();
        else
            emit requestUpdate(visibleRect());
    }
    klqTrace("KQ-MainWindow::doViewChanged() - end", int(m_ready));
}

void MyMainWindow::zoomTo(double scale) {
    m_image->setZoom(scale);
    handleResizeTimerEvent();
}

void MyMainWindow::zoomIn() {
    // At the last zoom step nothing happens.
    if (m_image->canStep(1)) zoomTo(m_image->steppedScale(1));
}

void MyMainWindow::zoomOut() {
    if (m_image->canStep(-1)) zoomTo(m_image->steppedScale(-1));
}

void MyMainWindow::zoomFit() { zoomTo(m_image->fitScale()); }

void MyMainWindow::doWheelZoom(int steps, const QPoint& widgetPos) {
    // Unlike the buttons, wheel steps are not checked with canStep.
    m_image->setZoomAround(m_image->steppedScale(steps), widgetPos);
    handleResizeTimerEvent();
}

void MyMainWindow::zoom100() {
    const double s = m_image->scale();
    // A scale already within 0.1 % of 100 % skips the refresh.
    if (s < 0.999 || s > 1.001) zoomTo(1.0);
}

void MyMainWindow::handleResizeTimerEvent() {
    // The zoom bar shows the scale against the fit scale; the preview then follows the new view.
    m_zoomBar->showScale(m_image->scale(), m_image->fitScale());
    doViewChanged();
}

void MyMainWindow::setPaneHidden(int index, bool hidden) {
    QFrame* p = m_panes[index];
    // An arrow points where its pane would go.
    if (index == 0)
        m_arrows[0]->setArrowType(hidden ? Qt::RightArrow : Qt::LeftArrow);
    else
        m_arrows[1]->setArrowType(hidden ? Qt::LeftArrow : Qt::RightArrow);
    if (hidden) {
        p->hide();
        // The image widens at once by the pane's width plus 5 pixels, so doViewChanged computes
        // for the wider view; showing a pane asks for no preview.
        m_image->resize(m_image->width() + p->width() + 5, m_image->height());
        doViewChanged();
    } else {
        p->show();
    }
}

void MyMainWindow::moveLeftSplitter() {
    m_leftHidden = !m_leftHidden;
    setPaneHidden(0, m_leftHidden);
    // Before doPreProcessing no thumbnails are made; it makes them itself when the pane is
    // visible.
    if (!m_leftHidden && m_ready) m_presets->generateThumbnails(true);
}

void MyMainWindow::moveRightSplitter() {
    m_rightHidden = !m_rightHidden;
    setPaneHidden(2, m_rightHidden);
}

void MyMainWindow::doModeChange(int id) {
    if (id == displayMode()) return;
    // The current brightness travels with the new mode; the document applies the change.
    emit previewModeChanged(visibleRect(), id, brightness());
}

void MyMainWindow::doBrightnessChange(int index) {
    if (index == brightness()) return;
    // The box index is the brightness level, 0..2, as in restoreSettings.
    emit previewModeChanged(visibleRect(), displayMode(), index);
}

void MyMainWindow::setProgress(const QString& caption, int done, int total) {
    m_bottomBar->showProgress(caption, done, total);
    // User input is excluded so that clicks cannot reach the window in the middle of the work;
    // only repaints and other events run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the tooltip of any watched child while tooltips are off.
    if (event->type() == QEvent::ToolTip && !klToolTipsEnabled()) return true;
    return QDialog::eventFilter(watched, event);
}

void MyMainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
        // Key_1..Key_4 are consecutive, so Key_3 gives index 2, the split view.
        m_viewButtons[event->key() - Qt::Key_1]->click();
        return;
    case Qt::Key_Backslash:
        toggleSplit();
        return;
    case Qt::Key_M:
        m_paramPanel->header(kl::KL_SECTION_MAIN)->click();
        return;
    case Qt::Key_A:
        m_paramPanel->header(kl::KL_SECTION_ADVANCED)->click();
        return;
    case Qt::Key_S:
        historyButton(KlHistoryBox::Snap)->click();
        return;
    case Qt::Key_Plus:
    // Equal is taken too, as the unshifted key that carries the plus sign on many keyboards.
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    case Qt::Key_0:
        if (event->modifiers() & Qt::ControlModifier) {
            zoomFit();
            return;
        }
        // A plain 0 is not handled here.
        QWidget::keyPressEvent(event);
        return;
    default:
        // Not the dialog's handling: Escape reaches Cancel through its shortcut.
        QWidget::keyPressEvent(event);
    }
}

void MyMainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // One preview one second after the last step of a resize.
    m_resizeTimer.start(1000);
}
