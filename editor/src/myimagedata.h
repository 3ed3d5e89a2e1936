// The document with the engine: previews of the region at a decimation,
// the preview levels, thumbnail sources and the runs of the whole image.
#pragma once

#include "klimagedata.h"

class MyImageData : public KlImageData {
    Q_OBJECT

public:
    using KlImageData::KlImageData;

    void setup() override;
    void doProc(piParam* params) override;
    int procImData(const piParam& params, int pixelType, int width, int height, const uchar* src,
                   qint64 srcStride, uchar* dst, qint64 dstStride, int dec, int withProgress,
                   int reserved) override;
    QImage* thumbnailSource(int width, int height, int maxDec, int& dec) override;
    bool previewLevelsOn() const override;
    void doPostProcess(uchar* bits, qsizetype bytesPerLine, int width, int height) override;

private:
    void previewRegion(const piParam& params, int width, int height);
    void showPreview(const QRect& region, int width, int height, int outWidth, int outHeight);
};
