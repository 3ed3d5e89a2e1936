#include "app/mymainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <new>

#include "app/klapp.h"
#include "klautoparams.h"
#include "document/klfatalerror.h"
#include "view/klimage.h"
#include "document/klimproc.h"
#include "klmemtrace.h"
#include "view/klnavview.h"
#include "panels/klparampanel.h"
#include "klparamtable.h"
#include "panels/klpreferencesdialog.h"
#include "view/klzoomsteps.h"
#include "panels/klpresetfile.h"
#include "panels/klpresets.h"
#include "klregistry.h"
#include "app/klsettingskeys.h"
#include "panels/klslider.h"
#include "app/klupdatemanager.h"
#include "app/klweblinks.h"
#include "document/myimagedata.h"

using kl::klqTrace;
using kl::KL_PARAM_COUNT;

namespace {

bool japaneseLocale() { return QLocale::system().name() == QLatin1String("ja_JP"); }

// The installation folder from the machine-wide registry, ending in a separator.
QString klInstallFolder(bool* found) {
    kl::CRegistry key(kl::KlRegRoot::LocalMachine,
                      "SOFTWARE\\Wow6432Node\\Korvane Labs\\Korvane Mosvel 4\\InstallPath");
    const kl::CRegEntry& value = key[std::string()];
    *found = key.isOpen() && value.exists();
    return *found ? QString::fromStdString(value.text()) : QString();
}

}  // namespace

MyMainWindow::MyMainWindow(int width, int height, uchar* displayBits,
                           qsizetype displayBytesPerLine, uchar* hostPixels, qint64 hostRowBytes,
                           int pixelType, const piParam& initial)
    : QDialog(nullptr),
      m_hostPixels(hostPixels),
      m_hostRowBytes(hostRowBytes),
      m_pixelType(pixelType),
      m_params(klDefaultParams()) {
    klqTrace("KQ-MainWindow::MainWindow()", "");
    m_document = std::make_unique<MyImageData>(this);
    m_document->setImage(width, height, displayBits, displayBytesPerLine, hostPixels,
                         hostRowBytes, pixelType);
    m_resizeTimer.setSingleShot(true);
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = kParamInfo[i].defaultValue;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    column->addLayout(row);
    for (int side = 0; side < 2; ++side) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(side == 0 ? Qt::LeftArrow : Qt::RightArrow);
        arrow->setMaximumWidth(12);
        arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m_arrows[side] = arrow;
        watch(arrow);
    }
    m_splitter = new QSplitter(Qt::Horizontal, this);
    row->addWidget(m_arrows[0]);
    row->addWidget(m_splitter);
    row->addWidget(m_arrows[1]);
    buildLeftPane();
    buildCentrePane();
    buildRightPane();
    for (int i = 0; i < 3; ++i) m_splitter->setStretchFactor(i, i == 1 ? 1 : 0);
    buildBottomBar(column);
    buildMenu();

    klqTrace("Setup Connections begin", "");
    setupConnections();
    klqTrace("Setup Connections end", "");

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Korvane Mosvel 4"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    restoreSettings();

    m_historyButtons[Undo]->setEnabled(false);
    m_historyButtons[Redo]->setEnabled(false);
    m_image->setTool(KlImage::ToolPan);
    m_image->setCursor(Qt::OpenHandCursor);

    setParams(initial);
    emit requestUndoRedo(1);
    m_image->setZoom(m_image->fitScale());
    handleResizeTimerEvent();

    bool found = false;
    const QString folder = klInstallFolder(&found);
    if (!found) {
        const QString text = QCoreApplication::translate(
            "QObject", "Cannot find preset folder.  Please re-install.");
        klqTrace("KQ-MainWindow::MainWindow(), no preset folder", "");
        // Nobody could answer the box on a headless run.
        if (!klIsHeadless())
            QMessageBox::information(this, QStringLiteral("Mosvel"), text, QMessageBox::Ok);
    }
    m_presetFolder = QString(folder + QStringLiteral("Presets")).replace(QLatin1Char('\\'),
                                                                         QLatin1Char('/'));
    if (!found) m_presetFolder.clear();
    m_presets->load(m_presetFolder, QStringLiteral("Mosvel"));

    m_updateManager = new KlUpdateManager(this);
    connect(m_updateManager, &KlUpdateManager::checkProgress, this,
            [this](const QString& caption, int done, int total) {
                if (!caption.isEmpty()) m_progressCaption = caption;
                m_stopCheck->setVisible(done < total && m_updateManager->isChecking());
                setProgress(done, total);
            });
    connect(m_stopCheck, &QToolButton::clicked, m_updateManager, &KlUpdateManager::cancelCheck);
    // The installer runs: the editor leaves as if cancelled.
    connect(m_updateManager, &KlUpdateManager::closeRequested, this, &MyMainWindow::cancelClicked);
    klqTrace("KQ-MainWindow::mainWindow()  - end", "");
}

