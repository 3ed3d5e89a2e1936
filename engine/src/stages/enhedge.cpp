#include "stages/enhedge.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "prim/prim_arith.h"
#include "prim/prim_filters.h"
#include "prim/prim_geometry.h"

namespace kl {

namespace {

constexpr int kTaps = 7;
constexpr int kAnchor = 3;

std::array<BlurKernel, 20> makeKernels() {
    std::array<BlurKernel, 20> kernels{};
    for (int k = 0; k < 20; ++k) {
        const double sigma = 0.5 + 0.1 * k;
        double g[kTaps], sum = 0.0;
        for (int i = 0; i < kTaps; ++i) {
            const double x = i - kAnchor;
            g[i] = std::exp(-x * x / (2.0 * sigma * sigma));
            sum += g[i];
        }
        for (int i = 0; i < kTaps; ++i)
            kernels[k][i] = static_cast<float>(std::round(g[i] / sum * 10000.0) / 10000.0);
    }
    return kernels;
}

// Runs f(first, end) over bands of rows [0, h) on the OpenMP threads: the
// operations here treat rows independently, so the result is the same.
template <class F>
void forRowBands(int h, const F& f) {
    const int bands = std::max(1, std::min(omp_get_max_threads(), h));
#pragma omp parallel for schedule(static)
    for (int b = 0; b < bands; ++b) {
        const int y0 = int(std::int64_t(h) * b / bands), y1 = int(std::int64_t(h) * (b + 1) / bands);
        if (y1 > y0) f(y0, y1);
    }
}

void ensureSize(Plane<float>& p, int w, int h) {
    if (p.width != w || p.height != h || !p.data) p.reallocate(w, h);
}

void copyPlane(const Plane<float>& src, Plane<float>& dst) {
    prim::copy<float, 1>(src.data, src.step, dst.data, dst.step, src.size());
}

// The two-pass blur: along columns (rows 3 .. h-4) into `scratch`, then along
// rows (columns 3 .. w-4) into `out`. A pass whose radius is 0.4 or less
// copies, unless `always`. Rows and columns a pass does not write take the
// unblurred input, so every sample of `out` is defined. `out` may be `in`.
void blurTwoPass(const Plane<float>& in, Plane<float>& out, Plane<float>& scratch, float rx,
                 float ry, bool always) {
    const int w = in.width, h = in.height;
    if ((always || ry > 0.4f) && h > 2 * kAnchor) {
        const BlurKernel& k = blurKernelFor(ry);
        forRowBands(h - 2 * kAnchor, [&](int y0, int y1) {
            prim::filterColumn(in.row(kAnchor + y0), in.step, scratch.row(kAnchor + y0), scratch.step,
                               {w, y1 - y0}, k.data(), kTaps, kAnchor);
        });
        prim::copy<float, 1>(in.data, in.step, scratch.data, scratch.step, {w, kAnchor});
        prim::copy<float, 1>(in.row(h - kAnchor), in.step, scratch.row(h - kAnchor), scratch.step,
                             {w, kAnchor});
    } else {
        copyPlane(in, scratch);
    }
    if ((always || rx > 0.4f) && w > 2 * kAnchor) {
        const BlurKernel& k = blurKernelFor(rx);
        if (&out != &in) {  // the side columns keep the input
            prim::copy<float, 1>(in.data, in.step, out.data, out.step, {kAnchor, h});
            prim::copy<float, 1>(in.data + w - kAnchor, in.step, out.data + w - kAnchor, out.step,
                                 {kAnchor, h});
        }
        forRowBands(h, [&](int y0, int y1) {
            prim::filterRow(scratch.row(y0) + kAnchor, scratch.step, out.row(y0) + kAnchor, out.step,
                            {w - 2 * kAnchor, y1 - y0}, k.data(), kTaps, kAnchor);
        });
    } else {
        copyPlane(scratch, out);
    }
}

}  // namespace

const BlurKernel& blurKernelFor(float radius) {
    static const std::array<BlurKernel, 20> kernels = makeKernels();  // immutable once built
    return kernels[std::size_t(blurKernelIndex(radius))];
}

int blurKernelIndex(float radius) {
    const float k = (radius - 0.54f) * 10.0f;
    if (!(k > 0.0f)) return 0;
    return static_cast<int>(std::min(k, 19.0f));
}

EnhEdge::EnhEdge(float sx, float sy, float eps, double scx, double scy)
    : sigmaX(sx), sigmaY(sy), epsilon(eps < 0.00001f ? 0.00001f : eps), scaleX(scx), scaleY(scy) {}

int EnhEdge::process(Plane<float>& y, Plane<float>& c1, Plane<float>& c2) {
    if (!y.data || !c1.data || !c2.data) return 1;
    if (sharpen > 1.0f || edgeGain > 1.0f || sigmaX > 0.45f || sigmaY > 0.45f) sharpenLuma(y);
    if (chromaBlurX > 0.4f || chromaBlurY > 0.4f) {
        ensureSize(scratch_, y.width, y.height);
        blurTwoPass(c1, c1, scratch_, chromaBlurX, chromaBlurY, false);
        blurTwoPass(c2, c2, scratch_, chromaBlurX, chromaBlurY, false);
    }
    if (edgeRadiusX > 0.4f || edgeRadiusY > 0.4f) restoreColourEdges(y, c1, c2);
    return 1;
}

int EnhEdge::searchRadius(float edgeRadius) {
    // Clamped as floats: a huge radius must not overflow the conversion.
    return static_cast<int>(std::clamp(edgeRadius + 0.4f, 0.0f, 6.0f));
}

void EnhEdge::sharpenLuma(Plane<float>& w) {
    const int width = w.width, height = w.height;
    workWidth = width;
    workHeight = height;
    ensureSize(blurred_, width, height);
    ensureSize(detail_, width, height);
    ensureSize(gain_, width, height);
    ensureSize(scratch_, width, height);
    ensureSize(dmax_, width, height);
    ensureSize(dmin_, width, height);
    ensureSize(range_, width, height);
    Plane<float>& scratch = scratch_;
    Plane<float>& dmax = dmax_;
    Plane<float>& dmin = dmin_;
    Plane<float>& range = range_;

    // B: the blurred luma, its 3-pixel frame from W; D = W - B.
    blurTwoPass(w, blurred_, scratch, sigmaX, sigmaY, false);
    w.copyFrameTo(blurred_, 3, 3);
    prim::sub<float, 1>(blurred_.data, blurred_.step, w.data, w.step, detail_.data, detail_.step,
                        w.size());

    // Local 3x3 extremes, their 1-pixel frame from W.
    if (width > 2 && height > 2) {
        w.copyFrameTo(dmax, 1, 1);
        w.copyFrameTo(dmin, 1, 1);
        forRowBands(height - 2, [&](int y0, int y1) {
            const prim::Size inner{width - 2, y1 - y0};
            prim::dilate3x3(w.row(1 + y0) + 1, w.step, dmax.row(1 + y0) + 1, dmax.step, inner);
            prim::erode3x3(w.row(1 + y0) + 1, w.step, dmin.row(1 + y0) + 1, dmin.step, inner);
        });
    } else {
        copyPlane(w, dmax);
        copyPlane(w, dmin);
    }

    // R: the local range, always blurred at twice the radius.
    prim::sub<float, 1>(dmin.data, dmin.step, dmax.data, dmax.step, range.data, range.step, w.size());
    blurTwoPass(range, range, scratch, 2.0f * sigmaX, 2.0f * sigmaY, true);

    const bool capped = gainCap < 99.0f;
#pragma omp parallel for schedule(static)
    for (int yy = 0; yy < height; ++yy) {
        float* pw = w.row(yy);
        const float* pb = blurred_.row(yy);
        const float* pd = detail_.row(yy);
        const float* hi = dmax.row(yy);
        const float* lo = dmin.row(yy);
        const float* pr = range.row(yy);
        float* pg = gain_.row(yy);
        for (int x = 0; x < width; ++x) {
            const float up = hi[x] - pw[x], down = pw[x] - lo[x];
            const float e = (up < down ? up : down) / (pr[x] + epsilon);
            float g = e * edgeGain;
            if (capped) g = std::min(g, gainCap);
            pg[x] = g + sharpen;
            pw[x] = pb[x] + pd[x] * pg[x];
        }
    }
}

void EnhEdge::restoreColourEdges(Plane<float>& y, Plane<float>& c1, Plane<float>& c2) {
    const int width = y.width, height = y.height;
    const int rx = searchRadius(edgeRadiusX), ry = searchRadius(edgeRadiusY);
    // Without a neighbourhood to search every pixel keeps its own chroma.
    if (rx + ry == 0) return;

    ensureSize(smooth_, width, height);
    ensureSize(scratch_, width, height);
    ensureSize(out1_, width, height);
    ensureSize(out2_, width, height);
    Plane<float>& s = smooth_;
    Plane<float>& out1 = out1_;
    Plane<float>& out2 = out2_;
    blurTwoPass(y, s, scratch_, edgeRadiusX, edgeRadiusY, false);
    copyPlane(c1, out1);
    copyPlane(c2, out2);

    const int x0 = rx, x1 = width - rx, y0 = ry, y1 = height - ry;  // inner area [x0, x1) x [y0, y1)
    if (x1 <= x0 || y1 <= y0) return;
#pragma omp parallel
    {
    std::vector<float> best(std::size_t(x1 - x0));
#pragma omp for schedule(static)
    for (int yy = y0; yy < y1; ++yy) {
        const float* py = y.row(yy) + x0;
        float* o1 = out1.row(yy) + x0;
        float* o2 = out2.row(yy) + x0;
        std::fill(best.begin(), best.end(), 1.0e9f);
        // Offsets in scan order; a later offset wins only when strictly
        // cheaper, so ties keep the earlier one.
        if (rx + ry > 0) {
            for (int dy = -ry; dy <= ry; ++dy)
                for (int dx = -rx; dx <= rx; ++dx) {
                    const float factor = static_cast<float>(
                        1.0 + 0.3 * double(std::abs(dx) + std::abs(dy)) / double(rx + ry));
                    const float* ps = s.row(yy + dy) + x0 + dx;
                    const float* q1 = c1.row(yy + dy) + x0 + dx;
                    const float* q2 = c2.row(yy + dy) + x0 + dx;
                    ops_.nearerChroma(ps, py, q1, q2, factor, best.data(), o1, o2, x1 - x0);
                }
        }
        // Flat pixels keep their own chroma.
        const float* ps = s.row(yy) + x0;
        const float* k1 = c1.row(yy) + x0;
        const float* k2 = c2.row(yy) + x0;
        for (int i = 0; i < x1 - x0; ++i)
            if (std::fabs(ps[i] - py[i]) < edgeThreshold) {
                o1[i] = k1[i];
                o2[i] = k2[i];
            }
    }
    }
    // Hand the results over by exchanging blocks (same size and allocator),
    // or by copying into planes that are only borrowed.
    if (c1.owns() && c2.owns()) {
        std::swap(c1.data, out1.data);
        std::swap(c1.step, out1.step);
        std::swap(c2.data, out2.data);
        std::swap(c2.step, out2.step);
    } else {
        copyPlane(out1, c1);
        copyPlane(out2, c2);
    }
}

EdgeStage::EdgeStage(const EdgeStageSettings& s)
    : edge_(1.5f, 1.5f, 0.01f, 1.0, 1.0),
      active_(s.sharpen >= kMinGain || (s.edgeGainSwitches && s.edgeGain >= kMinGain)) {
    edge_.sharpen = s.sharpen;
    edge_.epsilon = 0.01f;
    edge_.sigmaX = edge_.sigmaY = s.sharpRadius;
    edge_.edgeGain = s.edgeGain;
    edge_.chromaBlurX = edge_.chromaBlurY = s.chromaBlur;
    edge_.edgeRadiusX = edge_.edgeRadiusY = s.edgeRadius;
    edge_.edgeThreshold = s.edgeThreshold;
}

int EdgeStage::reach() const {
    // The sharpened luma reaches kAnchor + 1 (its local range: extremes of
    // 3 x 3, blurred); the colour-edge search compares it blurred once more.
    return 2 * kAnchor + 1 + EnhEdge::searchRadius(std::max(edge_.edgeRadiusX, edge_.edgeRadiusY));
}

void EdgeStage::run(TilePlanes planes, TileOrigin) {
    const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
    Plane<float> in[3] = {Plane<float>::borrow(planes[0]->origin, planes[0]->step, w, h),
                          Plane<float>::borrow(planes[1]->origin, planes[1]->step, w, h),
                          Plane<float>::borrow(planes[2]->origin, planes[2]->step, w, h)};
    for (int k = 0; k < 3; ++k) {
        if (frames_[k].width != w || frames_[k].height != h || !frames_[k].data) frames_[k].reallocate(w, h);
        in[k].copyFrameTo(frames_[k], kFrame, kFrame);
    }
    edge_.process(in[0], in[1], in[2]);
    for (int k = 0; k < 3; ++k) frames_[k].copyFrameTo(in[k], kFrame, kFrame);
}

}  // namespace kl
