/*
 * Builds and runs the editor's main dialog: a three-pane splitter (presets, the image view, and
 * the navigator with zoom, display-mode, history and parameter controls) over a bottom bar with
 * the menu, progress display, Cancel and OK. The parameter values live in m_paramMap, keyed by
 * kParamInfo keys; mapToBlock copies them into the m_params block and mapToSliders copies them
 * onto the sliders. Changes reach the MyImageData document through the paramsChanged,
 * requestUndoRedo, modeChange and previewModeChanged signals. The expected order of calls is: the
 * constructor, then doPreProcessing, which sets m_ready and, in an interactive run, prepares Auto
 * and the zoom, then okClicked or cancelClicked. Both of those go through finish, which alone
 * (with a refused doPreProcessing) lets the window close.
 */
#include "mymainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <new>

#include "klapp.h"
#include "klautoparams.h"
#include "klfatalerror.h"
#include "klimage.h"
#include "klimproc.h"
#include "klmemtrace.h"
#include "klnavview.h"
#include "klparampanel.h"
#include "klparamtable.h"
#include "klpreferencesdialog.h"
#include "klzoomsteps.h"
#include "klpresetfile.h"
#include "klpresets.h"
#include "klregistry.h"
#include "klslider.h"
#include "klupdatemanager.h"
#include "klweblinks.h"
#include "myimagedata.h"

using kl::klqTrace;
using kl::KL_PARAM_COUNT;

namespace {

// Returns a copy of the base font at the given point size; the small controls use it at 9 points.
QFont pointFont(const QFont& base, int points) {
    QFont f(base);
    f.setPointSize(points);
    return f;
}

// True only when the system locale name is exactly ja_JP; it picks the Japanese user guide and
// support page.
bool japaneseLocale() { return QLocale::system().name() == QLatin1String("ja_JP"); }

// The installation folder from the machine-wide registry, ending in a separator.
QString klInstallFolder(bool* found) {
    // Reads the key's default (unnamed) value; found is set only when the key opened and that
    // value exists, and the result is an empty string otherwise.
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
    // The document must exist before the panes are built, because buildLeftPane and buildRightPane
    // hand its image to the presets panel and the navigator.
    m_document = std::make_unique<MyImageData>(this);
    m_document->setImage(width, height, displayBits, displayBytesPerLine, hostPixels,
                         hostRowBytes, pixelType);
    // Single-shot, so a burst of resize events that keeps restarting it yields one
    // handleResizeTimerEvent call.
    m_resizeTimer.setSingleShot(true);
    // Every key starts at its default, so each later lookup by key finds a value even before
    // setParams runs.
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = kParamInfo[i].defaultValue;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    column->addLayout(row);
    // Side 0 is the left arrow and side 1 the right one; they toggle the left and right panes
    // through moveLeftSplitter and moveRightSplitter.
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
    // Only the centre pane (index 1) takes extra width; the two side panes keep their own size
    // when the window grows.
    for (int i = 0; i < 3; ++i) m_splitter->setStretchFactor(i, i == 1 ? 1 : 0);
    // The bottom bar must come before buildMenu, which attaches the menu to m_menuButton created
    // here.
    buildBottomBar(column);
    buildMenu();

    klqTrace("Setup Connections begin", "");
    // Made after every widget exists, since the connections reach the buttons, sliders, navigator
    // and image.
    setupConnections();
    klqTrace("Setup Connections end", "");

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Korvane Mosvel 4"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    // Needs the parameter panel and brightness box already built; it may also hide the side panes.
    restoreSettings();

    m_historyButtons[Undo]->setEnabled(false);
    m_historyButtons[Redo]->setEnabled(false);
    m_image->setTool(KlImage::ToolPan);
    m_image->setCursor(Qt::OpenHandCursor);

    // setParams cleans the incoming block and fills the map, block and sliders, but emits nothing
    // to the document.
    setParams(initial);
    // Records the starting values as the first history entry (code 1, the code sent for every
    // single change).
    emit requestUndoRedo(1);
    m_image->setZoom(m_image->fitScale());
    // Refreshes the zoom buttons and label for the fitted scale; the preview itself only runs once
    // doPreProcessing has set m_ready.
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
    // Install folder plus "Presets", with backslashes turned into forward slashes for Qt paths.
    m_presetFolder = QString(folder + QStringLiteral("Presets")).replace(QLatin1Char('\\'),
                                                                         QLatin1Char('/'));
    // Without a registry entry the folder string is cleared, so the presets panel is loaded with
    // an empty folder.
    if (!found) m_presetFolder.clear();
    m_presets->load(m_presetFolder, QStringLiteral("Mosvel"));

    // Update progress goes to the bottom bar; an empty caption keeps the caption last set.
    m_updateManager = new KlUpdateManager(this);
    connect(m_updateManager, &KlUpdateManager::checkProgress, this,
            [this](const QString& caption, int done, int total) {
                if (!caption.isEmpty()) m_progressCaption = caption;
                setProgress(done, total);
            });
    // The installer runs: the editor leaves as if cancelled.
    connect(m_updateManager, &KlUpdateManager::closeRequested, this, &MyMainWindow::cancelClicked);
    klqTrace("KQ-MainWindow::mainWindow()  - end", "");
}

MyMainWindow::~MyMainWindow() = default;

// The left pane holds only the presets list; its width stays fixed up to 264 pixels and
// setPaneHidden reaches it as m_panes[0].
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
    // The presets panel is given both the window and the document, which ties preset selection and
    // thumbnails to this editor.
    m_presets->setOwner(this, m_document.get());
    m_presets->setWhatsThis(tr("The Presets displays a list of pre-defined parameter settings "
                               "that can be easily recalled and applied."));
    column->addWidget(m_presets);
    m_splitter->addWidget(pane);
    m_panes[0] = pane;
}

