// The editor's window: owns the document and the parameter state, wires
// the parts together, and carries the two ways out, OK (process the whole
// image into the host rows) and Cancel. Closing it any other way is refused.
#pragma once

#include <QDialog>
#include <QMap>
#include <QRect>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <vector>

#include "app/klapp.h"
#include "klautoparams.h"
#include "document/kldocumentowner.h"
#include "document/klparams.h"
#include "document/klsnapshots.h"

class QAbstractButton;
class QButtonGroup;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolButton;
class ImageView;
class KlImage;
class NavView;
class KlParamPanel;
class KlPresets;
class KlSlider;
class KlUpdateManager;
class MyImageData;

class MyMainWindow : public QDialog, public KlDocumentOwner, public KlKeyTarget {
    Q_OBJECT

public:
    // Result codes of a run.
    enum { ResultPending = -1, ResultOk = 0, ResultCancelled = 1 };
    enum HistoryButton { Undo, Redo, Snap, Prev, Next };
    enum ZoomButton { ZoomOut, ZoomIn, Zoom100 };

    // displayBits (owned by the caller) hold the display copy of the host
    // rows at hostPixels; both outlive the window.
    MyMainWindow(int width, int height, uchar* displayBits, qsizetype displayBytesPerLine,
                 uchar* hostPixels, qint64 hostRowBytes, int pixelType, const piParam& initial);
    ~MyMainWindow() override;

    // Before it no preview is computed. Interactive: the colour-managed
    // source and the first preview. False when there is nothing to do.
    bool doPreProcessing(bool interactive);

    int resultCode() const { return m_resultCode; }
    const piParam& params() const { return m_params; }
    piParam currentParams() const override { return m_params; }
    // Map, block and sliders from a block; the caller emits what it needs.
    void setParams(const piParam& block) override;
    // Image-file mode: the JPEG file's luminance table (natural order) and
    // chroma sampling, used by the automatic strength instead of the pixels.
    // Before doPreProcessing; the table is copied.
    void setJpegFileInfo(const quint16* lumaTable, int samplingX, int samplingY);
    QPushButton* autoButton() const { return m_autoButton; }

    bool keysActive() const override { return m_keysActive; }
    void spaceKey(bool pressed) override;
    void setKeysActive(bool active) { m_keysActive = active; }
    bool spaceHeld() const { return m_spaceHeld; }
    void setSpaceHeld(bool held) { m_spaceHeld = held; }
    QAbstractButton* viewButton(int id) const;
    int displayMode() const override { return m_displayMode; }
    int brightness() const override { return m_brightness; }
    bool isReady() const { return m_ready; }
    int historyStatus() const { return m_historyStatus; }
    void setProgressCaption(const QString& caption) override { m_progressCaption = caption; }
    void showProgress(int done, int total) override;

