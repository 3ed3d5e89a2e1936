/*
 * KlImageData holds the host's image in three forms: a QImage over the caller's display bytes, a
 * separate view image that is what gets shown, and the host pixels for reading regions.
 * makeViewImage refreshes part of the view from the display bytes, overlays the preview in view
 * mode 1 and applies levels. The update, mode and history requests call it and then emit
 * updateView. setImage must come first; until then makeViewImage returns false and history
 * requests do nothing.
 */
#include "document/klimagedata.h"

#include <cstring>

#include "document/kldocumentowner.h"
#include "document/klhistory.h"
#include "klimosvel40.h"
#include "klmemtrace.h"

using kl::klqTrace;
using kl::klqTracePointer;

namespace {

// Any type other than PixRGB16 is taken as 3 bytes per pixel.
int bytesPerPixel(int pixelType) { return pixelType == PixRGB16 ? 6 : 3; }

}  // namespace

KlImageData::KlImageData(KlDocumentOwner* owner) : m_owner(owner) {}

KlImageData::~KlImageData() {
    // The pointers are traced while they are still held; the members free them only after this
    // body ends.
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_image_p", m_image_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_viewImage_p", m_viewImage_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_outData_p", m_outData_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_history_p", m_history_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_procImage_p", m_procImage_p.get());
}

void KlImageData::setImage(int width, int height, uchar* displayBits,
                           qsizetype displayBytesPerLine, uchar* hostPixels, qint64 hostRowBytes,
                           int pixelType) {
    // This QImage wraps displayBits without copying, so the buffer must outlive it and the
    // caller's writes show through.
    m_image_p = std::make_unique<QImage>(displayBits, width, height, displayBytesPerLine,
                                         QImage::Format_ARGB32);
    m_viewImage_p = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    m_procImage_p.reset();
    m_hostPixels = hostPixels;
    m_hostRowBytes = hostRowBytes;
    m_pixelType = pixelType;
    m_width = width;
    m_height = height;
    // Fills the whole view with the unprocessed image, without levels, so something is shown
    // before any preview exists.
    makeViewImage(imageRect(), nullptr, false);
    // Each new image starts a fresh history of at most 1000 entries.
    m_history_p = std::make_unique<KlHistory>(1000);
}

bool KlImageData::getInRectData(const QRect& rect, int dec, uchar* dst, qint64 dstStride) const {
    if (!m_hostPixels || !dst || dec <= 0) return false;
    // The rect must lie wholly inside the image, because nothing here clips it.
    if (rect.left() < 0 || rect.top() < 0 || rect.right() < rect.left() ||
        rect.bottom() < rect.top() || rect.right() >= m_width || rect.bottom() >= m_height)
        return false;
    const int bpp = bytesPerPixel(m_pixelType);
    // Example: a 10x7 rect at dec 3 yields 3 samples in each of 2 rows, taken from rect columns 0,
    // 3, 6 and rows 0, 3; the remainders are dropped.
    const int count = rect.width() / dec;
    const int rows = rect.height() / dec;
    for (int i = 0; i < rows; ++i) {
        const uchar* s = m_hostPixels + qint64(rect.top() + i * dec) * m_hostRowBytes +
                         qint64(rect.left()) * bpp;
        uchar* d = dst + qint64(i) * dstStride;
        // Without decimation a row is contiguous, so one copy moves it.
        if (dec == 1) {
            std::memcpy(d, s, size_t(count) * bpp);
            continue;
        }
        for (int j = 0; j < count; ++j)
            std::memcpy(d + qint64(j) * bpp, s + qint64(j) * dec * bpp, bpp);
    }
    return true;
}

