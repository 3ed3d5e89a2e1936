// The image document: it owns the state of an edit and tells whoever shows
// it through signals. It holds the host pixels, their display copy, the
// view image the preview area paints and the last preview; the ten
// parameters, their undo history and the snapshots; the JPEG estimate and
// the automatic values; the method, through the filter core; and the
// engine binding it was made with. Previews of the region are computed on
// a thread of their own, the newest request replacing any older one.
//
// Coordinates are image pixels throughout; rectangles are inclusive, and
// QRect() (0, 0, -1, -1) is the empty region. The document includes no
// widget.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

#include "document/klhistory.h"
#include "document/klimproc.h"
#include "document/klmethod.h"
#include "document/klparams.h"
#include "document/klsnapshots.h"

class KlPreviewRunner;
struct KlPreviewOutput;

class MyImageData : public QObject, public KlProgressSink {
    Q_OBJECT

public:
    // What the automatic values can offer: nothing yet (no estimate made),
    // nothing ever (the engine has no estimate, or the pixels could not be
    // estimated), or a choice for the method.
    enum class AutoState { NotReady, NoEstimate, Failed, Ready };

    // engine outlives the document.
    explicit MyImageData(KlImProc& engine, QObject* parent = nullptr);
    ~MyImageData() override;

    // ---- the image

    // Wraps the display bits (owned by the caller, who keeps them alive)
    // and describes the host image; builds the view image and the history.
    void setImage(int width, int height, uchar* displayBits, qsizetype displayBytesPerLine,
                  uchar* hostPixels, qint64 hostRowBytes, int pixelType);
    // The colour-managed source image (interactive runs).
    void setup();

    // Host pixels of rect at every dec-th column and row into dst.
    bool getInRectData(const QRect& rect, int dec, uchar* dst, qint64 dstStride) const;
    // Refreshes the view image inside rect from the source, the preview
    // (placed at rect's top-left; only while the preview is shown) and the
    // levels; while both are shown, the original's view image too. False
    // without a source image.
    bool makeViewImage(const QRect& rect, const QImage* preview, bool withLevels);

    // The preview of the current region with the current parameters.
    void doProc();
    // Runs the engine from src into dst (same size and type); 1 when done.
    // With progress, the engine's progress is told as workProgress.
    int procImData(const piParam& params, int pixelType, int width, int height, const uchar* src,
                   qint64 srcStride, uchar* dst, qint64 dstStride, int dec, bool withProgress);
    // The whole image with the current parameters into the host rows: the
    // engine's result, -1 when it could not even start.
    int processWholeImage();
    // A new width x height image for a preset thumbnail; the caller owns it.
    QImage* thumbnailSource(int width, int height, int maxDec, int& dec);
    int computeWith(const piParam& params, const uchar* src, uchar* dst, int width, int height,
                    qint64 stride, int dec);

    // Blocks until the newest preview is computed and shown (or failed).
    void waitForPreview();
    // Ends any preview computation, waiting for the engine to return; its
    // result is never shown. Before the whole image is processed or the
    // run ends.
    void stopPreview();
    // Engine runs the previews have started so far (for benchmarks).
    int previewRunsStarted() const;

