// The window's construction, one builder per area (presets pane, view,
// navigator and zoom, display mode, history box, parameter panel, menu,
// bottom bar), and the wiring of the parts.
#include "app/mymainwindow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "view/klimage.h"
#include "document/klmethod.h"
#include "view/klnavview.h"
#include "panels/klparampanel.h"
#include "panels/klpresets.h"
#include "panels/klslider.h"
#include "document/myimagedata.h"

using kl::KL_PARAM_COUNT;

namespace {

QFont pointFont(const QFont& base, int points) {
    QFont f(base);
    f.setPointSize(points);
    return f;
}

}  // namespace

void MyMainWindow::buildLeftPane() {
    auto* pane = new QFrame(m_splitter);
    pane->setFrameShape(QFrame::StyledPanel);
    pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pane->setMaximumWidth(264);
    pane->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(9, 7, 9, 0);
    m_presets = new KlPresets(*m_document->image(), pane);
    m_presets->setObjectName(QStringLiteral("presetPanel"));
    m_presets->setOwner(this, m_document.get());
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
    m_imageView = new ImageView(m_document->viewImage(), frame);
    m_image = m_imageView->image();
    m_imageView->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the image. The view "
           "tabs offer multiple ways to view your image in the Preview area."));
    inner->addWidget(m_imageView);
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

    m_nav = new NavView(*m_document->image(), pane);
    m_nav->setToolTip(tr("Preview Navigator"));
    m_nav->setWhatsThis(
        tr("The Preview Navigator displays the region of the preview currently being focused on, "
           "and it is used to pan the preview image by moving the red navigation rectangle."));
    watch(m_nav);
    column->addWidget(m_nav);
    column->addWidget(buildZoomBar(pane));
    column->addSpacing(5);
    column->addWidget(buildDisplayModeBox(pane));
    column->addSpacing(5);
    column->addWidget(buildHistoryBox(pane));
    column->addSpacing(7);

    m_paramPanel = new KlParamPanel(pane);
    m_paramPanel->setWhatsThis(
        tr("Displays the parameter controls that users can use to adjust the various effects."));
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
    m_autoButton = new QPushButton(tr("Auto"), pane);
    m_autoButton->setObjectName(QStringLiteral("autoButton"));
    m_autoButton->setFixedHeight(25);
    m_autoButton->setFont(pointFont(font(), 9));
    m_autoButton->setAutoDefault(false);
    m_autoButton->setEnabled(false);  // until the estimate has run
    watch(m_autoButton);
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 3, 0, 3);
    resetRow->addWidget(m_resetAll);
    resetRow->addWidget(m_autoButton);
    column->addLayout(resetRow);
    column->addWidget(klMakeMethodBox(pane, [this] {
        refreshAuto();
        emit paramsChanged(&m_params);
    }));
    m_splitter->addWidget(pane);
    m_panes[2] = pane;
}

QWidget* MyMainWindow::buildZoomBar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedSize(240, 24);
    bar->setFrameShape(QFrame::NoFrame);
    bar->setWhatsThis(tr("The Zoom tools allow you to zoom in and out of specific areas of your "
                         "image to allow for more precise selections."));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char* name;
        const char* icon;
        const char* tip;
        const char* key;
    } zooms[3] = {
        {"zoomOutButton", ":/resources/zoomout.png", QT_TR_NOOP("(-) Zoom out of the image."),
         "Ctrl+-"},
        {"zoomInButton", ":/resources/zoomin.png", QT_TR_NOOP("(+) Zoom into the image."),
         "Ctrl+="},
        {"zoom100Button", ":/resources/zoom11.png", QT_TR_NOOP("(Ctrl-Alt-0) Zoom to 100%"),
         "Ctrl+Alt+0"},
    };
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(bar);
        b->setObjectName(QLatin1String(zooms[i].name));
        b->setFixedSize(24, 24);
        b->setIcon(QIcon(QLatin1String(zooms[i].icon)));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(tr(zooms[i].tip));
        b->setShortcut(QKeySequence(QLatin1String(zooms[i].key)));
        b->setAutoDefault(false);
        watch(b);
        row->addWidget(b);
        m_zoomButtons[i] = b;
    }
    m_zoomButtons[ZoomOut]->setEnabled(false);
    row->addStretch();
    m_zoomLabel = new QLabel(bar);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    m_zoomLabel->setFont(pointFont(font(), 9));
    row->addWidget(m_zoomLabel);
    return bar;
}

