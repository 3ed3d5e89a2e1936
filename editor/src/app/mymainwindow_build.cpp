// The window's layout, one builder per pane (presets; view; navigator, zoom,
// display mode, history, parameters; bottom bar), and the wiring of the
// parts to the document.
#include "app/mymainwindow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/klmainmenu.h"
#include "app/klupdatemanager.h"
#include "document/myimagedata.h"
#include "panels/klbottombar.h"
#include "panels/kldisplaymodebox.h"
#include "panels/klhistorybox.h"
#include "panels/klparamactions.h"
#include "panels/klparampanel.h"
#include "panels/klpresets.h"
#include "panels/klslider.h"
#include "view/klimage.h"
#include "view/klnavview.h"
#include "panels/klzoombar.h"

void MyMainWindow::buildLeftPane() {
    // Fixed horizontal policy with a 264-pixel maximum keeps the preset column from growing with
    // the window.
    auto* pane = new QFrame(m_splitter);
    pane->setFrameShape(QFrame::StyledPanel);
    pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pane->setMaximumWidth(264);
    pane->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(9, 7, 9, 0);
    // The presets draw their thumbnails from the document's image and need the document to apply a
    // choice.
    m_presets = new KlPresets(*m_document->image(), pane);
    m_presets->setObjectName(QStringLiteral("presetPanel"));
    m_presets->setDocument(m_document.get());
    m_presets->setWhatsThis(tr("The Presets displays a list of pre-defined parameter settings "
                               "that can be easily recalled and applied."));
    column->addWidget(m_presets);
    m_splitter->addWidget(pane);
    m_panes[0] = pane;
}

void MyMainWindow::buildCentrePane() {
    auto* pane = new QFrame(m_splitter);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    // The Japanese labels need wider buttons; only the system locale's name is tested.
    const bool japanese = QLocale::system().name() == QLatin1String("ja_JP");
    // Indexed by ViewId, so its order must match the enum; QT_TR_NOOP marks the texts for
    // translation and tr() translates them at use.
    const struct {
        const char* text;
        const char* icon;
        const char* tip;
        const char* key;
        int width;
    } views[ViewCount] = {
        {QT_TR_NOOP("Original"), ":resources/Original.png", QT_TR_NOOP("(1) Original image view."), "Ctrl+1",
         japanese ? 110 : 72},
        {QT_TR_NOOP("Preview"), ":resources/Preview.png", QT_TR_NOOP("(2) Preview of the processed result."),
         "Ctrl+2", japanese ? 92 : 72},
        {QT_TR_NOOP("Split"), ":resources/Split.png",
         QT_TR_NOOP("(3 or \\) Split view: the original left of the divider, the preview right of it. "
                    "Drag the divider to move it."),
         "Ctrl+3", japanese ? 72 : 60},
        {QT_TR_NOOP("Side by Side"), ":resources/SideBySide.png",
         QT_TR_NOOP("(4) The original and the preview side by side, zoomed and moved together."), "Ctrl+4",
         japanese ? 110 : 100},
    };
    m_viewGroup = new QButtonGroup(this);
    m_viewGroup->setExclusive(true);
    for (int id = 0; id < ViewCount; ++id) {
        auto* b = new QToolButton(pane);
        b->setText(tr(views[id].text));
        b->setIcon(QIcon(QLatin1String(views[id].icon)));
        b->setToolTip(tr(views[id].tip));
        // Ctrl+1..4 shortcuts work alongside the plain keys handled in keyPressEvent.
        b->setShortcut(QKeySequence(QLatin1String(views[id].key)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setFixedSize(views[id].width, 24);
        // The group id is the ViewId that idClicked passes to previewButtonClicked.
        m_viewGroup->addButton(b, id);
        m_viewButtons[id] = b;
        top->addWidget(b);
        watch(b);
    }
    // Matches the starting m_viewButton, ViewPreview.
    m_viewButtons[ViewPreview]->setChecked(true);
    top->addStretch();
    auto* logo = new QLabel(pane);
    logo->setMaximumSize(60, 24);
    logo->setPixmap(QPixmap(QStringLiteral(":/resources/kllogo.png")));
    logo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    logo->setContentsMargins(0, 0, 1, 2);
    top->addWidget(logo);
    column->addLayout(top);

    auto* frame = new QFrame(pane);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(0, 0, 0, 0);
    // m_image is the widget inside the view that the zoom, tool and layout calls use.
    m_imageView = new ImageView(m_document->viewImage(), frame);
    m_image = m_imageView->image();
    m_imageView->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the image. The view "
           "tabs offer multiple ways to view your image in the Preview area."));
    inner->addWidget(m_imageView);
    // Stretch 1 gives the image frame all spare height under the button row.
    column->addWidget(frame, 1);
    m_splitter->addWidget(pane);
    m_panes[1] = pane;
}

