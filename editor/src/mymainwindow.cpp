#include "mymainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include <new>

#include "klapp.h"
#include "klfitview.h"
#include "klmemtrace.h"
#include "klparampanel.h"
#include "klslider.h"
#include "myimagedata.h"

using kl::klqTrace;
using kl::KL_PARAM_COUNT;

namespace {

QFont pointFont(const QFont& base, int points) {
    QFont f(base);
    f.setPointSize(points);
    return f;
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
    buildCentrePane(row);
    buildRightPane(row);
    buildBottomBar(column);

    klqTrace("Setup Connections begin", "");
    setupConnections();
    klqTrace("Setup Connections end", "");

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Korvane Mosvel 4"));
    restoreSettings();

    setParams(initial);
    emit requestUndoRedo(1);
    handleResizeTimerEvent();
    klqTrace("KQ-MainWindow::mainWindow()  - end", "");
}

MyMainWindow::~MyMainWindow() = default;

void MyMainWindow::buildCentrePane(QBoxLayout* row) {
    auto* pane = new QFrame(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    const bool japanese = QLocale::system().name() == QLatin1String("ja_JP");
    const struct {
        const char* text;
        const char* icon;
        const char* tip;
        const char* key;
        int width;
    } views[2] = {
        {QT_TR_NOOP("Original"), ":resources/Original.png", QT_TR_NOOP("(1) Original image view."),
         "Ctrl+1", japanese ? 110 : 72},
        {QT_TR_NOOP("Preview"), ":resources/Preview.png",
         QT_TR_NOOP("(2) Preview of the processed result."), "Ctrl+2", japanese ? 92 : 72},
    };
    m_viewGroup = new QButtonGroup(this);
    m_viewGroup->setExclusive(true);
    for (int id = 0; id < 2; ++id) {
        auto* b = new QToolButton(pane);
        b->setText(tr(views[id].text));
        b->setIcon(QIcon(QLatin1String(views[id].icon)));
        b->setToolTip(tr(views[id].tip));
        b->setShortcut(QKeySequence(QLatin1String(views[id].key)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setFixedSize(views[id].width, 24);
        m_viewGroup->addButton(b, id);
        m_viewButtons[id] = b;
        top->addWidget(b);
        watch(b);
    }
    m_viewButtons[1]->setChecked(true);
    top->addStretch();
    // The maker's logo goes here, at the right.
    column->addLayout(top);

    auto* frame = new QFrame(pane);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(0, 0, 0, 0);
    m_view = new KlFitView(m_document->viewImage(), frame);
    m_view->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the image. The view "
           "tabs offer multiple ways to view your image in the Preview area."));
    inner->addWidget(m_view);
    column->addWidget(frame, 1);
    row->addWidget(pane, 1);
}

void MyMainWindow::buildRightPane(QBoxLayout* row) {
    auto* pane = new QFrame(this);
    pane->setFrameShape(QFrame::StyledPanel);
    pane->setMaximumWidth(262);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(9, 7, 9, 0);
    column->setSpacing(1);
    // Navigator, zoom bar, display mode box and history box go above.

    m_paramPanel = new KlParamPanel(pane);
    column->addWidget(m_paramPanel, 1);
    for (int s = 0; s < 2; ++s)
        watch(m_paramPanel->header(KlParamSection(s)));

    m_resetAll = new QPushButton(QIcon(QStringLiteral(":/resources/resetall.png")),
                                 tr("Reset All"), pane);
    m_resetAll->setFixedHeight(25);
    m_resetAll->setFont(pointFont(font(), 9));
    m_resetAll->setToolTip(tr("(Ctrl-Alt-R) Reset all parameters to their default values."));
    m_resetAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+R")));
    m_resetAll->setAutoDefault(false);
    watch(m_resetAll);
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 3, 0, 3);
    resetRow->addWidget(m_resetAll);
    column->addLayout(resetRow);
    row->addWidget(pane);
}

void MyMainWindow::buildBottomBar(QBoxLayout* column) {
    auto* bar = new QFrame(this);
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 3, 12, 3);
    // The "Menu..." button goes first.
    row->addStretch();
    m_progressBar = new QProgressBar(bar);
    m_progressBar->setMinimumWidth(200);
    m_progressBar->hide();
    m_progressLabel = new QLabel(bar);
    m_progressLabel->hide();
    row->addWidget(m_progressBar);
    row->addWidget(m_progressLabel);
    row->addStretch();

    m_cancel = new QPushButton(QIcon(QStringLiteral(":/resources/cancel.png")), tr("Cancel"), bar);
    m_cancel->setFixedSize(92, 27);
    m_cancel->setToolTip(tr("(Esc) Cancel Korvane plug-in and do not save changes."));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_ok = new QPushButton(QIcon(QStringLiteral(":/resources/ok.png")), tr("OK"), bar);
    m_ok->setFixedSize(92, 27);
    m_ok->setToolTip(tr("(Ctrl-Enter) Close Korvane plug-in and apply the result."));
    m_ok->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    for (QPushButton* b : {m_cancel, m_ok}) {
        b->setAutoDefault(false);
        row->addWidget(b);
        watch(b);
    }
    column->addWidget(bar);
}