QWidget* MyMainWindow::buildDisplayModeBox(QWidget* parent) {
    auto* box = new QGroupBox(tr("Preview Display Mode"), parent);
    box->setFixedWidth(240);
    box->setToolTip(tr("Select preview display mode settings, \n'luma' displays the luminance "
                       "only, \n'color' displays color with luminance suppressed."));
    auto* column = new QVBoxLayout(box);
    column->setSpacing(2);
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    const char* modes[3] = {QT_TR_NOOP("Normal"), QT_TR_NOOP("Luminance"), QT_TR_NOOP("Color")};
    for (int id = 0; id < 3; ++id) {
        auto* b = new QRadioButton(tr(modes[id]), box);
        b->setFont(pointFont(font(), 9));
        m_modeGroup->addButton(b, id);
        column->addWidget(b);
    }
    m_modeGroup->button(0)->setChecked(true);

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Auto Brightness:"), box);
    label->setFont(pointFont(font(), 9));
    m_brightnessBox = new QComboBox(box);
    m_brightnessBox->setEditable(false);
    m_brightnessBox->setFont(pointFont(font(), 9));
    m_brightnessBox->addItem(tr("Off"), 0);
    m_brightnessBox->addItem(tr("Normal"), 1);
    m_brightnessBox->addItem(tr("Strong"), 2);
    m_brightnessBox->setToolTip(tr("Automatically adjust the brightness of the preview.  \nIt "
                                   "does not affect final result, only affects preview."));
    label->setBuddy(m_brightnessBox);
    row->addWidget(label);
    row->addSpacing(2);
    row->addWidget(m_brightnessBox);
    column->addLayout(row);
    return box;
}