    // Previews keep the restoration of the last one, so that a change of a
    // later parameter (noise, colour, sharpening, saturation, grain) only
    // recomputes the stages after it: at most one restoration, within
    // `bytes` (0 keeps none). Defaults to kRestorationBudget.
    static constexpr qint64 kRestorationBudget = qint64(1) << 30;
    void setRestorationBudget(qint64 bytes);
    // What is kept (empty without a budget or an engine that keeps none).
    const kl::KlRestorationCache* restorations() const { return m_filter.restorations(); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    int pixelType() const { return m_pixelType; }
    uchar* hostPixels() const { return m_hostPixels; }
    qint64 hostRowBytes() const { return m_hostRowBytes; }
    QRect imageRect() const { return QRect(0, 0, m_width, m_height); }
    const QImage* image() const { return m_image_p.get(); }
    const QImage* viewImage() const { return m_viewImage_p.get(); }
    const QImage* procImage() const { return m_procImage_p.get(); }
    // What the view shows: the source, the preview, or both side by side
    // (the view image then holds the preview and the original's view image
    // the source, each with the levels of the same region).
    enum ViewMode { ViewOriginal = 0, ViewPreview = 1, ViewBoth = 2 };
    int viewMode() const { return m_viewMode; }
    bool previewShown() const { return m_viewMode != ViewOriginal; }
    // The source as the view shows it beside the preview; null until both
    // were first shown, then it lives as long as the document.
    const QImage* originalViewImage() const { return m_origViewImage_p.get(); }
    const QRect& roi() const { return m_roi; }
    int dec() const { return m_dec; }
    // A preview is being computed (or waits to be).
    bool isBusy() const { return m_busy; }
    bool previewStale() const { return m_previewStale; }
    // The cached preview no longer fits the view (its panes changed size):
    // the preview shown next is computed anew.
    void forgetPreview() { m_previewStale = true; }
    // Preview levels: display mode 0..2 and the auto brightness 0..2.
    int displayMode() const { return m_displayMode; }
    int brightness() const { return m_brightness; }
    void setPreviewLevels(int mode, int brightness);

    // ---- the parameters and their history

    const piParam& params() const { return m_params; }
    // A block from outside (the exchange, a tool): each value that is no
    // number in range becomes its default. No preview, no history entry.
    void setParams(const piParam& block);
    // The block the edit starts from, set as above and recorded as the
    // first history entry.
    void setInitialParams(const piParam& block);
    // One parameter stepped by the user: a preview and a history entry;
    // steps of one parameter in quick succession (a held key) make one
    // entry, amended once they stop.
    void changeParam(int index, double value);
    // A whole block chosen by the user (a preset, a snapshot): set as from
    // outside, a preview and a history entry named `name`.
    void applyParams(const piParam& block, const QString& name = QString());
    // The defaults, as a choice of the user.
    void resetAll();
    // The automatic values for the method, as a choice of the user; false
    // (nothing changes) when they offer nothing.
    bool applyAuto();
    // Steps back or forward; a burst of steps still open is recorded first.
    void undo();
    void redo();
    const KlHistory* history() const { return m_history_p.get(); }
    // Bit 0: undo possible; bit 1: redo possible.
    int historyStatus() const;

    // ---- snapshots

    const KlSnapshots& snapshots() const { return m_snapshots; }
    void captureSnapshot();
    // Recalls as a choice of the user; nothing when the step leads nowhere.
    void recallPreviousSnapshot();
    void recallNextSnapshot();

    // ---- the method and the automatic values

    KlMethod method() const { return m_filter.method; }
    // A new preview with the method, and the automatic values for it.
    void setMethod(KlMethod method);
    // The coefficients of the JPEG file being edited, or null; they stay
    // the caller's until set to null again.
    void setFileCoefficients(const KlJpegCoefficients* coefficients);
    // Image-file mode: the JPEG file's tables (natural order) and its luma's
    // sampling factors, which the automatic values and the high-fidelity
    // method start from instead of the pixels alone. Before prepareAuto; the
    // tables are copied.
    void setJpegFileInfo(const quint16* lumaTable, const quint16* chromaTable, int samplingX, int samplingY);
    // The start values are no more than the defaults (nothing kept or
    // recorded for the image): once prepareAuto finds that the automatic
    // values improve the image, they replace the start values as the only
    // history entry, named "Auto". Before prepareAuto.
    void setAutoStart(bool on) { m_autoStart = on; }
    // Estimates the JPEG quality of the whole image, once.
    void prepareAuto();
    AutoState autoState() const { return m_autoState; }
    // The choice for the method (Ready only) and its line for the user.
    kl::KlAutoChoice autoChoice() const;
    std::string autoDescription() const;

    // The engine's progress on the document's thread (its progress callback).
    void engineProgress(int done, int total) override;

signals:
    void updateView(const QRect& rect);
    // A preview of the region (image pixels) is being computed; an empty
    // rectangle when it is done (or failed).
    void processing(const QRect& rect);
    // The parameters changed (an edit, a history step, a block from outside).
    void paramsChanged(const piParam& params);
    void historyStatusChange(int status);
    void snapshotsChanged();
    // The automatic values' state or choice changed (an estimate, a method).
    void autoChanged();
    // Preview progress, reported between events: to be shown, nothing more.
    void previewProgress(int done, int total);
    // Whole-image work on the document's thread: whoever shows it may
    // process pending events (never user input) so that it shows.
    void workProgress(const QString& caption, int done, int total);

public slots:
    void modeChange(const QRect& rect, int mode);
    void requestUpdate(const QRect& rect);
    void setInRectDec(const QRect& rect, int dec);
    void doPreviewModeChanged(const QRect& rect, int mode, int brightness);
    void setNeedsUpd();

private slots:
    void previewProgressed(quint64 id, int done, int total);
    void previewFinished(quint64 id, int result);
    // The history entry of a burst of steps that ended.
    void finishStepBurst();

private:
    bool previewLevelsOn() const;
    void doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height);
    void previewRegion(int width, int height);
    void showPreview(const QRect& region, const uchar* pixels, qint64 stride, int outWidth,
                     int outHeight);
    // m_params from a block as from outside; ends a burst of steps.
    void takeParams(const piParam& block);
    // A preview of the current parameters and a history entry.
    void edited(const QString& name);
    void recordHistory(const QString& name);
    void recallSnapshot(const piParam& block);
    void startFromAuto();
    // Undo or redo: the state stepped to, previewed.
    void stepHistory(bool (KlHistory::*step)());

    KlImProc& m_engine;
    kl::KlFilter m_filter;

    std::unique_ptr<QImage> m_image_p;
    uchar* m_hostPixels = nullptr;
    qint64 m_hostRowBytes = 0;
    int m_pixelType = 0;
    int m_width = 0;
    int m_height = 0;
    int m_viewMode = 1;
    std::unique_ptr<QImage> m_viewImage_p;
    std::unique_ptr<QImage> m_procImage_p;
    std::unique_ptr<QImage> m_origViewImage_p;
    QRect m_shownRegion;  // where the view image holds the last preview
    bool m_previewStale = true;
    bool m_busy = false;
    QRect m_roi;
    int m_dec = 1;
    int m_displayMode = 0;
    int m_brightness = 0;

    piParam m_params = klDefaultParams();
    std::unique_ptr<KlHistory> m_history_p;
    KlSnapshots m_snapshots;
    // Merging a burst of steps (see changeParam).
    static constexpr int kStepMergeMs = 150;
    QTimer m_stepMergeTimer;
    QElapsedTimer m_sinceStep;
    int m_lastStepped = -1;

    AutoState m_autoState = AutoState::NotReady;
    bool m_autoStart = false;
    kl::KlAutoInput m_autoInput;

    std::shared_ptr<KlPreviewOutput> m_pending;
    quint64 m_pendingId = 0;
    std::atomic<int> m_runsStarted{0};
    // Last: it stops and joins before what its work uses goes.
    std::unique_ptr<KlPreviewRunner> m_runner;
};