void MyMainWindow::buildRightPane() {
    auto* pane = new QFrame(m_splitter);
    pane->setFrameShape(QFrame::StyledPanel);
    pane->setMaximumWidth(262);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(9, 7, 9, 0);
    column->setSpacing(1);

    // The navigator draws from the document's image and is watched for its tooltip.
    m_nav = new NavView(*m_document->image(), pane);
    m_nav->setToolTip(tr("Preview Navigator"));
    m_nav->setWhatsThis(
        tr("The Preview Navigator displays the region of the preview currently being focused on, "
           "and it is used to pan the preview image by moving the red navigation rectangle."));
    watch(m_nav);
    column->addWidget(m_nav);
    m_zoomBar = new KlZoomBar(pane);
    column->addWidget(m_zoomBar);
    column->addSpacing(5);
    m_displayModeBox = new KlDisplayModeBox(pane);
    column->addWidget(m_displayModeBox);
    column->addSpacing(5);
    m_historyBox = new KlHistoryBox(*m_document, pane);
    column->addWidget(m_historyBox);
    column->addSpacing(7);
    // Buttons are found by type, so any created inside these boxes are watched too.
    for (QAbstractButton* b : m_zoomBar->findChildren<QPushButton*>()) watch(b);
    for (QAbstractButton* b : m_historyBox->findChildren<QToolButton*>()) watch(b);

    m_paramPanel = new KlParamPanel(pane);
    m_paramPanel->setWhatsThis(
        tr("Displays the parameter controls that users can use to adjust the various effects."));
    // Stretch 1 gives the parameter panel the height left over by the fixed boxes above.
    column->addWidget(m_paramPanel, 1);
    // Sections 0 and 1 are the two headers the M and A keys click.
    for (int s = 0; s < 2; ++s) watch(m_paramPanel->header(kl::KlParamSection(s)));

    m_paramActions = new KlParamActions(*m_document, pane);
    column->addWidget(m_paramActions);
    for (QPushButton* b : {m_paramActions->resetAllButton(), m_paramActions->autoButton()}) watch(b);
    m_splitter->addWidget(pane);
    m_panes[2] = pane;
}

void MyMainWindow::buildBottomBar(QBoxLayout* column) {
    // Needs m_updateManager, created in the constructor before this builder runs.
    m_menu = new KlMainMenu(m_updateManager, this);
    m_bottomBar = new KlBottomBar(m_menu, this);
    // Every button of the bar, OK and Cancel included, is watched for tooltips.
    for (QAbstractButton* b : m_bottomBar->findChildren<QAbstractButton*>()) watch(b);
    column->addWidget(m_bottomBar);
}

// Routes the child's events through eventFilter first.
void MyMainWindow::watch(QObject* child) { child->installEventFilter(this); }

