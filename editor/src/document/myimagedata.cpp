#include "document/myimagedata.h"

#include <QCoreApplication>

#include <cstring>
#include <memory>

#include "document/kldocumentowner.h"
#include "document/klfatalerror.h"
#include "document/klhostpixels.h"
#include "document/klimproc.h"
#include "klmemtrace.h"
#include "document/klpreviewrunner.h"

using kl::klqTrace;

namespace {

int bytesPerPixel(int pixelType) { return pixelType == PixRGB16 ? 6 : 3; }

KlImProc& binding() {
    KlImProc* b = KlImProc::instance();
    if (!b) throw "Proc Engine Error";
    return *b;
}

// Levels level for the auto brightness choice.
int levelFor(int brightness) { return brightness == 1 ? 120 : brightness == 2 ? 180 : 0; }

// The engine's progress inside a preview run: stops it when newer work waits.
std::int32_t previewProgress(std::int32_t done, std::int32_t total, void* user) noexcept {
    auto* control = static_cast<KlPreviewRunner::Control*>(user);
    if (control->stopRequested()) return 0;
    control->progress(done, total);
    return 1;
}

}  // namespace

// One preview's region and the engine's output for it.
struct KlPreviewOutput {
    QRect region;
    qint64 stride = 0;
    std::unique_ptr<uchar[]> pixels;
};

MyImageData::MyImageData(KlDocumentOwner* owner)
    : KlImageData(owner), m_runner(std::make_unique<KlPreviewRunner>()) {
    connect(m_runner.get(), &KlPreviewRunner::progressed, this, &MyImageData::previewProgressed);
    connect(m_runner.get(), &KlPreviewRunner::finished, this, &MyImageData::previewFinished);
}

MyImageData::~MyImageData() = default;

void MyImageData::setup() {
    klqTrace("KQ-KlImageData::setup(), PS2QImage()", "");
    KlImProc& b = binding();
    const IccProfiles icc = b.profiles();
    const PSImage src{m_pixelType, m_hostPixels, std::int32_t(m_hostRowBytes), m_width, m_height, 1};
    b.toDisplay(&icc, &src, m_image_p->bits(), std::int32_t(m_image_p->bytesPerLine()), m_width,
                m_height, 1.0f);
    klqTrace("KQ-KlImageData::setup(), PS2QImage()", "");
}

void MyImageData::doProc(piParam* params) {
    klqTrace("KQ-MyImageData::doProc()", "");
    if (m_owner) m_owner->setProgressCaption(QCoreApplication::translate("QObject", "processing..."));
    const int w = qMin(m_width, m_roi.width());
    const int h = qMin(m_height, m_roi.height());
    // No region yet (no view has reported one): nothing to compute.
    if (w <= 0 || h <= 0 || !params) return;
    if (binding().enhanceRegion) {
        previewRegion(*params, w, h);
        return;
    }
    if (m_busy) {
        klqTrace("KQ-MyImageData::doProc(), end", "");
        return;
    }

    m_busy = true;
    // Whatever happens, the output buffer lives for this computation only.
    struct Done {
        bool& busy;
        std::unique_ptr<uchar[]>& out;
        ~Done() {
            out.reset();
            busy = false;
        }
    } done{m_busy, m_outData_p};

    if (m_dec <= 0) {
        klqTrace("KA:DoProc() - getInRectData", "");
        reportFatalError(1005, QStringLiteral("GetInRectData failure"),
                         QStringLiteral("Plug-in fails to get image data."));
        throw "getInRectData failure";
    }
    const int sw = w / m_dec;
    const int sh = h / m_dec;
    m_outStride = klEngineStride(sw, bytesPerPixel(m_pixelType));
    m_outData_p.reset(new uchar[size_t((sh + 1) * m_outStride)]);
    std::unique_ptr<uchar[]> input(new uchar[size_t(qMax(sh, 1) * m_outStride)]);
    if (sw <= 0 || sh <= 0 || !getInRectData(m_roi, m_dec, input.get(), m_outStride)) {
        klqTrace("KA:DoProc() - getInRectData", "");
        reportFatalError(1005, QStringLiteral("GetInRectData failure"),
                         QStringLiteral("Plug-in fails to get image data."));
        throw "getInRectData failure";
    }
    const int rc = procImData(*params, m_pixelType, sw, sh, input.get(), m_outStride,
                              m_outData_p.get(), m_outStride, m_dec, 1, 0);
    input.reset();
    if (rc != 1) {
        reportFatalError(1000 + rc, QStringLiteral("Proc Engine Error"), QString());
        throw "Proc Engine Error";
    }

    showPreview(QRect(m_roi.topLeft(), QSize(w, h)), m_outData_p.get(), m_outStride, sw, sh);
    klqTrace("KQ-MyImageData::doProc()", "");
}

