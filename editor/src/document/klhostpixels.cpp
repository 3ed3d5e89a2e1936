/*
 * Converts host RGB rows into 32-bit display pixels one row at a time, using each side's own row
 * stride. klHostToDisplay picks the 8- or 16-bit converter by pixel type and refuses any other
 * type.
 */
#include "document/klhostpixels.h"

#include <cstring>

#include "klimosvel40.h"

void rgb8ToQImage(const uchar* host, qint64 hostRowBytes, int width, int height, uchar* dst,
                  qint64 dstBytesPerLine) {
    for (int y = 0; y < height; ++y) {
        const uchar* s = host + y * hostRowBytes;
        uchar* d = dst + y * dstBytesPerLine;
        for (int x = 0; x < width; ++x, s += 3, d += 4) {
            // The bytes B, G, R, 255 are the memory order of a Format_ARGB32 pixel on
            // little-endian machines; alpha is always opaque.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
}

void rgb16ToQImage(const uchar* host, qint64 hostRowBytes, int width, int height, uchar* dst,
                   qint64 dstBytesPerLine) {
    for (int y = 0; y < height; ++y) {
        const uchar* s = host + y * hostRowBytes;
        uchar* d = dst + y * dstBytesPerLine;
        for (int x = 0; x < width; ++x, s += 6, d += 4) {
            std::uint16_t rgb[3];
            // Copying the six bytes out avoids a 16-bit read from an address that need not be
            // even.
            std::memcpy(rgb, s, sizeof rgb);
            // Example: 16384 becomes 128, and anything from 32640 up to 32768 becomes 255.
            d[0] = klDisplayByte16(rgb[2]);
            d[1] = klDisplayByte16(rgb[1]);
            d[2] = klDisplayByte16(rgb[0]);
            d[3] = 255;
        }
    }
}

bool klHostToDisplay(int pixelType, const uchar* host, qint64 hostRowBytes, int width, int height,
                     uchar* dst, qint64 dstBytesPerLine) {
    if (pixelType == PixRGB8)
        rgb8ToQImage(host, hostRowBytes, width, height, dst, dstBytesPerLine);
    else if (pixelType == PixRGB16)
        rgb16ToQImage(host, hostRowBytes, width, height, dst, dstBytesPerLine);
    else
        return false;
    return true;
}