bool KlImageData::makeViewImage(const QRect& rect, const QImage* preview, bool withLevels) {
    if (!m_image_p || !m_viewImage_p) return false;
    klqTrace("KQ-KlImageData::makeViewImage()", "");
    // Normalizing first lets a rect with negative size still clip to the image.
    const QRect r = rect.normalized() & imageRect();
    klqTrace("KQ-KlImageData::makeViewImage(), rect", QStringLiteral("%1, %2, %3, %4")
                                                          .arg(r.x())
                                                          .arg(r.y())
                                                          .arg(r.width())
                                                          .arg(r.height()));
    if (!r.isEmpty()) {
        const qsizetype srcBpl = m_image_p->bytesPerLine();
        const qsizetype viewBpl = m_viewImage_p->bytesPerLine();
        const uchar* src = m_image_p->constBits();
        uchar* view = m_viewImage_p->bits();
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(view + y * viewBpl + qsizetype(r.left()) * 4,
                        src + y * srcBpl + qsizetype(r.left()) * 4, size_t(r.width()) * 4);
        // The preview is laid from the rect's top-left corner and clipped to the smaller of the
        // two; the rest of the rect keeps the original pixels.
        if (m_viewMode == 1 && preview && !preview->isNull()) {
            const int w = qMin(r.width(), preview->width());
            const int h = qMin(r.height(), preview->height());
            for (int y = 0; y < h; ++y)
                std::memcpy(view + (r.top() + y) * viewBpl + qsizetype(r.left()) * 4,
                            preview->constScanLine(y), size_t(w) * 4);
        }
        // Levels come last, so they apply to the preview as well as to the original.
        if (withLevels)
            doPostProcess(view + r.top() * viewBpl + qsizetype(r.left()) * 4, viewBpl, r.width(),
                          r.height());
    }
    klqTrace("KQ-KlImageData::makeViewImage()", "");
    // Returns true even when the rect missed the image and nothing was copied.
    return true;
}

int KlImageData::procImData(const piParam&, int, int, int, const uchar*, qint64, uchar*, qint64,
                            int, int, int) {
    return -1;
}

QImage* KlImageData::thumbnailSource(int width, int height, int, int& dec) {
    // The caller owns the returned image; without an image, or with dec at or below zero, it is an
    // empty QImage.
    if (!m_image_p || dec <= 0) return new QImage;
    // Example: a 4000x3000 image at dec 8 gives a 500x375 thumbnail; aspect is kept only as far as
    // integer division keeps it.
    return new QImage(m_image_p->scaled(m_width / dec, m_height / dec, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation));
}

int KlImageData::computeWith(const piParam& params, const uchar* src, uchar* dst, int width,
                             int height, qint64 stride, int dec) {
    // Source and destination share one stride, and processing starts at offset 0, 0.
    return procImData(params, m_pixelType, width, height, src, stride, dst, stride, dec, 0, 0);
}

piParam KlImageData::ownerParams() const {
    // Without an owner, the default block is used.
    return m_owner ? m_owner->currentParams() : klDefaultParams();
}

void KlImageData::setInRectDec(const QRect& rect, int dec) {
    m_roi = rect & imageRect();
    m_dec = dec;
    // In mode 0 no preview is shown, so the new region only marks the preview stale for modeChange
    // to recompute.
    if (m_viewMode == 0) m_previewStale = true;
}

void KlImageData::doParamChanged(piParam* params) { doProc(params); }

void KlImageData::requestUpdate(const QRect& rect) {
    // A null rect means the whole image.
    const QRect r = rect.isNull() ? imageRect() : rect;
    if (!makeViewImage(r, nullptr, previewLevelsOn())) return;
    // In mode 1 the preview region follows the update and is recomputed before the view is
    // announced.
    if (m_viewMode == 1) {
        m_roi = r & imageRect();
        piParam params = ownerParams();
        doProc(&params);
    }
    emit updateView(r);
}

void KlImageData::modeChange(const QRect& rect, int mode) {
    if (mode == m_viewMode) return;
    m_viewMode = mode;
    // The view is first reset to the original, so leaving mode 1 drops the overlay.
    if (!makeViewImage(rect, nullptr, previewLevelsOn())) return;
    if (mode == 1) {
        if (m_previewStale) {
            piParam params = ownerParams();
            doProc(&params);  // emits its own update
            return;
        }
        // A preview that is still current is overlaid again without reprocessing.
        makeViewImage(rect, m_procImage_p.get(), previewLevelsOn());
    }
    emit updateView(rect);
}

void KlImageData::doPreviewModeChanged(const QRect& rect, int, int) {
    if (makeViewImage(rect, m_procImage_p.get(), true)) emit updateView(rect);
}

void KlImageData::setNeedsUpd() { m_previewStale = false; }

void KlImageData::historyRequest(int command) {
    if (!m_history_p) return;
    // Commands: 1 records, 4 amends, 2 undoes and 3 redoes. The status is emitted after every
    // command, even an unknown one or a step that failed.
    if (command == 1) {
        m_history_p->push(ownerParams());
    } else if (command == 4) {
        m_history_p->amend(ownerParams());
    } else if ((command == 2 && m_history_p->undo()) || (command == 3 && m_history_p->redo())) {
        // After a step, the restored block is processed and sent back to the owner so its controls
        // match.
        piParam state = *m_history_p->current();
        doProc(&state);
        if (m_owner) m_owner->setParams(state);
    }
    emit historyStatusChange(m_history_p->status());
}
