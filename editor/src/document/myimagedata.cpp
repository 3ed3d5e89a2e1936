// The document's image side: the view image, the previews of the region
// and the runs of the engine over the whole image or a thumbnail.
#include "document/myimagedata.h"

#include <QCoreApplication>

#include <cstring>
#include <memory>
#include <new>

#include "document/klfatalerror.h"
#include "document/klhostpixels.h"
#include "document/klimproc.h"
#include "document/klpreviewrunner.h"
#include "klmemtrace.h"
#include "klrestorationcache.h"

using kl::klqTrace;
using kl::klqTracePointer;

namespace {

// PixRGB16 takes 6 bytes per pixel; every other pixel type is taken as 3.
int bytesPerPixel(int pixelType) { return pixelType == PixRGB16 ? 6 : 3; }

// Levels level for the auto brightness choice.
int levelFor(int brightness) { return brightness == 1 ? 120 : brightness == 2 ? 180 : 0; }

// The engine's progress inside a preview run: stops it when newer work waits.
std::int32_t previewRunProgress(std::int32_t done, std::int32_t total, void* user) noexcept {
    // user is the run's Control, which the submitted work sets as job.user. Returning 0 asks the
    // engine to stop, and progress is passed on only while the run is still wanted.
    auto* control = static_cast<KlPreviewRunner::Control*>(user);
    if (control->stopRequested()) return 0;
    control->progress(done, total);
    return 1;
}

QString processingCaption() { return QCoreApplication::translate("QObject", "processing..."); }

// The pixels of from inside r (within both images, same size) into into.
void copyRows(const QImage& from, QImage& into, const QRect& r) {
    // Both images are ARGB32, 4 bytes per pixel. No clipping is done here, so r must already lie
    // inside both images.
    const qsizetype fromBpl = from.bytesPerLine();
    const qsizetype intoBpl = into.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(into.bits() + y * intoBpl + qsizetype(r.left()) * 4,
                    from.constBits() + y * fromBpl + qsizetype(r.left()) * 4, size_t(r.width()) * 4);
}

}  // namespace

// One preview's region and the engine's output for it.
struct KlPreviewOutput {
    QRect region;
    qint64 stride = 0;
    // Both m_pending and the submitted work hold this through a shared_ptr, so the buffer lives
    // until whichever lets go last.
    std::unique_ptr<uchar[]> pixels;
};