// The centre pane: a row with the two view toggles and the logo over the framed image view, which
// takes all spare height.
void MyMainWindow::buildCentrePane() {
    auto* pane = new QFrame(m_splitter);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    const bool japanese = QLocale::system().name() == QLatin1String("ja_JP");
    // The strings are only marked with QT_TR_NOOP here; tr() translates them when each button is
    // made.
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
        // The ids 0 (Original) and 1 (Preview) are what previewButtonClicked stores in
        // m_viewButton and sends with modeChange.
        m_viewGroup->addButton(b, id);
        m_viewButtons[id] = b;
        top->addWidget(b);
        watch(b);
    }
    // Preview is the view shown at start.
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
    // The view's image widget is kept for zoom, tool and cursor control and for the view-rectangle
    // connections.
    m_image = m_imageView->image();
    m_imageView->setWhatsThis(
        tr("The Preview area displays the original and processed preview of the image. The view "
           "tabs offer multiple ways to view your image in the Preview area."));
    inner->addWidget(m_imageView);
    column->addWidget(frame, 1);
    m_splitter->addWidget(pane);
    m_panes[1] = pane;
}

// The right pane stacks the navigator, zoom bar, display mode box, history box, the parameter
// panel (which takes the spare height) and the Reset All/Auto row.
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
    // Both section headers are watched, so tooltip suppression covers them too.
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
    // prepareAuto enables it only when an estimate succeeds and finds something to do.
    m_autoButton->setEnabled(false);  // until the estimate has run
    watch(m_autoButton);
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 3, 0, 3);
    resetRow->addWidget(m_resetAll);
    resetRow->addWidget(m_autoButton);
    column->addLayout(resetRow);
    // Any change in the method box re-sends the current parameter block to the document.
    column->addWidget(klMakeMethodBox(pane, [this] { emit paramsChanged(&m_params); }));
    m_splitter->addWidget(pane);
    m_panes[2] = pane;
}

// The zoom bar: zoom out, zoom in and 100 % buttons plus the percentage label that
// handleResizeTimerEvent updates.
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
    // The table's order sets each button's slot in m_zoomButtons.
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
    // Zoom out starts disabled; handleResizeTimerEvent recomputes all three buttons from the
    // current scale.
    m_zoomButtons[ZoomOut]->setEnabled(false);
    row->addStretch();
    m_zoomLabel = new QLabel(bar);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    m_zoomLabel->setFont(pointFont(font(), 9));
    row->addWidget(m_zoomLabel);
    return bar;
}

// Radio ids 0 to 2 go to doModeChange; the brightness box's indices 0 to 2 are the values kept in
// m_brightness.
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

