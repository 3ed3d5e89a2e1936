// Host pixels (rows of R, G, B; 8 bits, or 16 bits in 0..32768) to display
// pixels (bytes B, G, R, 255), without colour management. Used for the
// first display image and for preset thumbnails.
#pragma once

#include <QtGlobal>

#include <cstdint>

// A 16-bit host sample as a display byte: v >> 7, and 255 from 32640 on.
inline std::uint8_t klDisplayByte16(std::uint16_t v) {
    return v < 32640 ? std::uint8_t(v >> 7) : std::uint8_t(255);
}

void rgb8ToQImage(const uchar* host, qint64 hostRowBytes, int width, int height, uchar* dst,
                  qint64 dstBytesPerLine);
void rgb16ToQImage(const uchar* host, qint64 hostRowBytes, int width, int height, uchar* dst,
                   qint64 dstBytesPerLine);

// By pixel type code (PixRGB8 or PixRGB16); false for any other type.
bool klHostToDisplay(int pixelType, const uchar* host, qint64 hostRowBytes, int width, int height,
                     uchar* dst, qint64 dstBytesPerLine);
