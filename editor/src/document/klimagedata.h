// The image document: the host pixels, their display copy, the view image
// that the preview area paints, the last preview and the region and
// decimation the next preview covers, and the undo history.
//
// Coordinates are image pixels throughout; rectangles are inclusive, and
// QRect() (0, 0, -1, -1) is the empty region. KlImageData has no engine:
// its engine operations do nothing or fail; MyImageData adds them. The
// document talks to whoever shows it only through KlDocumentOwner.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>

#include <memory>

#include "document/klparams.h"

class KlDocumentOwner;
class KlHistory;

class KlImageData : public QObject {
    Q_OBJECT

public:
    // owner may be null (no progress, no levels choices, no history).
    explicit KlImageData(KlDocumentOwner* owner);
    ~KlImageData() override;

    // Wraps the display bits (owned by the caller, who keeps them alive)
    // and describes the host image; builds the view image and the history.
    void setImage(int width, int height, uchar* displayBits, qsizetype displayBytesPerLine,
                  uchar* hostPixels, qint64 hostRowBytes, int pixelType);
    // The colour-managed source image (interactive runs).
    virtual void setup() {}

    // Host pixels of rect at every dec-th column and row into dst.
    bool getInRectData(const QRect& rect, int dec, uchar* dst, qint64 dstStride) const;
    // Refreshes the view image inside rect from the source, the preview
    // (placed at rect's top-left; only while the preview is shown) and the
    // levels. False without a source image.
    bool makeViewImage(const QRect& rect, const QImage* preview, bool withLevels);

    virtual bool canProcess() const { return true; }
    virtual void doProc(piParam* params) {}
    // Runs the engine from src into dst (same size and type); 1 when done.
    virtual int procImData(const piParam& params, int pixelType, int width, int height,
                           const uchar* src, qint64 srcStride, uchar* dst, qint64 dstStride,
                           int dec, int withProgress, int reserved);
    // A new width x height image for a preset thumbnail; the caller owns it.
    virtual QImage* thumbnailSource(int width, int height, int maxDec, int& dec);
    int computeWith(const piParam& params, const uchar* src, uchar* dst, int width, int height,
                    qint64 stride, int dec);
    virtual bool previewLevelsOn() const { return false; }
    virtual void doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    int pixelType() const { return m_pixelType; }
    uchar* hostPixels() const { return m_hostPixels; }
    qint64 hostRowBytes() const { return m_hostRowBytes; }
    QRect imageRect() const { return QRect(0, 0, m_width, m_height); }
    const QImage* image() const { return m_image_p.get(); }
    const QImage* viewImage() const { return m_viewImage_p.get(); }
    const QImage* procImage() const { return m_procImage_p.get(); }
    int viewMode() const { return m_viewMode; }
    const QRect& roi() const { return m_roi; }
    int dec() const { return m_dec; }
    // A preview is being computed (or waits to be).
    bool isBusy() const { return m_busy; }
    bool previewStale() const { return m_previewStale; }
    const KlHistory* history() const { return m_history_p.get(); }

signals:
    void updateView(const QRect& rect);
    // A preview of the region (image pixels) is being computed; an empty
    // rectangle when it is done (or failed).
    void processing(const QRect& rect);
    void historyStatusChange(int status);

public slots:
    void modeChange(const QRect& rect, int mode);
    void historyRequest(int command);
    void requestUpdate(const QRect& rect);
    void doParamChanged(piParam* params);
    void setInRectDec(const QRect& rect, int dec);
    void doPreviewModeChanged(const QRect& rect, int mode, int brightness);
    void setNeedsUpd();

protected:
    // The owner's current block, or the defaults without an owner.
    piParam ownerParams() const;

    std::unique_ptr<QImage> m_image_p;
    uchar* m_hostPixels = nullptr;
    qint64 m_hostRowBytes = 0;
    int m_pixelType = 0;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uchar[]> m_outData_p;
    qint64 m_outStride = 0;
    int m_viewMode = 1;
    std::unique_ptr<QImage> m_viewImage_p;
    std::unique_ptr<QImage> m_procImage_p;
    bool m_previewStale = true;
    bool m_busy = false;
    QRect m_roi;
    int m_dec = 1;
    KlDocumentOwner* m_owner;
    std::unique_ptr<KlHistory> m_history_p;
};