MyMainWindow::~MyMainWindow() = default;

void MyMainWindow::restoreSettings() {
    QSettings settings;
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
    if (settings.value(klsettings::kMainSection, true).toBool())
        m_paramPanel->header(KL_SECTION_MAIN)->click();
    if (settings.value(klsettings::kAdvancedSection, false).toBool())
        m_paramPanel->header(KL_SECTION_ADVANCED)->click();
    m_brightness = qBound(0, settings.value(klsettings::kAutoBrightness, 0).toInt(), 2);
    m_brightnessBox->setCurrentIndex(m_brightness);
    if (settings.value(klsettings::kRightPanelHidden, false).toBool()) moveRightSplitter();
    if (settings.value(klsettings::kLeftPanelHidden, false).toBool()) moveLeftSplitter();
}

void MyMainWindow::saveSettings() {
    QSettings settings;
    settings.setValue(klsettings::kGeometry, saveGeometry());
    settings.setValue(klsettings::kMainSection,
                      m_paramPanel->header(KL_SECTION_MAIN)->isChecked());
    settings.setValue(klsettings::kAdvancedSection,
                      m_paramPanel->header(KL_SECTION_ADVANCED)->isChecked());
    settings.setValue(klsettings::kAutoBrightness, m_brightness);
    settings.setValue(klsettings::kRightPanelHidden, m_rightHidden);
    settings.setValue(klsettings::kLeftPanelHidden, m_leftHidden);
}

KlSlider* MyMainWindow::slider(int index) const { return m_paramPanel->slider(index); }

QAbstractButton* MyMainWindow::viewButton(int id) const {
    return id == 0 || id == 1 ? m_viewButtons[id] : nullptr;
}

QRect MyMainWindow::visibleRect() const { return m_image->visibleRect(); }

QAbstractButton* MyMainWindow::displayModeButton(int id) const { return m_modeGroup->button(id); }

QFrame* MyMainWindow::pane(int index) const {
    return index >= 0 && index < 3 ? m_panes[index] : nullptr;
}

void MyMainWindow::mapToBlock() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_params.p[i] = m_paramMap.value(QLatin1String(kParamInfo[i].key));
}

void MyMainWindow::mapToSliders() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        slider(i)->setValue(m_paramMap.value(QLatin1String(kParamInfo[i].key)));
}

void MyMainWindow::setParams(const piParam& block) {
    // Values set from elsewhere (undo, a preset) end any burst of steps.
    m_lastSlider = nullptr;
    m_stepMergeTimer.stop();
    piParam sane = block;
    klSaneParams(sane, "KQ-MainWindow::setParams()");
    for (int i = 0; i < KL_PARAM_COUNT; ++i) m_paramMap[QLatin1String(kParamInfo[i].key)] = sane.p[i];
    mapToBlock();
    mapToSliders();
}