// The history row: undo, redo, snapshot capture and snapshot recall, stored in m_historyButtons in
// table order.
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
    // Wide enough for the label at its largest count, plus 6 pixels of margin.
    m_historyButtons[Snap]->setMinimumWidth(
        m_historyButtons[Snap]->fontMetrics().horizontalAdvance(tr("Snap-") + QStringLiteral("99")) + 6);
    for (QToolButton* b : m_historyButtons) b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Only Snap starts enabled: there is no history and no snapshot yet.
    m_historyButtons[Undo]->setEnabled(false);
    m_historyButtons[Redo]->setEnabled(false);
    m_historyButtons[Prev]->setEnabled(false);
    m_historyButtons[Next]->setEnabled(false);
    return box;
}

// Menu items are bound through tables of member-function pointers; each action's triggered signal
// calls its slot.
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
    // Depends on buildBottomBar having created m_menuButton.
    m_menuButton->setMenu(m_menu);
}

// The bottom bar: menu button, a progress bar and caption that stay hidden until setProgress runs,
// then Cancel and OK.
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
    // autoDefault is off, so a plain Enter in the dialog presses neither button; OK needs
    // Ctrl+Return.
    for (QPushButton* b : {m_cancel, m_ok}) {
        b->setAutoDefault(false);
        row->addWidget(b);
        watch(b);
    }
    column->addWidget(bar);
}

// Routes the child's events through eventFilter so its tooltips can be suppressed.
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
    // A change of the visible rectangle moves the navigator's frame and tells the document the new
    // input rectangle.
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
    // One connection per parameter slider; doSliderChange finds the key from the slider itself.
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        connect(slider(i), &KlSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
    connect(m_modeGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doModeChange);
    connect(m_brightnessBox, &QComboBox::activated, this, &MyMainWindow::doBrightnessChange);
    connect(this, &MyMainWindow::paramsChanged, doc, &KlImageData::doParamChanged);
    connect(m_nav, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
    connect(m_resetAll, &QPushButton::clicked, this, &MyMainWindow::doResetAll);
    connect(m_autoButton, &QPushButton::clicked, this, &MyMainWindow::doAuto);
    connect(m_arrows[0], &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
    connect(m_arrows[1], &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MyMainWindow::handleResizeTimerEvent);
    // Single-shot; it fires once after a burst of slider steps has stopped.
    m_stepMergeTimer.setSingleShot(true);
    connect(&m_stepMergeTimer, &QTimer::timeout, this, &MyMainWindow::finishStepBurst);
    connect(m_image, &KlImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
    connect(this, &MyMainWindow::previewModeChanged, doc, &KlImageData::doPreviewModeChanged);
    connect(m_image, &KlImage::smallMouseMovement, doc, &KlImageData::setNeedsUpd);
    connect(m_image, &KlImage::wheelZoom, this, &MyMainWindow::doWheelZoom);
}

// Restores window geometry, open parameter sections, preview brightness and hidden panes from
// QSettings.
void MyMainWindow::restoreSettings() {
    QSettings settings;
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) {
        // First start: room for the image, the navigator and every Main
        // slider; about 80 % of the screen, at least 1280 x 800 where it fits.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // For a 1920 x 1080 available area this gives min(1920, max(1280, 1536)) = 1536 by
            // min(1080, max(800, 864)) = 864; for 1366 x 768 it gives 1280 by 768, clamped to the
            // screen.
            const QSize size(qMin(area.width(), qMax(1280, area.width() * 4 / 5)),
                             qMin(area.height(), qMax(800, area.height() * 4 / 5)));
            resize(size);
            move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    }
    // click toggles a section header, so it is clicked only when the saved state asks for the
    // section to be open; Main defaults to open.
    if (settings.value(QStringLiteral("tab1Sliders"), true).toBool())
        m_paramPanel->header(KL_SECTION_MAIN)->click();
    if (settings.value(QStringLiteral("tab2Sliders"), false).toBool())
        m_paramPanel->header(KL_SECTION_ADVANCED)->click();
    // A stored value outside 0 to 2 is clamped to the brightness box's range.
    m_brightness = qBound(0, settings.value(QStringLiteral("AutoBrightness"), 0).toInt(), 2);
    m_brightnessBox->setCurrentIndex(m_brightness);
    // Each move call flips its hidden flag, so it is called only when the saved state says hidden.
    if (settings.value(QStringLiteral("rightPanelHidden"), false).toBool()) moveRightSplitter();
    if (settings.value(QStringLiteral("leftPanelHidden"), false).toBool()) moveLeftSplitter();
}

// Writes the same keys that restoreSettings reads.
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

// Returns null for any id other than the two view buttons.
QAbstractButton* MyMainWindow::viewButton(int id) const {
    return id == 0 || id == 1 ? m_viewButtons[id] : nullptr;
}

QRect MyMainWindow::visibleRect() const { return m_image->visibleRect(); }

QAbstractButton* MyMainWindow::displayModeButton(int id) const { return m_modeGroup->button(id); }

// Returns null outside the three splitter panes.
QFrame* MyMainWindow::pane(int index) const {
    return index >= 0 && index < 3 ? m_panes[index] : nullptr;
}

// Copies each map value into the parameter block at its kParamInfo index.
void MyMainWindow::mapToBlock() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_params.p[i] = m_paramMap.value(QLatin1String(kParamInfo[i].key));
}

void MyMainWindow::mapToSliders() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        slider(i)->setValue(m_paramMap.value(QLatin1String(kParamInfo[i].key)));
}

