#include "stages/chromaguide.h"

#include <algorithm>
#include <cstddef>

namespace kl {

void ChromaGuide::slope(const ChromaGuideSettings& settings, const float* luma, const float* chroma, int w, int h,
                        float* slope) {
    const int r = settings.radius;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    // Sums along x over the window, then along y at each sample.
    sums_.assign(4 * n, 0.0f);
    float* sy = sums_.data();
    float* sc = sy + n;
    float* syy = sc + n;
    float* syc = syy + n;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            float a = 0, b = 0, aa = 0, ab = 0;
            for (int i = -r; i <= r; ++i) {
                const std::size_t k = row + std::size_t(std::clamp(x + i, 0, w - 1));
                a += luma[k];
                b += chroma[k];
                aa += luma[k] * luma[k];
                ab += luma[k] * chroma[k];
            }
            sy[row + std::size_t(x)] = a;
            sc[row + std::size_t(x)] = b;
            syy[row + std::size_t(x)] = aa;
            syc[row + std::size_t(x)] = ab;
        }
    }
    const float count = float((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float a = 0, b = 0, aa = 0, ab = 0;
            for (int j = -r; j <= r; ++j) {
                const std::size_t k = std::size_t(std::clamp(y + j, 0, h - 1)) * std::size_t(w) + std::size_t(x);
                a += sy[k];
                b += sc[k];
                aa += syy[k];
                ab += syc[k];
            }
            const float my = a / count, mc = b / count;
            const float variance = std::max(aa / count - my * my, 0.0f), covariance = ab / count - my * mc;
            slope[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                std::clamp(covariance / (variance + settings.spread), -settings.largest, settings.largest);
        }
}

}  // namespace kl