bool MyMainWindow::doPreProcessing(bool interactive) {
    klqTrace("KQ-MainWindow::doPreProcessing()", "");
    m_interactive = interactive;
    if (interactive) m_updateManager->checkForUpdate(true);
    if (!m_document->canProcess()) {
        m_resultCode = ResultCancelled;
        m_closeAllowed = true;
        close();
        return false;
    }
    if (interactive && !m_leftHidden) m_presets->generateThumbnails(true);
    m_ready = true;
    if (interactive) {
        prepareAuto();
        m_document->setup();
        // An image larger than the view starts whole ("Fit"), a smaller one at 200 %.
        const double fit = m_image->fitScale();
        m_image->setZoom(fit < 1 ? fit : 2.0);
        handleResizeTimerEvent();
    }
    return true;
}

bool MyMainWindow::stayForDownload() {
    if (!m_updateManager->isDownloading()) return false;
    QMessageBox box(this);
    box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
    box.setText(tr("Downloading updates"));
    box.setInformativeText(
        tr("The plug-in is downloading updates, exiting the plug-in now will abort the "
           "download.\nDo you want to stop the download and exit the plug-in now?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return true;
    m_updateManager->stopDownload();
    return false;
}

int MyMainWindow::processWholeImage() {
    // The whole image's run needs the engine and the host rows to itself.
    m_document->stopPreview();
    const int w = m_document->width();
    const int h = m_document->height();
    std::unique_ptr<uchar[]> copy(new (std::nothrow) uchar[size_t((qint64(h) + 1) * m_hostRowBytes)]);
    if (!copy) {
        klqTrace("KQ-MainWindow::okClicked(), no memory for the copy", "");
        return -1;
    }
    if (!m_document->getInRectData(QRect(0, 0, w, h), 1, copy.get(), m_hostRowBytes)) return -1;
    m_progressCaption = QCoreApplication::translate("QObject", "processing...");
    return m_document->procImData(m_params, m_pixelType, w, h, copy.get(), m_hostRowBytes,
                                  m_hostPixels, m_hostRowBytes, 1, 1, 0);
}

void MyMainWindow::finish() {
    m_document->stopPreview();
    // A run without the window leaves the user's layout alone.
    if (m_interactive) saveSettings();
    m_closeAllowed = true;
    close();
    emit runFinished();
}

void MyMainWindow::okClicked() {
    klqTrace("KQ-MainWindow::okClicked()", "");
    if (stayForDownload()) return;
    const int rc = processWholeImage();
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

void MyMainWindow::doSliderChange(KlSlider* s) {
    m_paramMap[s->key()] = s->value();
    mapToBlock();
    // Every step asks for a preview at once: the newest stops the one still
    // running. Steps of one slider in quick succession (a held key) make one
    // history entry, amended once they stop.
    const bool burst = m_lastSlider == s && m_sinceSliderChange.isValid() &&
                       m_sinceSliderChange.elapsed() < kStepMergeMs;
    m_lastSlider = s;
    m_sinceSliderChange.start();
    emit paramsChanged(&m_params);
    if (m_viewButton == 0) m_viewButtons[1]->click();
    if (burst) {
        m_stepMergeTimer.start(kStepMergeMs);
        return;
    }
    m_stepMergeTimer.stop();
    emit requestUndoRedo(1);
}

void MyMainWindow::finishStepBurst() {
    m_stepMergeTimer.stop();
    emit requestUndoRedo(4);
}

void MyMainWindow::doResetAll() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = kParamInfo[i].defaultValue;
    mapToBlock();
    emit requestUndoRedo(1);
    mapToSliders();
    emit paramsChanged(&m_params);
    if (m_viewButton == 0) m_viewButtons[1]->click();
}

void MyMainWindow::setJpegFileInfo(const quint16* lumaTable, int samplingX, int samplingY) {
    m_haveFileTable = lumaTable && lumaTable[0] != 0;
    if (m_haveFileTable) std::copy(lumaTable, lumaTable + 64, m_fileLumaTable);
    m_fileSamplingX = samplingX;
    m_fileSamplingY = samplingY;
}

void MyMainWindow::prepareAuto() {
    if (m_autoPrepared) return;
    m_autoPrepared = true;
    KlImProc* engine = KlImProc::instance();
    if (!engine || !engine->estimate) {
        m_autoButton->setToolTip(tr("The engine has no JPEG quality estimate."));
        return;
    }
    kl::KlAutoInput& input = m_autoInput;
    KlJpegEstimate e{};
    if (m_haveFileTable) {
        if (engine->estimate(nullptr, m_fileLumaTable, &e) == KL_EST_OK) {
            input.quality = e.quality;
            input.fromTables = true;
            input.samplingX = m_fileSamplingX;
            input.samplingY = m_fileSamplingY;
        }
    } else {
        // The same estimate the high-fidelity method's previews use, made once.
        const ImageJob job = KlImProc::job(m_pixelType, m_hostPixels, m_hostRowBytes, nullptr, 0,
                                           m_document->width(), m_document->height(), nullptr, nullptr);
        const KlJpegEstimate* estimate =
            m_hostRowBytes > INT32_MAX ? nullptr : engine->method.estimateFor(*engine, job);
        if (!estimate) {
            m_autoButton->setToolTip(tr("The JPEG quality could not be estimated."));
            return;
        }
        input.quality = estimate->quality;
    }
    m_autoEstimated = true;
    refreshAuto();
}

void MyMainWindow::refreshAuto() {
    if (!m_autoEstimated) return;
    kl::KlAutoInput input = m_autoInput;
    input.fidelity = KlImProc::instance()->method.method == KlMethod::Fidelity;
    const kl::KlAutoChoice choice = kl::klAutoParams(input);
    std::copy(choice.params, choice.params + KL_PARAM_COUNT, m_autoParams.p);
    const QString told = QString::fromStdString(kl::klAutoDescription(input, choice));
    klqTrace("KQ-MainWindow::prepareAuto()", told);
    // Nothing to clean: no setting would improve the image, so none is offered.
    m_autoButton->setEnabled(!choice.nothingToDo);
    m_autoButton->setToolTip(choice.nothingToDo ? told
                                                : tr("Set the parameters for this image: %1").arg(told));
}

void MyMainWindow::doAuto() {
    if (!m_autoButton->isEnabled()) return;
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = klSaneParam(i, m_autoParams.p[i]);
    mapToBlock();
    emit requestUndoRedo(1);
    mapToSliders();
    emit paramsChanged(&m_params);
    if (m_viewButton == 0) m_viewButtons[1]->click();
}

void MyMainWindow::previewButtonClicked(int id) {
    if (m_spaceHeld && m_imageHeld) return;
    m_previewShown = true;
    m_viewButton = id;
    if (id == 0) {
        emit modeChange(visibleRect(), 0);
        m_previewShown = false;
    } else {
        emit modeChange(visibleRect(), 1);
    }
    refreshHistoryButtons();
    m_image->setTool(KlImage::ToolPan);
}

void MyMainWindow::refreshHistoryButtons() {
    // Undo and redo would change what the source view cannot show.
    m_historyButtons[Undo]->setEnabled(m_previewShown && (m_historyStatus & 1));
    m_historyButtons[Redo]->setEnabled(m_previewShown && (m_historyStatus & 2));
}

void MyMainWindow::setEnableUndoReDo(int status) {
    m_historyStatus = status;
    refreshHistoryButtons();
}

void MyMainWindow::undoToolButtonClicked() {
    // A burst still open is recorded first, so undo steps back over all of it.
    if (m_stepMergeTimer.isActive()) finishStepBurst();
    emit requestUndoRedo(2);
}

void MyMainWindow::redoToolButtonClicked() {
    if (m_stepMergeTimer.isActive()) finishStepBurst();
    emit requestUndoRedo(3);
}

void MyMainWindow::setSnapText(int number) {
    m_historyButtons[Snap]->setText(tr("Snap-") + QString::number(number));
}

void MyMainWindow::captureSnapshot() {
    if (!m_snapshots.capture(m_params)) return;
    refreshSnapshotButtons();
}

void MyMainWindow::recallSnapshot(const piParam* block) {
    if (!block) return;
    setParams(*block);
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
    refreshSnapshotButtons();
}

void MyMainWindow::gotoPrevSnap() { recallSnapshot(m_snapshots.previous()); }

void MyMainWindow::gotoNextSnap() { recallSnapshot(m_snapshots.next()); }

void MyMainWindow::refreshSnapshotButtons() {
    m_historyButtons[Snap]->setEnabled(!m_snapshots.full());
    m_historyButtons[Prev]->setEnabled(m_snapshots.canStepBack());
    m_historyButtons[Next]->setEnabled(m_snapshots.canStepForward());
    if (m_snapshots.current() >= 0) setSnapText(m_snapshots.current() + 1);
}

void MyMainWindow::applyPreset(QListWidgetItem* item) {
    klqTrace("KQ-MainWindow::applyPreset()", "");
    const PresetItem* preset = PresetItem::of(item);
    if (!preset) return;
    setParams(preset->params);
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
    if (m_viewButton == 0) m_viewButtons[1]->click();
}

void MyMainWindow::spaceKey(bool pressed) {
    m_viewButtons[pressed ? 0 : 1]->click();
    m_spaceHeld = pressed;
}

void MyMainWindow::doDisplayOriginal(bool pressed) {
    m_viewButtons[pressed ? 0 : 1]->click();
    m_imageHeld = pressed;
}

void MyMainWindow::doViewChanged() {
    klqTrace("KQ-MainWindow::doViewChanged()", "");
    if (m_ready) {
        if (m_viewButton == 1)
            m_document->doProc(&m_params);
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
    const double s = m_image->scale();
    if (s >= kZoomMax) return;
    zoomTo(klZoomInStep(s, m_image->fitScale()));
}

void MyMainWindow::zoomOut() {
    const double s = m_image->scale(), fit = m_image->fitScale();
    if (s <= fit + 0.00001) return;
    zoomTo(klZoomOutStep(s, fit));
}

void MyMainWindow::zoomFit() { zoomTo(m_image->fitScale()); }

void MyMainWindow::doWheelZoom(int steps, const QPoint& widgetPos) {
    double s = m_image->scale();
    for (int i = 0; i < std::abs(steps); ++i)
        s = steps > 0 ? klZoomInStep(s, m_image->fitScale()) : klZoomOutStep(s, m_image->fitScale());
    m_image->setZoomAround(s, widgetPos);
    handleResizeTimerEvent();
}

void MyMainWindow::zoom100() {
    const double s = m_image->scale();
    if (s < 0.999 || s > 1.001) zoomTo(1.0);
}

void MyMainWindow::handleResizeTimerEvent() {
    const double s = m_image->scale();
    for (QPushButton* b : m_zoomButtons) b->setEnabled(true);
    if (s <= m_image->fitScale() + 0.00001) m_zoomButtons[ZoomOut]->setEnabled(false);
    if (s >= 3.9999) m_zoomButtons[ZoomIn]->setEnabled(false);
    if (s >= 0.999 && s <= 1.001) m_zoomButtons[Zoom100]->setEnabled(false);
    m_zoomLabel->setText(QStringLiteral("%1%").arg(s * 100, 5, 'f', 1));
    doViewChanged();
}

void MyMainWindow::setPaneHidden(int index, bool hidden) {
    QFrame* p = m_panes[index];
    const int side = index == 0 ? 0 : 1;
    // An arrow points where its pane would go.
    if (side == 0)
        m_arrows[0]->setArrowType(hidden ? Qt::RightArrow : Qt::LeftArrow);
    else
        m_arrows[1]->setArrowType(hidden ? Qt::LeftArrow : Qt::RightArrow);
    if (hidden) {
        p->hide();
        m_image->resize(m_image->width() + p->width() + 5, m_image->height());
        doViewChanged();
    } else {
        p->show();
    }
}

void MyMainWindow::moveLeftSplitter() {
    m_leftHidden = !m_leftHidden;
    setPaneHidden(0, m_leftHidden);
    if (!m_leftHidden && m_ready) m_presets->generateThumbnails(true);
}

void MyMainWindow::moveRightSplitter() {
    m_rightHidden = !m_rightHidden;
    setPaneHidden(2, m_rightHidden);
}

void MyMainWindow::doPreferences() {
    klqTrace("KQ-MainWindow::doPreferences()", "");
    KlPreferencesDialog dialog(this);
    dialog.exec();
}

void MyMainWindow::checkForUpdate() {
    klqTrace("KQ-MainWindow::checkForUpdate()", "");
    m_updateManager->checkForUpdate(false);
}

void MyMainWindow::getUserGuide() {
    bool found = false;
    const QString folder = klInstallFolder(&found);
    const QString guide = QString(folder + (japaneseLocale() ? QStringLiteral("Docs/UsersGuide_jp.pdf")
                                                             : QStringLiteral("Docs/UsersGuide.pdf")))
                              .replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!found || !QFileInfo::exists(guide)) {
        QMessageBox::information(this, QStringLiteral("Mosvel"),
                                 QCoreApplication::translate("QObject", "Cannot find User's Guide"),
                                 QMessageBox::Ok);
        return;
    }
    // A local path here, not a drive letter: the file URL comes from the path.
    klOpenWithDesktop(this, QUrl::fromLocalFile(guide));
}

void MyMainWindow::goToSupportUrl() {
    klOpenWithDesktop(this, klWebPage(japaneseLocale() ? QStringLiteral("/ja/support")
                                                       : QStringLiteral("/support")));
}

void MyMainWindow::goToProductUrl() {
    klOpenWithDesktop(this, klWebPage(QStringLiteral("/products/mosvel4")));
}

void MyMainWindow::goToForumUrl() { klOpenWithDesktop(this, klWebPage(QStringLiteral("/community"))); }

void MyMainWindow::goToTutorialUrl() {
    klOpenWithDesktop(this, klWebPage(QStringLiteral("/products/mosvel4/tutorials")));
}

void MyMainWindow::doAbout() {
    QMessageBox::about(this, tr("About Korvane Mosvel"),
                       tr("<h3>Korvane Mosvel V4.0.2</h3><p>Made by Korvane Labs, makers of "
                          "image tools for photographers.</p>"));
}

void MyMainWindow::doModeChange(int id) {
    if (id == m_displayMode) return;
    m_displayMode = id;
    emit previewModeChanged(visibleRect(), m_displayMode, m_brightness);
}

void MyMainWindow::doBrightnessChange(int index) {
    if (index == m_brightness) return;
    m_brightness = index;
    emit previewModeChanged(visibleRect(), m_displayMode, m_brightness);
}

void MyMainWindow::setProgress(int done, int total) {
    showProgressBar(done, total);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) hideProgressBar();
}

void MyMainWindow::showProgress(int done, int total) {
    if (done >= total)
        hideProgressBar();
    else
        showProgressBar(done, total);
}

void MyMainWindow::showProgressBar(int done, int total) {
    if (!m_progressShown) {
        m_progressBar->setRange(0, total);
        m_progressBar->show();
        m_progressLabel->setText(m_progressCaption);
        m_progressLabel->show();
        m_progressShown = true;
    }
    m_progressBar->setValue(done);
}

void MyMainWindow::hideProgressBar() {
    m_progressBar->hide();
    m_progressLabel->hide();
    m_progressShown = false;
}

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && !klToolTipsEnabled()) return true;
    return QDialog::eventFilter(watched, event);
}

void MyMainWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_1:
        m_viewButtons[0]->click();
        return;
    case Qt::Key_2:
        m_viewButtons[1]->click();
        return;
    case Qt::Key_M:
        m_paramPanel->header(KL_SECTION_MAIN)->click();
        return;
    case Qt::Key_A:
        m_paramPanel->header(KL_SECTION_ADVANCED)->click();
        return;
    case Qt::Key_S:
        m_historyButtons[Snap]->click();
        return;
    case Qt::Key_Plus:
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