// Loads a whole block at once: cleaned by klSaneParams, then written to the map, the block and the
// sliders; callers emit paramsChanged themselves.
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

// Returns false and closes as cancelled when the document cannot process; otherwise marks the
// window ready, and an interactive run also checks for updates, makes thumbnails, prepares Auto,
// sets up the document and picks the starting zoom.
bool MyMainWindow::doPreProcessing(bool interactive) {
    klqTrace("KQ-MainWindow::doPreProcessing()", "");
    m_interactive = interactive;
    if (interactive) m_updateManager->checkForUpdate(true);
    if (!m_document->canProcess()) {
        m_resultCode = ResultCancelled;
        // closeEvent refuses to close without this flag.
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
        // A fit scale of 0.25 starts at 25 %; a fit scale of 1.5, for an image smaller than the
        // view, starts at 2.0.
        m_image->setZoom(fit < 1 ? fit : 2.0);
        handleResizeTimerEvent();
    }
    return true;
}

// Returns true when the window should stay open; only when a download is running and the user does
// not answer Yes. After Yes the download is stopped and false is returned.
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

// Processes the full image into the host's pixels from a private copy of the source, so the output
// can overwrite the host buffer. It returns -1 when the copy cannot be made or filled, otherwise
// the result of procImData.
int MyMainWindow::processWholeImage() {
    const int w = m_document->width();
    const int h = m_document->height();
    // Rows plus one of the host row size; for h = 3000 and 18000 bytes per row that is 54,018,000
    // bytes. nothrow makes a failed allocation return null instead of throwing.
    std::unique_ptr<uchar[]> copy(new (std::nothrow) uchar[size_t((qint64(h) + 1) * m_hostRowBytes)]);
    if (!copy) {
        klqTrace("KQ-MainWindow::okClicked(), no memory for the copy", "");
        return -1;
    }
    if (!m_document->getInRectData(QRect(0, 0, w, h), 1, copy.get(), m_hostRowBytes)) return -1;
    m_progressCaption = QCoreApplication::translate("QObject", "processing...");
    // Decimation 1 and the progress flag on, writing into the host pixels with the host row size.
    return m_document->procImData(m_params, m_pixelType, w, h, copy.get(), m_hostRowBytes,
                                  m_hostPixels, m_hostRowBytes, 1, 1, 0);
}

// Saves settings, lets the window close and then signals that the run has ended.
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
    // 1 means OK, 0 means cancelled, and any other code becomes -1.
    m_resultCode = rc == 1 ? ResultOk : rc == 0 ? ResultCancelled : -1;
    finish();
}

void MyMainWindow::cancelClicked() {
    if (stayForDownload()) return;
    m_resultCode = ResultCancelled;
    finish();
}

// Closing from the title bar or by the system is refused unless finish or doPreProcessing allowed
// it, so the window only leaves through OK or Cancel.
void MyMainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeAllowed)
        event->accept();
    else
        event->ignore();
}