// The engine's output (outWidth x outHeight host pixels) as the preview of
// region, shown at the region's size.
void MyImageData::showPreview(const QRect& region, const uchar* pixels, qint64 stride,
                              int outWidth, int outHeight) {
    const int width = region.width(), height = region.height();
    m_procImage_p = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    klqTrace("KQ-MyImageData::doProc(), PSImage2QImage()", "");
    KlImProc& b = binding();
    const IccProfiles icc = b.profiles();
    const PSImage out{m_pixelType, const_cast<uchar*>(pixels), std::int32_t(stride), outWidth,
                      outHeight, 1};
    const float scale = qMin(float(width) / float(outWidth), float(height) / float(outHeight));
    b.toDisplay(&icc, &out, m_procImage_p->bits(), std::int32_t(m_procImage_p->bytesPerLine()), width,
                height, scale);
    klqTrace("KQ-MyImageData::doProc(), PSImage2QImage()", "");

    makeViewImage(region, m_procImage_p.get(), previewLevelsOn());
    m_previewStale = false;
    if (m_owner) m_owner->showProgress(100, 100);
    emit updateView(region);
}

// The visible region computed on the whole image's tile grid at full
// resolution, so the preview shows exactly what OK writes there; zoomed out,
// the view scales that result. The engine runs on the runner's thread; the
// region stays marked until the newest request's result is shown.
void MyImageData::previewRegion(const piParam& params, int w, int h) {
    KlImProc& b = binding();
    const int x = qBound(0, m_roi.x(), m_width - 1), y = qBound(0, m_roi.y(), m_height - 1);
    w = qMin(w, m_width - x);
    h = qMin(h, m_height - y);
    auto out = std::make_shared<KlPreviewOutput>();
    out->region = QRect(x, y, w, h);
    out->stride = klEngineStride(w, bytesPerPixel(m_pixelType));
    out->pixels.reset(new uchar[size_t((qint64(h) + 1) * out->stride)]);
    // The run's control becomes the progress callback's user on the runner's thread.
    ImageJob job = KlImProc::job(m_pixelType, m_hostPixels, m_hostRowBytes, nullptr, 0, m_width, m_height,
                                 &previewProgress, nullptr);
    // The method's call is prepared here: an estimate it needs is made on this thread.
    const kl::KlFilter::RegionCall call = b.filter.prepareRegion(job, params);
    klqTrace("KQ-MyImageData::previewRegion()", "");
    m_pending = out;
    m_busy = true;
    std::atomic<int>* runs = &m_runsStarted;  // the runner, destroyed first, never outlives it
    m_pendingId = m_runner->submit([job, call, out, runs](KlPreviewRunner::Control& control) mutable {
        ++*runs;
        job.user = &control;
        const QRect& r = out->region;
        return call(job, kl::KlRegion{r.x(), r.y(), r.width(), r.height(), out->pixels.get(),
                                      std::int32_t(out->stride)});
    });
    emit processing(out->region);
}

void MyImageData::previewProgressed(quint64 id, int done, int total) {
    if (id == m_pendingId && m_owner) m_owner->showProgress(done, total);
}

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
    showPreview(out->region, out->pixels.get(), out->stride, out->region.width(),
                out->region.height());
    klqTrace("KQ-MyImageData::previewRegion()", "");
}

void MyImageData::waitForPreview() {
    m_runner->waitIdle();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void MyImageData::stopPreview() {
    m_runner->stop();
    m_runner->waitIdle();
    if (!m_pending) return;
    m_pending.reset();
    m_pendingId = 0;
    m_busy = false;
    emit processing(QRect());
}

int MyImageData::previewRunsStarted() const { return m_runsStarted.load(); }

int MyImageData::procImData(const piParam& params, int pixelType, int width, int height,
                            const uchar* src, qint64 srcStride, uchar* dst, qint64 dstStride,
                            int dec, int withProgress, int) {
    klqTrace("KQ-MyImageData::procImData()", "");
    KlImProc& b = binding();
    const ImageJob job = KlImProc::job(pixelType, src, srcStride, dst, dstStride, width, height,
                                       withProgress == 1 ? &KlImProc::progress : nullptr, m_owner, dec);
    const int rc = b.filter.run(job, params);
    KlImProc::rethrowCallbackFailure();
    klqTrace("KQ-MyImageData::procImData() - end, rc", rc);
    return rc;
}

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
    klHostToDisplay(m_pixelType, buffer.get(), stride, qMin(cw, width), qMin(ch, height),
                    image->bits(), image->bytesPerLine());
    return image.release();
}

bool MyImageData::previewLevelsOn() const {
    return m_owner && (m_owner->displayMode() != 0 || m_owner->brightness() != 0);
}

void MyImageData::doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height) {
    const int mode = m_owner ? m_owner->displayMode() : 0;
    const int level = levelFor(m_owner ? m_owner->brightness() : 0);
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
    const int rc = binding().previewLevels(rgb.get(), std::int32_t(stride), width, height, mode,
                                           level);
    if (rc != 1) {
        klqTrace("KQ-MyImageData::doPostProcess(), error RC", rc);
        reportFatalError(1000 + rc, QStringLiteral("klRGB2YCbCrAutoLevel error"), QString());
        throw "klRGB2YCbCrAutoLevel error";
    }
    rgb8ToQImage(rgb.get(), stride, width, height, bits, bytesPerLine);
}
