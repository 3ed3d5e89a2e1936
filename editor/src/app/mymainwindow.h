// The editor's window: lays out the parts and wires them to the document,
// which owns the state of the edit (parameters, history, snapshots, the
// estimate, the method) and tells of every change through signals. The
// window keeps what is its own: the view buttons, the panes, the zoom, the
// keys, the progress bar and the two ways out, OK (process the whole image
// into the host rows) and Cancel. Closing it any other way is refused.
#pragma once

#include <QDialog>
#include <QRect>
#include <QTimer>

#include <memory>

#include "app/klapp.h"
#include "document/klparams.h"

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class ImageView;
class KlBottomBar;
class KlDisplayModeBox;
class KlHistoryBox;
class KlImage;
class KlImProc;
class KlParamActions;
class KlParamPanel;
class KlPresets;
class KlSlider;
class KlUpdateManager;
class KlZoomBar;
class MyImageData;
class NavView;

class MyMainWindow : public QDialog, public KlKeyTarget {
    Q_OBJECT

public:
    // Result codes of a run.
    enum { ResultPending = -1, ResultOk = 0, ResultCancelled = 1 };
    // The view buttons: the source, the preview, the two on either side of
    // a divider, the two in panes side by side.
    enum ViewId { ViewOriginal = 0, ViewPreview = 1, ViewSplit = 2, ViewSideBySide = 3, ViewCount = 4 };

    // A document over the image with engine (which outlives the window),
    // starting from `initial`. displayBits (owned by the caller) hold the
    // display copy of the host rows at hostPixels; both outlive the window.
    MyMainWindow(KlImProc& engine, int width, int height, uchar* displayBits, qsizetype displayBytesPerLine,
                 uchar* hostPixels, qint64 hostRowBytes, int pixelType, const piParam& initial);
    ~MyMainWindow() override;

    // Before it no preview is computed. Interactive: the colour-managed
    // source, the automatic values and the first preview. False when there
    // is nothing to do.
    bool doPreProcessing(bool interactive);

    int resultCode() const { return m_resultCode; }
    MyImageData* document() const { return m_document.get(); }

    bool keysActive() const override { return m_keysActive; }
    void spaceKey(bool pressed) override;
    void setKeysActive(bool active) { m_keysActive = active; }
    bool spaceHeld() const { return m_spaceHeld; }
    QAbstractButton* viewButton(int id) const;
    int displayMode() const;
    int brightness() const;
    bool isReady() const { return m_ready; }

    KlParamPanel* paramPanel() const { return m_paramPanel; }
    KlSlider* slider(int index) const;
    QPushButton* autoButton() const;
    KlPresets* presets() const { return m_presets; }
    KlHistoryBox* historyBox() const { return m_historyBox; }
    QToolButton* historyButton(int which) const;
    KlZoomBar* zoomBar() const { return m_zoomBar; }
    QPushButton* zoomButton(int which) const;
    QLabel* zoomLabel() const;
    KlDisplayModeBox* displayModeBox() const { return m_displayModeBox; }
    QComboBox* brightnessBox() const;
    QAbstractButton* displayModeButton(int id) const;
    // Image pixels currently shown by the preview area.
    QRect visibleRect() const;
    KlImage* imageWidget() const { return m_image; }
    NavView* navigator() const { return m_nav; }
    QToolButton* menuButton() const;
    QMenu* menu() const { return m_menu; }
    // Splitter panes: 0 presets, 1 preview, 2 controls.
    QFrame* pane(int index) const;
    // 0 left, 1 right.
    QToolButton* arrow(int side) const { return m_arrows[side]; }
    bool leftHidden() const { return m_leftHidden; }
    bool rightHidden() const { return m_rightHidden; }
    // The installation's preset folder; empty when unknown.
    QString presetFolder() const;
    KlUpdateManager* updateManager() const { return m_updateManager; }

signals:
    void modeChange(const QRect& rect, int mode);
    void requestUpdate(const QRect& rect);
    void previewModeChanged(const QRect& rect, int mode, int brightness);
    // OK or Cancel has closed the window: the run's event loop may end.
    void runFinished();

public slots:
    void okClicked();
    void cancelClicked();
    void doSliderChange(KlSlider* slider);
    void previewButtonClicked(int id);
    void doViewChanged();
    void handleResizeTimerEvent();
    void doModeChange(int id);
    void doBrightnessChange(int index);
    void doDisplayOriginal(bool pressed);
    // The split view, or back to the single view it came from (the \ key).
    void toggleSplit();
    void zoomIn();
    void zoomOut();
    void zoom100();
    // The whole image in the view (Ctrl+0).
    void zoomFit();
    // Wheel steps over the image, zooming around the cursor.
    void doWheelZoom(int steps, const QPoint& widgetPos);
    void moveLeftSplitter();
    void moveRightSplitter();
    void applyPreset(QListWidgetItem* item);
    // Whole-image work on this thread: shown, with pending events processed
    // (never user input) so that it shows.
    void setProgress(const QString& caption, int done, int total);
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
    void buildBottomBar(QBoxLayout* column);
    void setupConnections();
    void restoreSettings();
    void saveSettings();
    // The sliders show the document's parameters.
    void showParams(const piParam& params);
    // After an edit of the user's, the preview is what the view shows.
    void showPreviewView();
    void watch(QObject* child);
    // True when the user chooses to stay because a download is running.
    bool stayForDownload();
    void finish();
    // Zooms the image widget and refreshes the zoom controls.
    void zoomTo(double scale);
    void setPaneHidden(int index, bool hidden);
    // Shows the original while a key or the mouse holds it (Original
    // pressed), then the view it was held from.
    void holdOriginal(bool pressed);

    int m_resultCode = ResultPending;
    bool m_keysActive = true;
    bool m_ready = false;
    bool m_interactive = false;
    bool m_spaceHeld = false;
    bool m_imageHeld = false;
    int m_viewButton = ViewPreview;
    int m_heldFrom = ViewPreview;        // the view a hold of the original returns to
    int m_singleBeforeSplit = ViewPreview;  // the view the \ key returns to
    bool m_closeAllowed = false;
    bool m_leftHidden = false;
    bool m_rightHidden = false;
    std::unique_ptr<MyImageData> m_document;
    QTimer m_resizeTimer;

    QSplitter* m_splitter = nullptr;
    QFrame* m_panes[3] = {};
    QToolButton* m_arrows[2] = {};
    ImageView* m_imageView = nullptr;
    KlImage* m_image = nullptr;
    NavView* m_nav = nullptr;
    KlZoomBar* m_zoomBar = nullptr;
    KlDisplayModeBox* m_displayModeBox = nullptr;
    KlHistoryBox* m_historyBox = nullptr;
    QMenu* m_menu = nullptr;
    KlParamPanel* m_paramPanel = nullptr;
    KlPresets* m_presets = nullptr;
    QButtonGroup* m_viewGroup = nullptr;
    QToolButton* m_viewButtons[ViewCount] = {};
    KlParamActions* m_paramActions = nullptr;
    KlBottomBar* m_bottomBar = nullptr;
    KlUpdateManager* m_updateManager = nullptr;
};
