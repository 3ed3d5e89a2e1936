// The view's zoom steps: "Fit" (the whole image in the view, when it is
// larger than the view), then 100 %, 200 %, 300 % and 400 %.
#pragma once

#include <algorithm>
#include <cmath>

constexpr double kZoomMax = 4.0;

// The next step up from scale, where fit is the scale that shows the whole image.
inline double klZoomInStep(double scale, double fit) {
    if (scale < 0.999) return 1.0;
    return std::min(kZoomMax, std::floor(scale + 0.001) + 1.0);
}

// The next step down; fit itself has none below it.
inline double klZoomOutStep(double scale, double fit) {
    if (scale > 1.001) return std::max(1.0, std::ceil(scale - 0.001) - 1.0);
    return std::min(fit, scale);
}