void MyMainWindow::watch(QObject* child) { child->installEventFilter(this); }

void MyMainWindow::setupConnections() {
    MyImageData* doc = m_document.get();
    connect(m_ok, &QPushButton::clicked, this, &MyMainWindow::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, &MyMainWindow::cancelClicked);
    connect(m_viewGroup, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
    connect(m_view, &KlFitView::viewRectChanged, doc, &KlImageData::setInRectDec);
    connect(doc, &KlImageData::updateView, m_view, &KlFitView::updateView);
    connect(this, &MyMainWindow::requestUpdate, doc, &KlImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, doc, &KlImageData::modeChange);
    connect(doc, &KlImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
    connect(this, &MyMainWindow::requestUndoRedo, doc, &KlImageData::historyRequest);
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        connect(slider(i), &KlSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
    connect(this, &MyMainWindow::paramsChanged, doc, &KlImageData::doParamChanged);
    connect(m_resetAll, &QPushButton::clicked, this, &MyMainWindow::doResetAll);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    connect(this, &MyMainWindow::previewModeChanged, doc, &KlImageData::doPreviewModeChanged);
}

void MyMainWindow::restoreSettings() {
    QSettings settings;
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    if (settings.value(QStringLiteral("tab1Sliders"), true).toBool())
        m_paramPanel->header(KL_SECTION_MAIN)->click();
    if (settings.value(QStringLiteral("tab2Sliders"), false).toBool())
        m_paramPanel->header(KL_SECTION_ADVANCED)->click();
    m_brightness = qBound(0, settings.value(QStringLiteral("AutoBrightness"), 0).toInt(), 2);
    m_rightHidden = settings.value(QStringLiteral("rightPanelHidden"), false).toBool();
    m_leftHidden = settings.value(QStringLiteral("leftPanelHidden"), false).toBool();
}

void MyMainWindow::saveSettings() {
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("tab1Sliders"),
                      m_paramPanel->header(KL_SECTION_MAIN)->isChecked());
    settings.setValue(QStringLiteral("tab2Sliders"),
                      m_paramPanel->header(KL_SECTION_ADVANCED)->isChecked());
    settings.setValue(QStringLiteral("AutoBrightness"), m_brightness);
    settings.setValue(QStringLiteral("rightPanelHidden"), m_rightHidden);
    settings.setValue(QStringLiteral("leftPanelHidden"), m_leftHidden);
}

KlSlider* MyMainWindow::slider(int index) const { return m_paramPanel->slider(index); }

QAbstractButton* MyMainWindow::viewButton(int id) const {
    return id == 0 || id == 1 ? m_viewButtons[id] : nullptr;
}

QRect MyMainWindow::visibleRect() const { return m_view->visibleRect(); }

void MyMainWindow::mapToBlock() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_params.p[i] = m_paramMap.value(QLatin1String(kParamInfo[i].key));
}

void MyMainWindow::mapToSliders() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        slider(i)->setValue(m_paramMap.value(QLatin1String(kParamInfo[i].key)));
}

void MyMainWindow::setParams(const piParam& block) {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = klSaneParam(i, block.p[i]);
    mapToBlock();
    mapToSliders();
}

bool MyMainWindow::doPreProcessing(bool interactive) {
    klqTrace("KQ-MainWindow::doPreProcessing()", "");
    m_interactive = interactive;
    // Interactive runs start the automatic update check here.
    if (!m_document->canProcess()) {
        m_resultCode = ResultCancelled;
        m_closeAllowed = true;
        close();
        return false;
    }
    // Interactive runs with the left pane shown prepare the preset thumbnails here.
    m_ready = true;
    if (interactive) {
        m_document->setup();
        m_view->place();
        handleResizeTimerEvent();
    }
    return true;
}

bool MyMainWindow::stayForDownload() {
    // No update manager yet, so no download can be running.
    return false;
}

int MyMainWindow::processWholeImage() {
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
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
    if (m_viewButton == 0) m_viewButtons[1]->click();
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
    // The history buttons follow m_previewShown and m_historyStatus.
}

void MyMainWindow::setEnableUndoReDo(int status) { m_historyStatus = status; }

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

void MyMainWindow::handleResizeTimerEvent() {
    // The zoom controls are refreshed here.
    doViewChanged();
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
    if (!m_progressShown) {
        m_progressBar->setRange(0, total);
        m_progressBar->show();
        m_progressLabel->setText(m_progressCaption);
        m_progressLabel->show();
        m_progressShown = true;
    }
    m_progressBar->setValue(done);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        m_progressBar->hide();
        m_progressLabel->hide();
        m_progressShown = false;
    }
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
    default:
        // Not the dialog's handling: Escape reaches Cancel through its shortcut.
        QWidget::keyPressEvent(event);
    }
}

void MyMainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_resizeTimer.start(1000);
}