QWidget* MyMainWindow::buildHistoryBox(QWidget* parent) {
    auto* box = new QGroupBox(parent);
    // The panel's width; the other buttons give way so "Snap-99" is never cut short.
    box->setFixedSize(240, 44);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const struct {
        const char* text;
        const char* icon;
        const char* tip;
        const char* key;
    } buttons[5] = {
        {QT_TR_NOOP("Undo"), ":/resources/undo.png", QT_TR_NOOP("(Ctrl-Z) Undo"), "Ctrl+Z"},
        {QT_TR_NOOP("Redo"), ":/resources/redo.png", QT_TR_NOOP("(Ctrl-Shift-Z) Redo"),
         "Ctrl+Shift+Z"},
        // The S key reaches Snap through the window's key handling.
        {QT_TR_NOOP("Snap"), ":/resources/camera.png",
         QT_TR_NOOP("(S) Capture a snapshot of the current settings."), nullptr},
        {QT_TR_NOOP("Prev"), ":/resources/camera_undo.png",
         QT_TR_NOOP("(Ctrl-Shift-P) Recall previous snapshot."), "Ctrl+Shift+P"},
        {QT_TR_NOOP("Next"), ":/resources/camera_redo.png",
         QT_TR_NOOP("(Ctrl-Shift-N) Recall next snapshot."), "Ctrl+Shift+N"},
    };
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(box);
        b->setText(tr(buttons[i].text));
        b->setIcon(QIcon(QLatin1String(buttons[i].icon)));
        b->setIconSize(QSize(20, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setToolTip(tr(buttons[i].tip));
        if (buttons[i].key) b->setShortcut(QKeySequence(QLatin1String(buttons[i].key)));
        watch(b);
        row->addWidget(b);
        m_historyButtons[i] = b;
    }
    m_historyButtons[Snap]->setMinimumWidth(
        m_historyButtons[Snap]->fontMetrics().horizontalAdvance(tr("Snap-") + QStringLiteral("99")) + 6);
    for (QToolButton* b : m_historyButtons) b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_historyButtons[Undo]->setEnabled(false);
    m_historyButtons[Redo]->setEnabled(false);
    m_historyButtons[Prev]->setEnabled(false);
    m_historyButtons[Next]->setEnabled(false);
    return box;
}

void MyMainWindow::buildMenu() {
    m_menu = new QMenu(this);
    const struct {
        const char* text;
        void (MyMainWindow::*slot)();
    } first[2] = {{QT_TR_NOOP("Preferences..."), &MyMainWindow::doPreferences},
                  {QT_TR_NOOP("Check for Update..."), &MyMainWindow::checkForUpdate}};
    for (const auto& item : first)
        connect(m_menu->addAction(tr(item.text)), &QAction::triggered, this, item.slot);
    m_menu->addSeparator();
    m_menu->addAction(QWhatsThis::createAction(m_menu));
    const struct {
        const char* text;
        void (MyMainWindow::*slot)();
    } rest[6] = {{QT_TR_NOOP("Users Guide..."), &MyMainWindow::getUserGuide},
                 {QT_TR_NOOP("Tech Support..."), &MyMainWindow::goToSupportUrl},
                 {QT_TR_NOOP("Product Info..."), &MyMainWindow::goToProductUrl},
                 {QT_TR_NOOP("MyKorvane ..."), &MyMainWindow::goToForumUrl},
                 {QT_TR_NOOP("Tutorials ..."), &MyMainWindow::goToTutorialUrl},
                 {QT_TR_NOOP("About..."), &MyMainWindow::doAbout}};
    for (const auto& item : rest)
        connect(m_menu->addAction(tr(item.text)), &QAction::triggered, this, item.slot);
    m_menuButton->setMenu(m_menu);
}

void MyMainWindow::buildBottomBar(QBoxLayout* column) {
    auto* bar = new QFrame(this);
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 3, 12, 3);
    m_menuButton = new QToolButton(bar);
    m_menuButton->setFixedSize(92, 25);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setText(tr("Menu..."));
    m_menuButton->setIcon(QIcon(QStringLiteral(":/resources/menu.png")));
    m_menuButton->setToolTip(tr("More options"));
    m_menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
    watch(m_menuButton);
    row->addWidget(m_menuButton);
    row->addStretch();
    m_progressBar = new QProgressBar(bar);
    m_progressBar->setMinimumWidth(200);
    m_progressBar->hide();
    m_progressLabel = new QLabel(bar);
    m_progressLabel->hide();
    m_stopCheck = new QToolButton(bar);
    m_stopCheck->setObjectName(QStringLiteral("stopUpdateCheck"));
    m_stopCheck->setText(tr("Cancel"));
    m_stopCheck->setToolTip(tr("Stop checking for updates"));
    m_stopCheck->hide();
    row->addWidget(m_progressBar);
    row->addWidget(m_progressLabel);
    row->addWidget(m_stopCheck);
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
    connect(m_historyButtons[Undo], &QToolButton::clicked, this,
            &MyMainWindow::undoToolButtonClicked);
    connect(m_historyButtons[Redo], &QToolButton::clicked, this,
            &MyMainWindow::redoToolButtonClicked);
    connect(m_historyButtons[Snap], &QToolButton::clicked, this, &MyMainWindow::captureSnapshot);
    connect(m_historyButtons[Prev], &QToolButton::clicked, this, &MyMainWindow::gotoPrevSnap);
    connect(m_historyButtons[Next], &QToolButton::clicked, this, &MyMainWindow::gotoNextSnap);
    connect(m_image, &KlImage::viewRectChanged, m_nav, &NavView::displayImageRect);
    connect(m_image, &KlImage::viewRectChanged, doc, &KlImageData::setInRectDec);
    connect(doc, &KlImageData::updateView, m_image, &KlImage::updateView);
    connect(doc, &KlImageData::processing, m_image, &KlImage::setProcessing);
    connect(this, &MyMainWindow::requestUpdate, doc, &KlImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, doc, &KlImageData::modeChange);
    connect(m_nav, &NavView::moveOrig, m_image, &KlImage::updateOrigPositionWithOffset);
    connect(m_zoomButtons[ZoomIn], &QPushButton::clicked, this, &MyMainWindow::zoomIn);
    connect(m_zoomButtons[ZoomOut], &QPushButton::clicked, this, &MyMainWindow::zoomOut);
    connect(m_zoomButtons[Zoom100], &QPushButton::clicked, this, &MyMainWindow::zoom100);
    connect(doc, &KlImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
    connect(this, &MyMainWindow::requestUndoRedo, doc, &KlImageData::historyRequest);
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        connect(slider(i), &KlSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
    connect(m_modeGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doModeChange);
    connect(m_brightnessBox, &QComboBox::activated, this, &MyMainWindow::doBrightnessChange);
    connect(this, &MyMainWindow::paramsChanged, doc, &KlImageData::doParamChanged);
    connect(m_nav, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
    connect(m_resetAll, &QPushButton::clicked, this, &MyMainWindow::doResetAll);
    connect(m_presets, &KlPresets::presetChosen, this, &MyMainWindow::applyPreset);
    connect(m_presets, &KlPresets::dialogOpen, this, [this](bool open) { m_keysActive = !open; });
    connect(m_autoButton, &QPushButton::clicked, this, &MyMainWindow::doAuto);
    connect(m_arrows[0], &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
    connect(m_arrows[1], &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    m_stepMergeTimer.setSingleShot(true);
    connect(&m_stepMergeTimer, &QTimer::timeout, this, &MyMainWindow::finishStepBurst);
    connect(m_image, &KlImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
    connect(this, &MyMainWindow::previewModeChanged, doc, &KlImageData::doPreviewModeChanged);
    connect(m_image, &KlImage::smallMouseMovement, doc, &KlImageData::setNeedsUpd);
    connect(m_image, &KlImage::wheelZoom, this, &MyMainWindow::doWheelZoom);
}