    MyImageData* document() const { return m_document.get(); }
    KlParamPanel* paramPanel() const { return m_paramPanel; }
    KlPresets* presets() const { return m_presets; }
    KlSlider* slider(int index) const;
    // Image pixels currently shown by the preview area.
    QRect visibleRect() const;
    KlImage* imageWidget() const { return m_image; }
    NavView* navigator() const { return m_nav; }
    QToolButton* historyButton(HistoryButton which) const { return m_historyButtons[which]; }
    QPushButton* zoomButton(ZoomButton which) const { return m_zoomButtons[which]; }
    QLabel* zoomLabel() const { return m_zoomLabel; }
    QToolButton* menuButton() const { return m_menuButton; }
    QMenu* menu() const { return m_menu; }
    QComboBox* brightnessBox() const { return m_brightnessBox; }
    QAbstractButton* displayModeButton(int id) const;
    // Splitter panes: 0 presets, 1 preview, 2 controls.
    QFrame* pane(int index) const;
    // 0 left, 1 right.
    QToolButton* arrow(int side) const { return m_arrows[side]; }
    bool leftHidden() const { return m_leftHidden; }
    bool rightHidden() const { return m_rightHidden; }
    int snapshotCount() const { return m_snapshots.count(); }
    int currentSnapshot() const { return m_snapshots.current(); }
    // The preset folder handed to the preset panel; empty when unknown.
    QString presetFolder() const { return m_presetFolder; }
    KlUpdateManager* updateManager() const { return m_updateManager; }

signals:
    void modeChange(const QRect& rect, int mode);
    void requestUpdate(const QRect& rect);
    void requestUndoRedo(int command);
    void compute(int command);
    void paramsChanged(piParam* params);
    void previewModeChanged(const QRect& rect, int mode, int brightness);
    // OK or Cancel has closed the window: the run's event loop may end.
    void runFinished();

public slots:
    void okClicked();
    void cancelClicked();
    void doSliderChange(KlSlider* slider);
    void doResetAll();
    // The sliders from the automatic strength: one history entry, one preview.
    void doAuto();
    void previewButtonClicked(int id);
    void setEnableUndoReDo(int status);
    void doViewChanged();
    void handleResizeTimerEvent();
    void doModeChange(int id);
    void doBrightnessChange(int index);
    void doDisplayOriginal(bool pressed);
    void zoomIn();
    void zoomOut();
    void zoom100();
    // The whole image in the view (Ctrl+0).
    void zoomFit();
    // The history entry of a burst of slider steps that ended.
    void finishStepBurst();
    // Wheel steps over the image, zooming around the cursor.
    void doWheelZoom(int steps, const QPoint& widgetPos);
    void undoToolButtonClicked();
    void redoToolButtonClicked();
    void captureSnapshot();
    void gotoPrevSnap();
    void gotoNextSnap();
    void moveLeftSplitter();
    void moveRightSplitter();
    void applyPreset(QListWidgetItem* item);
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToForumUrl();
    void goToTutorialUrl();
    void doAbout();
    // The engine's progress; processes pending events without user input.
    void setProgress(int done, int total) override;
    // The dialog's own Escape path would hide the window without an outcome.
    void reject() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
private:
    void buildLeftPane();
    void buildCentrePane();
    void buildRightPane();
    QWidget* buildZoomBar(QWidget* parent);
    QWidget* buildDisplayModeBox(QWidget* parent);
    QWidget* buildHistoryBox(QWidget* parent);
    void buildMenu();
    void buildBottomBar(QBoxLayout* column);
    void setupConnections();
    void restoreSettings();
    void saveSettings();
    void mapToBlock();
    void mapToSliders();
    void watch(QObject* child);
    // Engine result of the whole image written into the host rows; -1 when
    // it could not even start.
    int processWholeImage();
    // True when the user chooses to stay because a download is running.
    bool stayForDownload();
    void finish();
    void showProgressBar(int done, int total);
    void hideProgressBar();
    void refreshHistoryButtons();
    // Sliders, preview and a history entry from a snapshot; null does nothing.
    void recallSnapshot(const piParam* block);
    void refreshSnapshotButtons();
    void setSnapText(int number);
    // Zooms the image widget and refreshes the zoom controls.
    void zoomTo(double scale);
    void setPaneHidden(int index, bool hidden);
    // Estimates the JPEG quality of the whole image once and readies the
    // Auto button.
    void prepareAuto();
    // The Auto button's values and tip from the estimate, for the method
    // now chosen.
    void refreshAuto();

    int m_resultCode = ResultPending;
    bool m_progressShown = false;
    bool m_keysActive = true;
    bool m_ready = false;
    bool m_interactive = false;
    bool m_spaceHeld = false;
    bool m_imageHeld = false;
    bool m_previewShown = true;
    int m_historyStatus = 0;
    int m_viewButton = 1;
    bool m_closeAllowed = false;
    std::unique_ptr<MyImageData> m_document;
    uchar* m_hostPixels;
    qint64 m_hostRowBytes;
    int m_pixelType;
    piParam m_params;
    QMap<QString, double> m_paramMap;
    QTimer m_resizeTimer;
    // Merging a burst of slider steps (see doSliderChange).
    static constexpr int kStepMergeMs = 150;
    QTimer m_stepMergeTimer;
    QElapsedTimer m_sinceSliderChange;
    const KlSlider* m_lastSlider = nullptr;
    int m_displayMode = 0;
    int m_brightness = 0;
    QString m_progressCaption;
    bool m_leftHidden = false;
    bool m_rightHidden = false;

    KlSnapshots m_snapshots;
    QString m_presetFolder;

    QSplitter* m_splitter = nullptr;
    QFrame* m_panes[3] = {};
    QToolButton* m_arrows[2] = {};
    ImageView* m_imageView = nullptr;
    KlImage* m_image = nullptr;
    NavView* m_nav = nullptr;
    QPushButton* m_zoomButtons[3] = {};
    QLabel* m_zoomLabel = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    QComboBox* m_brightnessBox = nullptr;
    QToolButton* m_historyButtons[5] = {};
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    KlParamPanel* m_paramPanel = nullptr;
    KlPresets* m_presets = nullptr;
    QButtonGroup* m_viewGroup = nullptr;
    QToolButton* m_viewButtons[2] = {};
    QPushButton* m_resetAll = nullptr;
    QPushButton* m_autoButton = nullptr;
    piParam m_autoParams{};
    bool m_autoPrepared = false;
    bool m_autoEstimated = false;
    kl::KlAutoInput m_autoInput;
    bool m_haveFileTable = false;
    quint16 m_fileLumaTable[64] = {};
    int m_fileSamplingX = 0;
    int m_fileSamplingY = 0;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;
    // Stops a running update check; shown while one is shown.
    QToolButton* m_stopCheck = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    KlUpdateManager* m_updateManager = nullptr;
};
