// Preview display aids on 8-bit interleaved RGB: the display modes (normal,
// luminance, colour, and the two chroma planes as grey) and the automatic
// brightness. They only ever change previews.
#pragma once

#include <cstdint>

namespace kl {

struct PreviewLevelSettings {
    int mode = 0;     // 0 normal, 1 luminance, 2 colour, 3 Cb, 4 Cr
    int level = 0;    // target mean brightness 0..255; applied above 1
};

// Brightens so that the brightest channel mean approaches `level`, in steps
// of 1/8 up to 250/8. Returns 1, or -1 for a bad image.
int previewAutoLevel(std::uint8_t* rgb, int stride, int width, int height, float level);

// Returns 1 when done; 0 for a mode outside 0..4; -1 for a bad image or
// when memory is short (the image is then unchanged).
int previewLevels(std::uint8_t* rgb, int stride, int width, int height,
                  const PreviewLevelSettings& settings);

}  // namespace kl