// Stores the slider's value under its key, rebuilds the block and decides whether this step joins
// a burst.
void MyMainWindow::doSliderChange(KlSlider* s) {
    m_paramMap[s->key()] = s->value();
    mapToBlock();
    // Steps of one slider in quick succession (a held key) make one preview
    // and one history entry once they stop, instead of one each.
    const bool burst = m_lastSlider == s && m_sinceSliderChange.isValid() &&
                       m_sinceSliderChange.elapsed() < kStepMergeMs;
    m_lastSlider = s;
    m_sinceSliderChange.start();
    if (burst) {
        // Restarting the timer at each step keeps it from firing until the steps have stopped for
        // kStepMergeMs.
        m_stepMergeTimer.start(kStepMergeMs);
        return;
    }
    m_stepMergeTimer.stop();
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
    // A change made while the Original view is shown switches to Preview so the result can be
    // seen.
    if (m_viewButton == 0) m_viewButtons[1]->click();
    // Counted from the end of the preview: steps that queued up meanwhile merge.
    m_sinceSliderChange.start();
}

// Sends the burst's final block once, with history code 4 rather than the 1 sent for a single
// change.
void MyMainWindow::finishStepBurst() {
    m_stepMergeTimer.stop();
    emit paramsChanged(&m_params);
    emit requestUndoRedo(4);
    if (m_viewButton == 0) m_viewButtons[1]->click();
    m_sinceSliderChange.start();
}

// Puts every parameter back to its kParamInfo default; history is requested before the sliders are
// set.
void MyMainWindow::doResetAll() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        m_paramMap[QLatin1String(kParamInfo[i].key)] = kParamInfo[i].defaultValue;
    mapToBlock();
    emit requestUndoRedo(1);
    mapToSliders();
    emit paramsChanged(&m_params);
    if (m_viewButton == 0) m_viewButtons[1]->click();
}

// The table counts only when the pointer is non-null and its first entry is non-zero; then 64
// entries are copied. The sampling factors are stored either way.
void MyMainWindow::setJpegFileInfo(const quint16* lumaTable, int samplingX, int samplingY) {
    m_haveFileTable = lumaTable && lumaTable[0] != 0;
    if (m_haveFileTable) std::copy(lumaTable, lumaTable + 64, m_fileLumaTable);
    m_fileSamplingX = samplingX;
    m_fileSamplingY = samplingY;
}

// Runs once; it estimates JPEG quality from the file's table when one was given, otherwise from
// the host pixels, and turns the estimate into the parameters offered by Auto.
void MyMainWindow::prepareAuto() {
    if (m_autoPrepared) return;
    m_autoPrepared = true;
    KlImProc* engine = KlImProc::instance();
    if (!engine || !engine->estimate) {
        m_autoButton->setToolTip(tr("The engine has no JPEG quality estimate."));
        return;
    }
    kl::KlAutoInput input;
    KlJpegEstimate e{};
    if (m_haveFileTable) {
        // If the estimate from the table fails, the input keeps none of the table's values and
        // klAutoParams still runs on it.
        if (engine->estimate(nullptr, m_fileLumaTable, &e) == KL_EST_OK) {
            input.quality = e.quality;
            input.fromTables = true;
            input.samplingX = m_fileSamplingX;
            input.samplingY = m_fileSamplingY;
        }
    } else {
        const PSImage img{m_pixelType, m_hostPixels, std::int32_t(std::min<qint64>(m_hostRowBytes, INT32_MAX)),
                          m_document->width(), m_document->height(), 1};
        // A stride above INT32_MAX cannot be held in the image description, so the estimate is
        // given up with a tooltip.
        if (m_hostRowBytes > INT32_MAX || engine->estimate(&img, nullptr, &e) != KL_EST_OK) {
            m_autoButton->setToolTip(tr("The JPEG quality could not be estimated."));
            return;
        }
        input.quality = e.quality;
    }
    const kl::KlAutoChoice choice = kl::klAutoParams(input);
    std::copy(choice.params, choice.params + KL_PARAM_COUNT, m_autoParams.p);
    const QString told = QString::fromStdString(kl::klAutoDescription(input, choice));
    klqTrace("KQ-MainWindow::prepareAuto()", told);
    // Nothing to clean: no setting would improve the image, so none is offered.
    m_autoButton->setEnabled(!choice.nothingToDo);
    m_autoButton->setToolTip(choice.nothingToDo ? told
                                                : tr("Set the parameters for this image: %1").arg(told));
}

// Applies the prepared parameters, each passed through klSaneParam, as one history step.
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

// Ignored while both the space key and the image are held. Id 0 shows the source and clears
// m_previewShown so undo and redo turn off; id 1 shows the processed preview.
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
    // Code 2 asks the document for undo.
    emit requestUndoRedo(2);
}