// Runner signals are emitted on the runner's thread, so these automatic connections deliver them
// queued on this object's thread.
MyImageData::MyImageData(KlImProc& engine, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_filter(engine.entries()),
      m_runner(std::make_unique<KlPreviewRunner>()) {
    m_filter.method = klInitialMethod();
    m_filter.keepRestorations(kRestorationBudget);
    connect(m_runner.get(), &KlPreviewRunner::progressed, this, &MyImageData::previewProgressed);
    connect(m_runner.get(), &KlPreviewRunner::finished, this, &MyImageData::previewFinished);
    // Single shot, so each start leads to at most one finishStepBurst call.
    m_stepMergeTimer.setSingleShot(true);
    connect(&m_stepMergeTimer, &QTimer::timeout, this, &MyImageData::finishStepBurst);
}

MyImageData::~MyImageData() {
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_image_p", m_image_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_viewImage_p", m_viewImage_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_history_p", m_history_p.get());
    klqTracePointer("KQ-KlImageData::deallcateImage(), m_procImage_p", m_procImage_p.get());
}

// A region job reads m_hostPixels, so it is stopped before the pointers change. The view image is
// rebuilt from the new display image before the history is created.
void MyImageData::setImage(int width, int height, uchar* displayBits, qsizetype displayBytesPerLine,
                           uchar* hostPixels, qint64 hostRowBytes, int pixelType) {
    // The restoration kept is another image's.
    stopPreview();
    m_filter.dropRestoration();
    // This QImage constructor uses displayBits without copying, so writes through m_image_p, such
    // as setup()'s, land in the caller's buffer.
    m_image_p = std::make_unique<QImage>(displayBits, width, height, displayBytesPerLine,
                                         QImage::Format_ARGB32);
    m_viewImage_p = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    m_procImage_p.reset();
    m_hostPixels = hostPixels;
    m_hostRowBytes = hostRowBytes;
    m_pixelType = pixelType;
    m_width = width;
    m_height = height;
    // Fills the whole view image from the source, with no preview and no levels.
    makeViewImage(imageRect(), nullptr, false);
    m_history_p = std::make_unique<KlHistory>(1000);
}

// Must follow setImage, because m_image_p is dereferenced. The host pixels pass through both
// profiles straight into the caller's display buffer, at scale 1, since both sides have the same
// size.
void MyImageData::setup() {
    klqTrace("KQ-KlImageData::setup(), PS2QImage()", "");
    const IccProfiles icc = m_engine.profiles();
    const PSImage src{m_pixelType, m_hostPixels, std::int32_t(m_hostRowBytes), m_width, m_height, 1};
    m_engine.toDisplay(&icc, &src, m_image_p->bits(), std::int32_t(m_image_p->bytesPerLine()), m_width,
                       m_height, 1.0f);
    klqTrace("KQ-KlImageData::setup(), PS2QImage()", "");
}

// Returns false for a missing buffer, a dec of zero or less, or a rect not wholly inside the
// image. Samples are taken from the top-left: a 10x7 rect at dec 3 gives 3x2 samples, from columns
// 0, 3 and 6 and rows 0 and 3. Each destination row starts dstStride bytes after the previous one.
bool MyImageData::getInRectData(const QRect& rect, int dec, uchar* dst, qint64 dstStride) const {
    if (!m_hostPixels || !dst || dec <= 0) return false;
    if (rect.left() < 0 || rect.top() < 0 || rect.right() < rect.left() ||
        rect.bottom() < rect.top() || rect.right() >= m_width || rect.bottom() >= m_height)
        return false;
    const int bpp = bytesPerPixel(m_pixelType);
    const int count = rect.width() / dec;
    const int rows = rect.height() / dec;
    for (int i = 0; i < rows; ++i) {
        const uchar* s = m_hostPixels + qint64(rect.top() + i * dec) * m_hostRowBytes +
                         qint64(rect.left()) * bpp;
        uchar* d = dst + qint64(i) * dstStride;
        // At dec 1 the samples are contiguous in the source, so one copy serves the whole row.
        if (dec == 1) {
            std::memcpy(d, s, size_t(count) * bpp);
            continue;
        }
        for (int j = 0; j < count; ++j)
            std::memcpy(d + qint64(j) * bpp, s + qint64(j) * dec * bpp, bpp);
    }
    return true;
}

// The order of steps matters: the source is copied, the preview is pasted over it, and levels run
// last, so levels adjust what is actually shown. The rect is clipped to the image; an empty clip
// still returns true. The result is false only before setImage.
bool MyImageData::makeViewImage(const QRect& rect, const QImage* preview, bool withLevels) {
    if (!m_image_p || !m_viewImage_p) return false;
    klqTrace("KQ-KlImageData::makeViewImage()", "");
    const QRect r = rect.normalized() & imageRect();
    klqTrace("KQ-KlImageData::makeViewImage(), rect",
             QStringLiteral("%1, %2, %3, %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    if (!r.isEmpty()) {
        const qsizetype viewBpl = m_viewImage_p->bytesPerLine();
        uchar* view = m_viewImage_p->bits();
        copyRows(*m_image_p, *m_viewImage_p, r);
        // Beside the preview, the original as the source view shows it.
        if (m_viewMode == ViewBoth && m_origViewImage_p) {
            QImage& original = *m_origViewImage_p;
            const qsizetype bpl = original.bytesPerLine();
            copyRows(*m_image_p, original, r);
            // The side-by-side original gets levels only when they are requested, just as the view
            // does.
            if (withLevels)
                doPostProcess(original.bits() + r.top() * bpl + qsizetype(r.left()) * 4, bpl, r.width(),
                              r.height());
        }
        // The preview's top-left goes to r's top-left and is cropped to the smaller size: a
        // 100-wide preview in a 60-wide r shows its first 60 columns.
        if (previewShown() && preview && !preview->isNull()) {
            const int w = qMin(r.width(), preview->width());
            const int h = qMin(r.height(), preview->height());
            for (int y = 0; y < h; ++y)
                std::memcpy(view + (r.top() + y) * viewBpl + qsizetype(r.left()) * 4,
                            preview->constScanLine(y), size_t(w) * 4);
        }
        if (withLevels)
            doPostProcess(view + r.top() * viewBpl + qsizetype(r.left()) * 4, viewBpl, r.width(),
                          r.height());
    }
    klqTrace("KQ-KlImageData::makeViewImage()", "");
    return true;
}

void MyImageData::setInRectDec(const QRect& rect, int dec) {
    // The region is clipped to the image. dec is stored as given; only doProc's direct path checks
    // it.
    m_roi = rect & imageRect();
    m_dec = dec;
    // Only the preview view follows each change with a preview; the others
    // compute one when the region settles.
    if (m_viewMode != ViewPreview) m_previewStale = true;
}

// A null rect means the whole image. updateView goes out now with the source view; when a preview
// is shown, the region becomes the refreshed area and showPreview emits again once the preview
// arrives.
void MyImageData::requestUpdate(const QRect& rect) {
    const QRect r = rect.isNull() ? imageRect() : rect;
    if (!makeViewImage(r, nullptr, previewLevelsOn())) return;
    if (previewShown()) {
        m_roi = r & imageRect();
        doProc();
    }
    emit updateView(r);
}

// The copy of the original for ViewBoth is made once, on the first switch to that mode, from the
// display image as it is at that moment.
void MyImageData::modeChange(const QRect& rect, int mode) {
    if (mode == m_viewMode) return;
    m_viewMode = mode;
    if (mode == ViewBoth && !m_origViewImage_p && m_image_p)
        m_origViewImage_p = std::make_unique<QImage>(m_image_p->copy());
    if (!makeViewImage(rect, nullptr, previewLevelsOn())) return;
    if (previewShown()) {
        // A stale preview is computed again; a current one is pasted back from m_procImage_p
        // without running the engine.
        if (m_previewStale) {
            doProc();  // emits its own update
            return;
        }
        makeViewImage(rect, m_procImage_p.get(), previewLevelsOn());
    }
    emit updateView(rect);
}

void MyImageData::setPreviewLevels(int mode, int brightness) {
    m_displayMode = mode;
    m_brightness = brightness;
}

void MyImageData::doPreviewModeChanged(const QRect& rect, int mode, int brightness) {
    setPreviewLevels(mode, brightness);
    // withLevels is always true here, so the engine's levels run over the rect with the new mode
    // and level.
    if (makeViewImage(rect, m_procImage_p.get(), true)) emit updateView(rect);
}

// Marks the preview as current, so modeChange pastes m_procImage_p back instead of computing a new
// preview.
void MyImageData::setNeedsUpd() { m_previewStale = false; }

// With the region entry, previewRegion runs the engine on the runner's thread and this returns at
// once. Without it, the region is sampled, processed and shown before this returns. m_busy turns
// away a nested call, and Done clears it on every exit, throws included.
void MyImageData::doProc() {
    klqTrace("KQ-MyImageData::doProc()", "");
    const int w = qMin(m_width, m_roi.width());
    const int h = qMin(m_height, m_roi.height());
    // No region yet (no view has reported one): nothing to compute.
    if (w <= 0 || h <= 0) return;
    if (m_engine.entries().enhanceRegion) {
        previewRegion(w, h);
        return;
    }
    if (m_busy) {
        klqTrace("KQ-MyImageData::doProc(), end", "");
        return;
    }

    m_busy = true;
    struct Done {
        bool& busy;
        ~Done() { busy = false; }
    } done{m_busy};

    if (m_dec <= 0) {
        klqTrace("KA:DoProc() - getInRectData", "");
        reportFatalError(1005, QStringLiteral("GetInRectData failure"),
                         QStringLiteral("Plug-in fails to get image data."));
        throw "getInRectData failure";
    }
    // The sizes follow getInRectData's sampling. A 1000x600 region at dec 4 gives 250x150 samples;
    // 250 pixels at 3 bytes is 750 bytes, 750/16+1 = 47, so the stride is 752.
    const int sw = w / m_dec;
    const int sh = h / m_dec;
    const qint64 stride = klEngineStride(sw, bytesPerPixel(m_pixelType));
    // Both buffers live for this computation only.
    std::unique_ptr<uchar[]> output(new uchar[size_t((sh + 1) * stride)]);
    std::unique_ptr<uchar[]> input(new uchar[size_t(qMax(sh, 1) * stride)]);
    if (sw <= 0 || sh <= 0 || !getInRectData(m_roi, m_dec, input.get(), stride)) {
        klqTrace("KA:DoProc() - getInRectData", "");
        reportFatalError(1005, QStringLiteral("GetInRectData failure"),
                         QStringLiteral("Plug-in fails to get image data."));
        throw "getInRectData failure";
    }
    // Input and output share one stride. Any result but 1 is reported as 1000+rc, then thrown.
    const int rc = procImData(m_params, m_pixelType, sw, sh, input.get(), stride, output.get(), stride,
                              m_dec, true);
    input.reset();
    if (rc != 1) {
        reportFatalError(1000 + rc, QStringLiteral("Proc Engine Error"), QString());
        throw "Proc Engine Error";
    }
    // The preview is shown at the full w x h, and showPreview scales the sw x sh output up to it.
    showPreview(QRect(m_roi.topLeft(), QSize(w, h)), output.get(), stride, sw, sh);
    klqTrace("KQ-MyImageData::doProc()", "");
}

// The engine's output (outWidth x outHeight host pixels) as the preview of
// region, shown at the region's size.
void MyImageData::showPreview(const QRect& region, const uchar* pixels, qint64 stride, int outWidth,
                              int outHeight) {
    // The scale is the smaller of the two ratios: an output of 250x150 shown at 1000x600 gives 4.
    // On the region path the sizes match, so the scale is 1.
    const int width = region.width(), height = region.height();
    m_procImage_p = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    klqTrace("KQ-MyImageData::doProc(), PSImage2QImage()", "");
    const IccProfiles icc = m_engine.profiles();
    const PSImage out{m_pixelType, const_cast<uchar*>(pixels), std::int32_t(stride), outWidth, outHeight, 1};
    const float scale = qMin(float(width) / float(outWidth), float(height) / float(outHeight));
    m_engine.toDisplay(&icc, &out, m_procImage_p->bits(), std::int32_t(m_procImage_p->bytesPerLine()), width,
                       height, scale);
    klqTrace("KQ-MyImageData::doProc(), PSImage2QImage()", "");

    // The last preview's pixels go where the new one does not cover: panning
    // beside the original later uncovers the source, never an old preview.
    if (m_shownRegion.isValid() && !region.contains(m_shownRegion))
        copyRows(*m_image_p, *m_viewImage_p, m_shownRegion & imageRect());
    m_shownRegion = region;
    makeViewImage(region, m_procImage_p.get(), previewLevelsOn());
    // The preview counts as current only once the view holds it; previewProgress(100, 100) then
    // marks the end of the run.
    m_previewStale = false;
    emit previewProgress(100, 100);
    emit updateView(region);
}

// The visible region computed on the whole image's tile grid at full
// resolution, so the preview shows exactly what OK writes there; zoomed out,
// the view scales that result. The engine runs on the runner's thread; the
// region stays marked until the newest request's result is shown.
void MyImageData::previewRegion(int w, int h) {
    // The origin is clamped into the image and the size is cut at the right and bottom edges. A
    // region at x = 900 with width 300 on a 1000-wide image keeps a width of 100.
    const int x = qBound(0, m_roi.x(), m_width - 1), y = qBound(0, m_roi.y(), m_height - 1);
    w = qMin(w, m_width - x);
    h = qMin(h, m_height - y);
    auto out = std::make_shared<KlPreviewOutput>();
    out->region = QRect(x, y, w, h);
    out->stride = klEngineStride(w, bytesPerPixel(m_pixelType));
    out->pixels.reset(new uchar[size_t((qint64(h) + 1) * out->stride)]);
    // The run's control becomes the progress callback's user on the runner's thread.
    ImageJob job = KlImProc::job(m_pixelType, m_hostPixels, m_hostRowBytes, nullptr, 0, m_width, m_height,
                                 &previewRunProgress, nullptr);
    // The method's call is prepared here: an estimate it needs is made on this thread.
    const kl::KlFilter::RegionCall call = m_filter.prepareRegion(job, m_params);
    klqTrace("KQ-MyImageData::previewRegion()", "");
    // Only the result numbered m_pendingId is ever shown. Each new request replaces that number,
    // so results of earlier requests are dropped when they arrive.
    m_pending = out;
    m_busy = true;
    std::atomic<int>* runs = &m_runsStarted;  // the runner, destroyed first, never outlives it
    // The lambda copies job and call and shares out. job.user is set on the runner's thread to
    // that run's Control. The job reads m_hostPixels directly, which is why setImage and
    // processWholeImage stop the preview first.
    m_pendingId = m_runner->submit([job, call, out, runs](KlPreviewRunner::Control& control) mutable {
        ++*runs;
        job.user = &control;
        const QRect& r = out->region;
        return call(job, kl::KlRegion{r.x(), r.y(), r.width(), r.height(), out->pixels.get(),
                                      std::int32_t(out->stride)});
    });
    // The region stays marked until previewFinished or stopPreview emits an empty rect.
    emit processing(out->region);
}

// Progress from replaced requests is dropped.
void MyImageData::previewProgressed(quint64 id, int done, int total) {
    if (id == m_pendingId) emit previewProgress(done, total);
}

// Results of replaced requests, and results that arrive after stopPreview has cleared m_pending,
// are ignored. The Done guard emits the empty rect even when a failed result throws.
void MyImageData::previewFinished(quint64 id, int result) {
    // An older request's result: a newer one is on its way.
    if (id != m_pendingId || !m_pending) return;
    const std::shared_ptr<KlPreviewOutput> out = std::move(m_pending);
    m_pendingId = 0;
    m_busy = false;
    // The mark goes on every way out.
    struct Done {
        MyImageData* doc;
        ~Done() { emit doc->processing(QRect()); }
    } done{this};
    if (result != KL_ENH_DONE) {
        reportFatalError(1000 + result, QStringLiteral("Proc Engine Error"), QString());
        throw "Proc Engine Error";
    }
    showPreview(out->region, out->pixels.get(), out->stride, out->region.width(), out->region.height());
    klqTrace("KQ-MyImageData::previewRegion()", "");
}

// Once the runner is idle, its queued signals may still wait in this thread's event queue. Sending
// the posted meta-call events delivers them now, so the last result is shown before this returns.
void MyImageData::waitForPreview() {
    m_runner->waitIdle();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Unlike waitForPreview, this discards the result. Clearing m_pending makes previewFinished ignore
// any queued signal, and the mark is lifted only when a request was pending.
void MyImageData::stopPreview() {
    m_runner->stop();
    m_runner->waitIdle();
    if (!m_pending) return;
    m_pending.reset();
    m_pendingId = 0;
    m_busy = false;
    emit processing(QRect());
}

// Counts runs whose work began on the runner's thread, including runs that stopped.
int MyImageData::previewRunsStarted() const { return m_runsStarted.load(); }

void MyImageData::setRestorationBudget(qint64 bytes) {
    // A preview may be using the cache that goes.
    stopPreview();
    m_filter.keepRestorations(bytes);
}

// Runs the filter on the calling thread, with this object as the progress sink when withProgress
// is set. A sink failure parked during the run is raised here after the engine returns, and rc is
// not returned in that case.
int MyImageData::procImData(const piParam& params, int pixelType, int width, int height, const uchar* src,
                            qint64 srcStride, uchar* dst, qint64 dstStride, int dec, bool withProgress) {
    klqTrace("KQ-MyImageData::procImData()", "");
    const ImageJob job = KlImProc::job(pixelType, src, srcStride, dst, dstStride, width, height,
                                       withProgress ? &KlImProc::progress : nullptr, this, dec);
    const int rc = m_filter.run(job, params);
    KlImProc::rethrowCallbackFailure();
    klqTrace("KQ-MyImageData::procImData() - end, rc", rc);
    return rc;
}

void MyImageData::engineProgress(int done, int total) { emit workProgress(processingCaption(), done, total); }

int MyImageData::processWholeImage() {
    // The whole image's run needs the engine and the host rows to itself,
    // and the memory of the kept restoration; it changes the host pixels.
    stopPreview();
    m_filter.dropRestoration();
    // The engine writes into m_hostPixels, so it reads from a full copy of the host rows. The
    // allocation does not throw: a lack of memory returns -1.
    std::unique_ptr<uchar[]> copy(new (std::nothrow) uchar[size_t((qint64(m_height) + 1) * m_hostRowBytes)]);
    if (!copy) {
        klqTrace("KQ-MainWindow::okClicked(), no memory for the copy", "");
        return -1;
    }
    if (!getInRectData(imageRect(), 1, copy.get(), m_hostRowBytes)) return -1;
    return procImData(m_params, m_pixelType, m_width, m_height, copy.get(), m_hostRowBytes, m_hostPixels,
                      m_hostRowBytes, 1, true);
}

int MyImageData::computeWith(const piParam& params, const uchar* src, uchar* dst, int width, int height,
                             qint64 stride, int dec) {
    return procImData(params, m_pixelType, width, height, src, stride, dst, stride, dec, false);
}

// Takes a centred block of width*b by height*b image pixels, where b is the smaller of dec and
// maxDec, clips it to the image and samples it every b pixels. Example: a 4000x3000 image, a
// 200x150 thumbnail and b of 8 give a 1600x1200 block at (1200, 900), which yields 200x150
// samples. dec is only read.
QImage* MyImageData::thumbnailSource(int width, int height, int maxDec, int& dec) {
    const int b = qMin(dec, maxDec);
    if (b <= 0 || width <= 0 || height <= 0) {
        klqTrace("KA:DoProc() - getInRectData", "");
        throw "getInRectData failure";
    }
    const int x0 = qMax(0, (m_width - width * b) / 2);
    const int y0 = qMax(0, (m_height - height * b) / 2);
    const QRect region(QPoint(x0, y0), QPoint(x0 + qMin(m_width, width * b) - 1,
                                              y0 + qMin(m_height, height * b) - 1));
    const int cw = region.width() / b;
    const int ch = region.height() / b;
    const qint64 stride = klEngineStride(cw, bytesPerPixel(m_pixelType));
    std::unique_ptr<uchar[]> buffer(new uchar[size_t(qMax(ch, 1) * stride)]);
    if (!getInRectData(region, b, buffer.get(), stride)) {
        klqTrace("KA:DoProc() - getInRectData", "");
        throw "getInRectData failure";
    }
    auto image = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    // Beyond a small image's region the thumbnail is black.
    image->fill(Qt::black);
    // Only the sampled block is converted, at the smaller of the sample and thumbnail sizes.
    klHostToDisplay(m_pixelType, buffer.get(), stride, qMin(cw, width), qMin(ch, height), image->bits(),
                    image->bytesPerLine());
    return image.release();
}

// Levels are on when either choice is non-zero.
bool MyImageData::previewLevelsOn() const { return m_displayMode != 0 || m_brightness != 0; }

// Bytes 2, 1 and 0 of each 4-byte pixel become R, G and B in packed rows for the engine's levels.
// The result is then written back over the same area through rgb8ToQImage.
void MyImageData::doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height) {
    const qint64 stride = klEngineStride(width, 3);
    std::unique_ptr<uchar[]> rgb(new uchar[size_t(height * stride)]);
    for (int y = 0; y < height; ++y) {
        const uchar* s = bits + y * bytesPerLine;
        uchar* d = rgb.get() + y * stride;
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    const int rc = m_engine.previewLevels(rgb.get(), std::int32_t(stride), width, height, m_displayMode,
                                          levelFor(m_brightness));
    // Any result but 1 is reported as 1000+rc, then thrown.
    if (rc != 1) {
        klqTrace("KQ-MyImageData::doPostProcess(), error RC", rc);
        reportFatalError(1000 + rc, QStringLiteral("klRGB2YCbCrAutoLevel error"), QString());
        throw "klRGB2YCbCrAutoLevel error";
    }
    rgb8ToQImage(rgb.get(), stride, width, height, bits, bytesPerLine);
}