void MyMainWindow::setupConnections() {
    MyImageData* doc = m_document.get();
    // The document's changes.
    connect(doc, &MyImageData::paramsChanged, this, &MyMainWindow::showParams);
    connect(doc, &MyImageData::updateView, m_image, &KlImage::updateView);
    connect(doc, &MyImageData::processing, m_image, &KlImage::setProcessing);
    // Whole-image work goes through setProgress, which processes events; preview progress below
    // only updates the bar.
    connect(doc, &MyImageData::workProgress, this, &MyMainWindow::setProgress);
    connect(doc, &MyImageData::previewProgress, this, [this](int done, int total) {
        m_bottomBar->showProgress(QCoreApplication::translate("QObject", "processing..."), done, total);
    });
    connect(this, &MyMainWindow::requestUpdate, doc, &MyImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, doc, &MyImageData::modeChange);
    connect(this, &MyMainWindow::previewModeChanged, doc, &MyImageData::doPreviewModeChanged);
    // The user's edits.
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        connect(slider(i), &KlSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
    connect(m_paramActions, &KlParamActions::edited, this, &MyMainWindow::showPreviewView);
    connect(m_presets, &KlPresets::presetChosen, this, &MyMainWindow::applyPreset);
    connect(m_presets, &KlPresets::progress, this, &MyMainWindow::setProgress);
    // While a preset dialog is open, the window's keys are turned off.
    connect(m_presets, &KlPresets::dialogOpen, this, [this](bool open) { m_keysActive = !open; });
    // The view.
    connect(m_bottomBar->okButton(), &QPushButton::clicked, this, &MyMainWindow::okClicked);
    connect(m_bottomBar->cancelButton(), &QPushButton::clicked, this, &MyMainWindow::cancelClicked);
    connect(m_viewGroup, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
    connect(m_image, &KlImage::viewRectChanged, m_nav, &NavView::displayImageRect);
    // The same change moves the navigator's rectangle and the document's input rectangle.
    connect(m_image, &KlImage::viewRectChanged, doc, &MyImageData::setInRectDec);
    connect(m_image, &KlImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
    connect(m_image, &KlImage::smallMouseMovement, doc, &MyImageData::setNeedsUpd);
    connect(m_image, &KlImage::wheelZoom, this, &MyMainWindow::doWheelZoom);
    connect(m_nav, &NavView::moveOrig, m_image, &KlImage::updateOrigPositionWithOffset);
    // The preview is recomputed once, when panning in the navigator ends.
    connect(m_nav, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
    connect(m_zoomBar->button(KlZoomBar::ZoomIn), &QPushButton::clicked, this, &MyMainWindow::zoomIn);
    connect(m_zoomBar->button(KlZoomBar::ZoomOut), &QPushButton::clicked, this, &MyMainWindow::zoomOut);
    connect(m_zoomBar->button(KlZoomBar::Zoom100), &QPushButton::clicked, this, &MyMainWindow::zoom100);
    connect(m_displayModeBox->modes(), &QButtonGroup::idClicked, this, &MyMainWindow::doModeChange);
    // activated fires only on a user's choice, not on setCurrentIndex in restoreSettings.
    connect(brightnessBox(), &QComboBox::activated, this, &MyMainWindow::doBrightnessChange);
    connect(m_arrows[0], &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
    connect(m_arrows[1], &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);
    // Gives one preview per finished resize, as started in resizeEvent.
    connect(&m_resizeTimer, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    // The update checker, with a Cancel beside its progress while it checks.
    QToolButton* stopCheck = m_bottomBar->stopCheckButton();
    connect(m_updateManager, &KlUpdateManager::checkProgress, stopCheck, [this, stopCheck](const QString&, int done, int total) {
        // Example: 3 of 10 shows the stop button while checking; 10 of 10 hides it.
        stopCheck->setVisible(done < total && m_updateManager->isChecking());
    });
    connect(stopCheck, &QToolButton::clicked, m_updateManager, &KlUpdateManager::cancelCheck);
    connect(m_updateManager, &KlUpdateManager::checkProgress, this, &MyMainWindow::setProgress);
    // The installer runs: the editor leaves as if cancelled.
    connect(m_updateManager, &KlUpdateManager::closeRequested, this, &MyMainWindow::cancelClicked);
}
