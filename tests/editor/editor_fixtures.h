// Small synthetic images for the editor tests: host rows with the stride
// rule, their display copy, and a window over them.
#pragma once

#include <QImage>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "document/klhostpixels.h"
#include "document/klimproc.h"
#include "klimosvel40.h"
#include "document/klparams.h"

class MyMainWindow;

namespace kltest {

// Sample c of pixel (x, y): 8x8 blocks of flat colour plus a gentle ramp,
// the kind of picture the engine changes.
inline unsigned sample8(int x, int y, int c) {
    return unsigned(((x / 8) * 37 + (y / 8) * 59 + c * 71) % 200 + (x + y) % 8 * 4);
}

// libjpeg's luminance table scaled to quality 20, in natural order: what
// the file of a heavily compressed JPEG carries.
inline void quality20LumaTable(quint16 table[64]) {
    static const quint16 base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    for (int k = 0; k < 64; ++k) table[k] = quint16(std::min(255, (base[k] * 250 + 50) / 100));
}

struct TestImage {
    int width;
    int height;
    int pixelType;
    qint64 rowBytes;
    std::vector<uchar> host;
    QImage display;

    TestImage(int w, int h, int type = PixRGB8)
        : width(w), height(h), pixelType(type),
          rowBytes(klEngineStride(w, type == PixRGB16 ? 6 : 3)),
          host(size_t(rowBytes * (h + 1)), 255),
          display(w, h, QImage::Format_ARGB32) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = sample8(x, y, c);
                    uchar* row = host.data() + y * rowBytes;
                    if (type == PixRGB8) {
                        row[x * 3 + c] = uchar(v);
                    } else {
                        const quint16 s = quint16(v * 128 + c);
                        std::memcpy(row + x * 6 + c * 2, &s, 2);
                    }
                }
        klHostToDisplay(type, host.data(), rowBytes, w, h, display.bits(), display.bytesPerLine());
    }

    // Replaces the 8-bit picture by smooth ramps: nothing in it looks like
    // JPEG blocks.
    void makeSmooth() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) host[size_t(y * rowBytes + x * 3 + c)] = uchar((x * 2 + y + c * 20) % 256);
        klHostToDisplay(pixelType, host.data(), rowBytes, width, height, display.bits(), display.bytesPerLine());
    }

    // The engine binding of the image's windows and documents, made at the
    // first use; it throws a C-string when the engine cannot be loaded.
    KlImProc& engine() {
        if (!m_engine) m_engine = std::make_unique<KlImProc>();
        return *m_engine;
    }

    // A window over the image (tests that use it include its header).
    template <class Window = MyMainWindow>
    std::unique_ptr<Window> window(const piParam& params = klDefaultParams()) {
        return std::make_unique<Window>(engine(), width, height, display.bits(), display.bytesPerLine(),
                                        host.data(), rowBytes, pixelType, params);
    }

private:
    std::unique_ptr<KlImProc> m_engine;
};

}  // namespace kltest