void MyMainWindow::redoToolButtonClicked() {
    if (m_stepMergeTimer.isActive()) finishStepBurst();
    // Code 3 asks the document for redo.
    emit requestUndoRedo(3);
}

// Label is "Snap-" plus the 1-based number, so index 0 shows Snap-1.
void MyMainWindow::setSnapText(int number) {
    m_historyButtons[Snap]->setText(tr("Snap-") + QString::number(number));
}

// At most 99 snapshots; the 99th disables Snap. A new capture becomes current, so Prev turns on
// and Next off.
void MyMainWindow::captureSnapshot() {
    if (m_snapshots.size() >= 99) return;
    m_snapshots.push_back(m_params);
    if (m_snapshots.size() == 99) m_historyButtons[Snap]->setEnabled(false);
    m_currentSnapshot = int(m_snapshots.size()) - 1;
    setSnapText(int(m_snapshots.size()));
    m_historyButtons[Prev]->setEnabled(true);
    m_historyButtons[Next]->setEnabled(false);
}

// setParams emits nothing, so the recalled block is sent here and recorded as a history step.
void MyMainWindow::recallSnapshot(int index) {
    setParams(m_snapshots[size_t(index)]);
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
}

void MyMainWindow::gotoPrevSnap() {
    if (m_snapshots.empty()) return;
    // With a single snapshot, Prev recalls it even though it is already current.
    if (m_snapshots.size() == 1) {
        recallSnapshot(0);
        return;
    }
    if (m_currentSnapshot <= 0) return;
    // With three snapshots and the current index 2, Prev moves to 1, labels Snap-2 and re-enables
    // Next.
    --m_currentSnapshot;
    if (m_currentSnapshot == 0) m_historyButtons[Prev]->setEnabled(false);
    m_historyButtons[Next]->setEnabled(true);
    setSnapText(m_currentSnapshot + 1);
    recallSnapshot(m_currentSnapshot);
}

void MyMainWindow::gotoNextSnap() {
    // Does nothing at the last snapshot; reaching it disables Next.
    if (m_currentSnapshot + 1 >= int(m_snapshots.size())) return;
    ++m_currentSnapshot;
    if (m_currentSnapshot == int(m_snapshots.size()) - 1)
        m_historyButtons[Next]->setEnabled(false);
    m_historyButtons[Prev]->setEnabled(true);
    setSnapText(m_currentSnapshot + 1);
    recallSnapshot(m_currentSnapshot);
}

// Items without preset data are ignored; a preset is applied as a single history step.
void MyMainWindow::applyPreset(QListWidgetItem* item) {
    klqTrace("KQ-MainWindow::applyPreset()", "");
    const PresetItem* preset = PresetItem::of(item);
    if (!preset) return;
    setParams(preset->params);
    emit paramsChanged(&m_params);
    emit requestUndoRedo(1);
    if (m_viewButton == 0) m_viewButtons[1]->click();
}

// Pressing the image shows the original and releasing it shows the preview; the held flag is set
// after the click, so that click is checked against the previous state.
void MyMainWindow::doDisplayOriginal(bool pressed) {
    m_viewButtons[pressed ? 0 : 1]->click();
    m_imageHeld = pressed;
}

// Before doPreProcessing nothing happens. In the Preview view the document reprocesses the visible
// area with the current block; in the Original view only the visible rectangle is refreshed.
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

// Stops at kZoomMax; the next scale comes from klZoomInStep, given the fit scale.
void MyMainWindow::zoomIn() {
    const double s = m_image->scale();
    if (s >= kZoomMax) return;
    zoomTo(klZoomInStep(s, m_image->fitScale()));
}

void MyMainWindow::zoomOut() {
    const double s = m_image->scale(), fit = m_image->fitScale();
    // The small tolerance treats a scale within 0.00001 of the fit as already fitted.
    if (s <= fit + 0.00001) return;
    zoomTo(klZoomOutStep(s, fit));
}

void MyMainWindow::zoomFit() { zoomTo(m_image->fitScale()); }

// Positive steps zoom in and negative ones zoom out, one step per unit, so -2 applies two
// out-steps before the single setZoomAround.
void MyMainWindow::doWheelZoom(int steps, const QPoint& widgetPos) {
    double s = m_image->scale();
    for (int i = 0; i < std::abs(steps); ++i)
        s = steps > 0 ? klZoomInStep(s, m_image->fitScale()) : klZoomOutStep(s, m_image->fitScale());
    m_image->setZoomAround(s, widgetPos);
    handleResizeTimerEvent();
}

