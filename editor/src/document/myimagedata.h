// The document with the engine: previews of the region (computed on a
// thread of their own, the newest request replacing any older one), the
// preview levels, thumbnail sources and the runs of the whole image.
#pragma once

#include <atomic>
#include <memory>

#include "document/klimagedata.h"

class KlPreviewRunner;
struct KlPreviewOutput;

class MyImageData : public KlImageData {
    Q_OBJECT

public:
    explicit MyImageData(KlDocumentOwner* owner);
    ~MyImageData() override;

    void setup() override;
    void doProc(piParam* params) override;
    int procImData(const piParam& params, int pixelType, int width, int height, const uchar* src,
                   qint64 srcStride, uchar* dst, qint64 dstStride, int dec, int withProgress,
                   int reserved) override;
    QImage* thumbnailSource(int width, int height, int maxDec, int& dec) override;
    bool previewLevelsOn() const override;
    void doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height) override;

    // Blocks until the newest preview is computed and shown (or failed).
    void waitForPreview();
    // Ends any preview computation, waiting for the engine to return; its
    // result is never shown. Before the whole image is processed or the
    // run ends.
    void stopPreview();
    // Engine runs the previews have started so far (for benchmarks).
    int previewRunsStarted() const;

private slots:
    void previewProgressed(quint64 id, int done, int total);
    void previewFinished(quint64 id, int result);

private:
    void previewRegion(const piParam& params, int width, int height);
    void showPreview(const QRect& region, const uchar* pixels, qint64 stride, int outWidth,
                     int outHeight);

    std::shared_ptr<KlPreviewOutput> m_pending;
    quint64 m_pendingId = 0;
    std::atomic<int> m_runsStarted{0};
    // Last: it stops and joins before what its work uses goes.
    std::unique_ptr<KlPreviewRunner> m_runner;
};
