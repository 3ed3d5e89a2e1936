/*
 * Checks parameter blocks that arrive from outside and sizes the engine's buffers. The stride
 * always lands above the row: width 16 at 3 bytes gives 48/16+1 = 4, so 64 bytes.
 */
#include "document/klparams.h"

#include <QString>

#include "klmemtrace.h"

void klSaneParams(piParam& block, const char* label) {
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        if (!kl::klParamValid(i, block.p[i]))
            kl::klqTrace(label, QStringLiteral("%1 = %2 is not a number in range; the default is used")
                                    .arg(QLatin1String(kl::kParamTable[i].key))
                                    .arg(block.p[i]));
    kl::klSanitizeParams(block.p);
}

qint64 klEngineStride(qint64 width, int bytesPerPixel) {
    return (width * bytesPerPixel / 16 + 1) * 16;
}