void MyMainWindow::zoom100() {
    const double s = m_image->scale();
    // Any scale within 0.1 % of 1 counts as already 100 %.
    if (s < 0.999 || s > 1.001) zoomTo(1.0);
}

// Runs after zoom changes and once a resize settles: it enables all zoom buttons, then disables
// the ones that cannot apply, updates the label and re-previews.
void MyMainWindow::handleResizeTimerEvent() {
    const double s = m_image->scale();
    for (QPushButton* b : m_zoomButtons) b->setEnabled(true);
    if (s <= m_image->fitScale() + 0.00001) m_zoomButtons[ZoomOut]->setEnabled(false);
    if (s >= 3.9999) m_zoomButtons[ZoomIn]->setEnabled(false);
    if (s >= 0.999 && s <= 1.001) m_zoomButtons[Zoom100]->setEnabled(false);
    // Width 5 with one decimal: a scale of 0.5 shows " 50.0%" and 2.0 shows "200.0%".
    m_zoomLabel->setText(QStringLiteral("%1%").arg(s * 100, 5, 'f', 1));
    doViewChanged();
}

void MyMainWindow::setPaneHidden(int index, bool hidden) {
    QFrame* p = m_panes[index];
    // Index 0 is the left pane; any other index is treated as the right one.
    const int side = index == 0 ? 0 : 1;
    // An arrow points where its pane would go.
    if (side == 0)
        m_arrows[0]->setArrowType(hidden ? Qt::RightArrow : Qt::LeftArrow);
    else
        m_arrows[1]->setArrowType(hidden ? Qt::LeftArrow : Qt::RightArrow);
    if (hidden) {
        p->hide();
        // Hiding gives the image the pane's width plus 5 pixels and re-previews for the larger
        // visible area; showing relies on the layout.
        m_image->resize(m_image->width() + p->width() + 5, m_image->height());
        doViewChanged();
    } else {
        p->show();
    }
}

void MyMainWindow::moveLeftSplitter() {
    m_leftHidden = !m_leftHidden;
    setPaneHidden(0, m_leftHidden);
    // Thumbnails are remade when the left pane reappears, but only after doPreProcessing.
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
    // The guide path is built from the install folder, with backslashes turned into forward
    // slashes like the preset folder.
    const QString guide = QString(folder + (japaneseLocale() ? QStringLiteral("Docs/UsersGuide_jp.pdf")
                                                             : QStringLiteral("Docs/UsersGuide.pdf")))
                              .replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A missing registry entry and a missing file both give the same message.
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
    // Clicking the mode already shown sends nothing.
    if (id == m_displayMode) return;
    m_displayMode = id;
    // Mode and brightness always travel together, so the document receives both with each change.
    emit previewModeChanged(visibleRect(), m_displayMode, m_brightness);
}

void MyMainWindow::doBrightnessChange(int index) {
    if (index == m_brightness) return;
    m_brightness = index;
    emit previewModeChanged(visibleRect(), m_displayMode, m_brightness);
}

// The first call of a run sets the range and caption and shows both widgets; later calls only move
// the value. Reaching total hides them again, so a total of 0 hides at once.
void MyMainWindow::setProgress(int done, int total) {
    if (!m_progressShown) {
        m_progressBar->setRange(0, total);
        m_progressBar->show();
        m_progressLabel->setText(m_progressCaption);
        m_progressLabel->show();
        m_progressShown = true;
    }
    m_progressBar->setValue(done);
    // Repaints during long work while keeping user input out until it returns.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        m_progressBar->hide();
        m_progressLabel->hide();
        m_progressShown = false;
    }
}

bool MyMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Tooltips of watched widgets are swallowed when tooltips are turned off in the preferences.
    if (event->type() == QEvent::ToolTip && !klToolTipsEnabled()) return true;
    return QDialog::eventFilter(watched, event);
}

// Single keys without modifiers reach here: 1 and 2 pick the view, M and A toggle the sections, S
// captures, plus or equal zooms in and minus zooms out.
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
        // Ctrl+0 fits the image; 0 without Ctrl goes on to the default handling.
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

// Each resize restarts the timer.
void MyMainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // One preview one second after the last step of a resize.
    m_resizeTimer.start(1000);
}
