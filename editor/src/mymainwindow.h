// The editor's window: owns the document and the parameter state, wires
// the parts together, and carries the two ways out, OK (process the whole
// image into the host rows) and Cancel. Closing it any other way is refused.
//
// Built so far: the parameter panel, the view buttons, a stand-in preview
// area, "Reset All", the bottom bar with progress, Cancel and OK. The
// preset panel, navigator, zoom bar, display mode box, history buttons,
// menu and update manager take their places in the pane builders later.
#pragma once

#include <QDialog>
#include <QMap>
#include <QRect>
#include <QTimer>

#include <memory>
#include <vector>

#include "klparams.h"

class QAbstractButton;
class QButtonGroup;
class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class KlFitView;
class KlParamPanel;
class KlSlider;
class MyImageData;

class MyMainWindow : public QDialog {
    Q_OBJECT

public:
    // Result codes of a run.
    enum { ResultPending = -1, ResultOk = 0, ResultCancelled = 1 };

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
    // Map, block and sliders from a block; the caller emits what it needs.
    void setParams(const piParam& block);

    bool keysActive() const { return m_keysActive; }
    void setKeysActive(bool active) { m_keysActive = active; }
    bool spaceHeld() const { return m_spaceHeld; }
    void setSpaceHeld(bool held) { m_spaceHeld = held; }
    QAbstractButton* viewButton(int id) const;
    int displayMode() const { return m_displayMode; }
    int brightness() const { return m_brightness; }
    bool isReady() const { return m_ready; }
    int historyStatus() const { return m_historyStatus; }
    void setProgressCaption(const QString& caption) { m_progressCaption = caption; }

    MyImageData* document() const { return m_document.get(); }
    KlParamPanel* paramPanel() const { return m_paramPanel; }
    KlSlider* slider(int index) const;
    // Image pixels currently shown by the preview area.
    QRect visibleRect() const;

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
    void previewButtonClicked(int id);
    void setEnableUndoReDo(int status);
    void doViewChanged();
    void handleResizeTimerEvent();
    void doModeChange(int id);
    void doBrightnessChange(int index);
    void doDisplayOriginal(bool pressed);
    // The engine's progress; processes pending events without user input.
    void setProgress(int done, int total);
    // The dialog's own Escape path would hide the window without an outcome.
    void reject() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
private:
    void buildCentrePane(QBoxLayout* row);
    void buildRightPane(QBoxLayout* row);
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
    int m_displayMode = 0;
    int m_brightness = 0;
    QString m_progressCaption;
    bool m_leftHidden = false;
    bool m_rightHidden = false;

    KlFitView* m_view = nullptr;
    KlParamPanel* m_paramPanel = nullptr;
    QButtonGroup* m_viewGroup = nullptr;
    QToolButton* m_viewButtons[2] = {};
    QPushButton* m_resetAll = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
