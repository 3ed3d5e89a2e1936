/*
 * Display aids for 8-bit interleaved RGB previews. Mode 0 only brightens. The other modes split
 * the image into Y, Cb and Cr planes and then write back grey luma, colour with luma held at 128,
 * or one chroma plane as grey. Brightening and chroma stretching both multiply by a gain k in
 * eighths, chosen from means so that brighter or stronger images get less.
 */
#include "display/previewlevels.h"

#include <algorithm>

#include "prim/image.h"
#include "prim/prim_arith.h"
#include "prim/prim_colour.h"
#include "prim/prim_geometry.h"

namespace kl {

namespace {

double meanOf(const std::uint8_t* p, int step, prim::Size roi) {
    double m[1] = {0.0};
    prim::mean<std::uint8_t, 1>(p, step, roi, m);
    return m[0];
}

// Stretches the distance of each sample from the neutral 128 by k / 8:
// C = max(0, C - o) * k / 8 with o = 128 - 1024 / k.
void stretch(Plane<std::uint8_t>& c, int k) {
    // Neutral stays put: C = 128 gives (1024 / k) * k / 8 = 128. With k = 16, o is 64 and 140
    // becomes 76 * 2 = 152, twice as far from 128. chromaGain keeps k within 8..120, so o stays
    // within 0..120.
    const int o = 128 - 1024 / k;
    prim::subC<std::uint8_t>(c.data, c.step, static_cast<std::uint8_t>(o), c.data, c.step, c.size());
    prim::mulC<std::uint8_t>(c.data, c.step, static_cast<std::uint8_t>(k), c.data, c.step, c.size(), 3);
}

// The gain factor k for a chroma stretch, or 0 when no stretch is due.
int chromaGain(double p, double q, int level) {
    // Example: means 20 and 10 at level 60 give g = 60 / 21 ≈ 2.86 and k = 22. Since g must exceed
    // 1.12, k is at least 8.
    const double g = level / (std::max(p, q) + 1.0);
    if (!(g > 1.12)) return 0;
    return static_cast<int>(std::min(8.0 * g, 120.0));
}

// Mean of max(0, a - 128) through the scratch plane.
double meanAbove(const Plane<std::uint8_t>& a, GIMG<std::uint8_t>& scratch) {
    prim::subC<std::uint8_t>(a.data, a.step, 128, scratch.origin, scratch.step, a.size());
    return meanOf(scratch.origin, scratch.step, a.size());
}

// Mean of max(0, 128 - a) through the scratch plane.
double meanBelow(const Plane<std::uint8_t>& a, GIMG<std::uint8_t>& scratch) {
    prim::set<std::uint8_t>(128, scratch.origin, scratch.step, a.size());
    prim::sub<std::uint8_t, 1>(a.data, a.step, scratch.origin, scratch.step, scratch.origin,
                               scratch.step, a.size());
    return meanOf(scratch.origin, scratch.step, a.size());
}

void stretchSingle(Plane<std::uint8_t>& c, int level) {
    GIMG<std::uint8_t> scratch(c.width, c.height);
    const int k = chromaGain(meanAbove(c, scratch), meanBelow(c, scratch), level);
    if (k) stretch(c, k);
}

// Cb and Cr share one k, taken from both planes' means above 128, so both planes stretch alike.
void stretchJoint(Plane<std::uint8_t>& cb, Plane<std::uint8_t>& cr, int level) {
    GIMG<std::uint8_t> scratch(cb.width, cb.height);
    const double p = meanAbove(cb, scratch);
    const double q = meanAbove(cr, scratch);
    const int k = chromaGain(p, q, level);
    if (!k) return;
    stretch(cb, k);
    stretch(cr, k);
}

void grey(const Plane<std::uint8_t>& g, std::uint8_t* rgb, int stride) {
    // Copying the plane into each of the three interleaved channels shows it as grey.
    for (int c = 0; c < 3; ++c) prim::copyC1C3<std::uint8_t>(g.data, g.step, rgb + c, stride, g.size());
}

}  // namespace

int previewAutoLevel(std::uint8_t* rgb, int stride, int width, int height, float level) {
    const prim::Size roi{width, height};
    double means[3];
    if (prim::mean<std::uint8_t, 3>(rgb, stride, roi, means) != prim::kOk) return -1;
    const double m = std::max({means[0], means[1], means[2]});
    // Example: level 100 with a brightest channel mean of 50 gives g = 2 and k = 16, which doubles
    // every sample. A near-zero mean reaches the cap of 250, a factor of 31.25.
    const double g = level / (m + 0.0001);
    if (g > 1.0) {
        const auto k = static_cast<std::uint8_t>(std::min(8.0 * g, 250.0));
        const std::uint8_t ks[3] = {k, k, k};
        prim::mulC<std::uint8_t, 3>(rgb, stride, ks, rgb, stride, roi, 3);
    }
    return 1;
}

int previewLevels(std::uint8_t* rgb, int stride, int width, int height,
                  const PreviewLevelSettings& s) {
    // The unsigned cast sends negative modes to the 0 return as well.
    if (static_cast<unsigned>(s.mode) > 4u) return 0;
    if (prim::checkImage(rgb, stride, {width, height}, 3) != prim::kOk) return -1;
    if (s.mode == 0) {
        if (s.level > 1) previewAutoLevel(rgb, stride, width, height, static_cast<float>(s.level));
        return 1;
    }

    // The image is written only once every plane is in hand, so a lack of
    // memory leaves it unchanged.
    try {
        Plane<std::uint8_t> y(width, height), cb(width, height), cr(width, height);
        std::uint8_t* const planes[3] = {y.data, cb.data, cr.data};
        prim::rgbToYCbCr(rgb, stride, planes, y.step, {width, height});
        switch (s.mode) {
            case 1:
                grey(y, rgb, stride);
                if (s.level > 1) previewAutoLevel(rgb, stride, width, height, static_cast<float>(s.level));
                break;
            case 2: {
                // Colour mode flattens luma to mid grey before converting back, so only chroma
                // shows. This mode never calls the brightening step.
                y.fill(128);
                if (s.level > 1) stretchJoint(cb, cr, s.level);
                const std::uint8_t* const back[3] = {y.data, cb.data, cr.data};
                prim::yCbCrToRGB(back, y.step, rgb, stride, {width, height});
                break;
            }
            default: {
                Plane<std::uint8_t>& c = s.mode == 3 ? cb : cr;
                if (s.level > 1) stretchSingle(c, s.level);
                grey(c, rgb, stride);
                break;
            }
        }
    } catch (const BException&) {
        return -1;
    } catch (int) {
        return -1;
    }
    return 1;
}

}  // namespace kl
