/*
 * Tests the dual-tree complex wavelet denoiser from the bottom up: the multi-rate FIR primitive
 * against a direct upsample, convolve and downsample, then the transform's padding,
 * reconstruction, shift behaviour and diagonal selectivity, then the level factor table, the
 * thresholds and the shrinkage gains, and last the whole stage through ref::waveletDenoise and
 * WaveletDenoiser. Planes come from makePlane, which calls a lambda per pixel in row-major order,
 * with a seeded Noise so every run sees the same values. withoutLevel isolates one level's detail
 * by zeroing its bands between the reference forward and inverse transforms. WaveletDenoiser needs
 * prepare before run, and run returns 4 when it is unprepared or the planes' sizes differ from the
 * prepared size.
 */
#include "stages/wavelet.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "stages/dtcwt.h"
#include "prim/prim_firmr.h"
#include "reference/wavelet_reference.h"

using namespace kl;

namespace {

// Seeded, and independent of the standard library's distributions.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : rng_(seed) {}
    // Keeps the top 24 bits of the 32-bit draw and scales by 2^-24, so results lie in [0, 1) on a
    // grid a float holds exactly; the largest draw gives 16777215/16777216.
    float uniform() { return float(rng_() >> 8) * (1.0f / 16777216.0f); }
    float gauss() {
        // Box–Muller. Adding 1 and dividing by 2^24 + 1 puts u1 in (0, 1): the smallest is
        // 1/16777217 and the largest 16777216/16777217, so the log is always finite and negative.
        const double u1 = (double(rng_() >> 8) + 1.0) / 16777217.0, u2 = uniform();
        return float(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }

private:
    std::mt19937 rng_;
};

using Image = GIMG<float>;

// Because value is called pixel by pixel in row-major order, a lambda that draws noise produces
// the same plane for the same seed.
template <class F>
std::unique_ptr<Image> makePlane(int w, int h, F value) {
    auto p = std::make_unique<Image>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = value(x, y);
    return p;
}

// A plane in 0..1: a gradient with texture.
std::unique_ptr<Image> texturedPlane(int w, int h, std::uint32_t seed) {
    Noise n(seed);
    return makePlane(w, h, [&](int x, int y) {
        // The gradient stays below 0.75 because x + y is at most w + h - 2, and the noise adds
        // less than 0.25, so every value lies in [0.25, 1).
        return 0.25f + 0.5f * float(x + y) / float(w + h) + 0.25f * n.uniform();
    });
}

float maxDiff(const Image& a, const Image& b) {
    // Walks a's size only; b must be at least as large.
    float m = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) m = std::max(m, std::fabs(a.row(y)[x] - b.row(y)[x]));
    return m;
}

std::unique_ptr<Image> copyOf(const Image& src) {
    return makePlane(src.width, src.height, [&](int x, int y) { return src.row(y)[x]; });
}

// Forward and inverse with every band of the listed levels set to zero.
std::unique_ptr<Image> withoutLevel(const Image& src, int levels, int dropped) {
    // The reference forward transform fills the bands of t, the lambda zeroes both the real and
    // the imaginary part of every orientation at level dropped, and the inverse writes the result,
    // so src minus the result is that level's detail alone.
    DualTreeTransform t(src.width, src.height, levels);
    auto out = copyOf(src);
    ref::forwardTransform(t, src.row(0), src.step);
    DualTreeTransform* ts[1] = {&t};
    DualTreeTransform::forEachBand(ts, 1, [&](int level, int, const ComplexBand* b) {
        if (level != dropped) return;
        for (int y = 0; y < b->height; ++y) {
            std::fill_n(prim::rowPtr(b->re, b->step, y), b->width, 0.0f);
            std::fill_n(prim::rowPtr(b->im, b->step, y), b->width, 0.0f);
        }
    });
    ref::inverseTransform(t, out->row(0), out->step);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Multi-rate FIR primitive

TEST(DualTreeFirMR, MatchesUpsampleConvolveDownsampleAcrossPieces) {
    struct Case {
        int taps, up, upPhase, down, downPhase;
    };
    // Each case gives taps, up factor and phase, down factor and phase; the {1, 2, 1, 3, 2} case
    // checks a single tap with both phases nonzero.
    const Case cases[] = {{10, 1, 0, 2, 1}, {10, 2, 0, 1, 0}, {7, 1, 0, 1, 0},
                          {5, 3, 2, 2, 1},  {1, 2, 1, 3, 2},  {9, 2, 1, 2, 0}};
    for (const Case& c : cases) {
        Noise n(7u + c.taps);
        // The delay line holds the taps - 1 samples before the input, but always at least one, so
        // a single tap still gets a valid pointer.
        std::vector<float> taps(c.taps), delay(std::max(c.taps - 1, 1));
        for (float& v : taps) v = n.uniform() - 0.5f;
        for (float& v : delay) v = n.uniform();
        // Each iteration consumes down inputs and yields up outputs, so 13 iterations read 13 *
        // down samples and write 13 * up.
        const int iters = 13, inLen = iters * c.down;
        std::vector<float> in(inLen);
        for (float& v : in) v = n.uniform();

        // Reference: input q (q < 0 from the delay line) at position
        // q * up + upPhase, convolve, keep r * down + downPhase.
        const int hist = c.taps - 1;
        // Input q below 0 comes from the delay line with q = -1 as its last entry; anything older
        // than the history is 0.
        auto x = [&](int q) { return q >= 0 ? in[q] : (q >= -hist ? delay[hist + q] : 0.0f); };
        std::vector<float> want(iters * c.up);
        for (int r = 0; r < iters * c.up; ++r) {
            // Output r sits at m on the upsampled grid, and tap t reads position m - t, which
            // holds input j / up only when j is a multiple of up. With 9 taps, up 2, upPhase 1,
            // down 2, downPhase 0 and r = 1: m = 2; t = 1 gives j = 0, input 0; t = 0 gives j = 1,
            // skipped.
            const int m = r * c.down + c.downPhase;
            double acc = 0;
            for (int t = 0; t < c.taps; ++t) {
                const int j = m - t - c.upPhase;
                if (j % c.up == 0) acc += double(taps[t]) * x(j / c.up);
            }
            want[r] = float(acc);
        }

        prim::FirMRState st;
        ASSERT_EQ(prim::firMRInit(&st, taps.data(), c.taps, c.up, c.upPhase, c.down, c.downPhase,
                                  delay.data()),
                  prim::kOk);
        std::vector<float> got(iters * c.up);
        // Splitting after 4 iterations checks that the state carries the history across calls, so
        // the two calls must equal one pass.
        const int first = 4;  // two pieces: the delay line carries over
        ASSERT_EQ(prim::firMR(in.data(), got.data(), first, &st), prim::kOk);
        ASSERT_EQ(prim::firMR(in.data() + first * c.down, got.data() + first * c.up, iters - first, &st),
                  prim::kOk);
        for (int r = 0; r < iters * c.up; ++r)
            ASSERT_NEAR(got[r], want[r], 1e-5f) << c.taps << " " << c.up << " " << c.down << " r=" << r;
    }
}

TEST(DualTreeFirMR, RejectsBadArguments) {
    const float taps[3] = {1, 2, 3};
    prim::FirMRState st;
    EXPECT_EQ(prim::firMRInit(&st, nullptr, 3, 1, 0, 2, 0, nullptr), prim::kNullPtrErr);
    EXPECT_EQ(prim::firMRInit(&st, taps, 0, 1, 0, 2, 0, nullptr), prim::kSizeErr);
    // A phase must be below its factor: upPhase 2 with up 2 is out of range.
    EXPECT_EQ(prim::firMRInit(&st, taps, 3, 2, 2, 1, 0, nullptr), prim::kSizeErr);  // phase >= factor
    EXPECT_EQ(prim::firMRInit(&st, taps, 3, 1, 0, 0, 0, nullptr), prim::kSizeErr);
    ASSERT_EQ(prim::firMRInit(&st, taps, 3, 1, 0, 2, 0, nullptr), prim::kOk);
    float in[4] = {}, out[2];
    // Zero iterations is a size error even with valid buffers; a null output is reported before
    // any work.
    EXPECT_EQ(prim::firMR(in, out, 0, &st), prim::kSizeErr);
    EXPECT_EQ(prim::firMR(in, nullptr, 2, &st), prim::kNullPtrErr);
}

// ---------------------------------------------------------------------------
// Transform

TEST(DualTree, ReconstructsPlaneWithUnitGains) {
    struct Case {
        int w, h, levels, paddedW, paddedH;
    };
    // The expected sizes round up to multiples of 2^(levels + 1): 64 for five levels, 16 for
    // three, 4 for one, 256 for seven.
    const Case cases[] = {
        {256, 256, 5, 256, 256},  // no padding
        {304, 304, 5, 320, 320},  // padded and cropped back
        {64, 40, 5, 64, 64},      // padded in one direction only
        {100, 70, 3, 112, 80},
        {33, 48, 1, 36, 48},
        {200, 256, 7, 256, 256},
    };
    for (const Case& c : cases) {
        auto src = texturedPlane(c.w, c.h, 11u);
        // Out starts at -1 so any pixel the inverse does not write shows up as a large difference.
        auto out = makePlane(c.w, c.h, [](int, int) { return -1.0f; });
        DualTreeTransform t(c.w, c.h, c.levels);
        EXPECT_EQ(t.paddedWidth(), c.paddedW);
        EXPECT_EQ(t.paddedHeight(), c.paddedH);
        ASSERT_EQ(ref::forwardTransform(t, src->row(0), src->step), 0);
        ref::inverseTransform(t, out->row(0), out->step);
        EXPECT_LT(maxDiff(*src, *out), 1e-5f) << c.w << "x" << c.h << " levels " << c.levels;
    }
}

TEST(DualTree, RefusesPlaneUnderHalfThePaddedSize) {
    struct Case {
        int w, h, status;
    };
    // Five levels pad to multiples of 64.
    for (auto c : {Case{16, 16, 2}, Case{31, 64, 2}, Case{64, 31, 2}, Case{32, 32, 0}, Case{65, 64, 0}}) {
        auto p = makePlane(c.w, c.h, [](int, int) { return 0.5f; });
        DualTreeTransform t(c.w, c.h, 5);
        EXPECT_EQ(t.accepts(), c.status == 0) << c.w << "x" << c.h;
        EXPECT_EQ(ref::forwardTransform(t, p->row(0), p->step), c.status) << c.w << "x" << c.h;
    }
}

// The constructor reports a bad level count by throwing an int, kBadLevels, not by a status.
TEST(DualTree, LevelCountsOutsideOneToSevenAreRefused) {
    for (int levels : {0, 8, 12}) {
        try {
            DualTreeTransform t(256, 256, levels);
            ADD_FAILURE() << levels << " levels accepted";
        } catch (int code) {
            EXPECT_EQ(code, DualTreeTransform::kBadLevels);
        }
    }
    EXPECT_NO_THROW(DualTreeTransform(256, 256, 7));
}

// Energy of every level of `plane`, summed over the six orientations.
std::vector<double> levelEnergy(const Image& plane, int levels) {
    DualTreeTransform t(plane.width, plane.height, levels);
    ref::forwardTransform(t, plane.row(0), plane.step);
    std::vector<std::array<double, 6>> parts(levels);
    DualTreeTransform* ts[1] = {&t};
    // Each band's energy is summed over re² + im² and filed under its level and orientation, six
    // orientations per level.
    DualTreeTransform::forEachBand(ts, 1, [&](int level, int o, const ComplexBand* b) {
        double s = 0;
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x) {
                const double re = prim::rowPtr(b->re, b->step, y)[x];
                const double im = prim::rowPtr(b->im, b->step, y)[x];
                s += re * re + im * im;
            }
        parts[level][o] = s;
    });
    std::vector<double> e(levels, 0.0);
    for (int L = 0; L < levels; ++L)
        for (double s : parts[L]) e[L] += s;
    return e;
}

// The two trees form near Hilbert pairs, so the energy a level takes from a
// ridge hardly depends on where the ridge sits. These short filters allow
// up to about 1.46 between shifts; exchanging the trees' later-level
// filters gives 2 to 46.
TEST(DualTree, LevelEnergyIsNearlyShiftInvariant) {
    const int n = 64, levels = 4;
    std::vector<double> lo(levels, 1e300), hi(levels, 0.0);
    // A Gaussian ridge along x = 32 + shift, moved through eight shifts; per level the largest
    // energy may exceed the smallest by less than a factor of 1.6.
    for (int shift = 0; shift < 8; ++shift) {
        auto p = makePlane(n, n, [&](int x, int) {
            const float d = float(x - 32 - shift);
            return std::exp(-d * d / 8.0f);
        });
        const std::vector<double> e = levelEnergy(*p, levels);
        for (int L = 0; L < levels; ++L) {
            lo[L] = std::min(lo[L], e[L]);
            hi[L] = std::max(hi[L], e[L]);
        }
    }
    for (int L = 0; L < levels; ++L) EXPECT_LT(hi[L] / lo[L], 1.6) << "level " << L;
}

// The combined trees tell the two diagonals apart, which no real separable
// tree can: stripes along one diagonal fill one high-high subband of level
// 1 and leave the other nearly empty.
TEST(DualTree, DiagonalStripesSeparateIntoTheirOwnSubband) {
    const int n = 64;
    for (int sign : {1, -1}) {
        // Stripes along x + y for sign 1 and x - y for sign -1, at 1.1 radians per pixel.
        auto p = makePlane(n, n, [&](int x, int y) { return std::cos(1.1f * float(x + sign * y)); });
        DualTreeTransform t(n, n, 3);
        ref::forwardTransform(t, p->row(0), p->step);
        double e[2] = {0, 0};  // orientations 2 and 5: the high-high pair
        for (int k = 0; k < 2; ++k) {
            const ComplexBand b = t.band(1, 2 + 3 * k);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const double re = prim::rowPtr(b.re, b.step, y)[x];
                    const double im = prim::rowPtr(b.im, b.step, y)[x];
                    e[k] += re * re + im * im;
                }
        }
        // For sign 1 orientation 5 must hold over 50 times the energy of orientation 2, and for
        // sign -1 the reverse.
        const double ratio = sign > 0 ? e[1] / e[0] : e[0] / e[1];
        EXPECT_GT(ratio, 50.0) << "sign " << sign << ": " << e[0] << " " << e[1];
    }
}

// ---------------------------------------------------------------------------
// Shrinkage

TEST(WaveletLevelFactors, PicksAndMixesTableRows) {
    using Row = std::array<float, 6>;
    const Row row0 = {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f};
    const Row row4 = {0.5558f, 0.7981f, 0.9377f, 0.9852f, 1.0017f, 1.0192f};
    const Row row5 = {0.361f, 0.6889f, 0.9007f, 0.9747f, 0.9985f, 1.0181f};
    const Row row19 = {0.009f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f};
    Row mid;  // shape 0.55: halfway between rows 4 and 5
    for (int j = 0; j < 6; ++j) mid[j] = 0.5f * (row4[j] + row5[j]);
    // Shapes 0.5 and 0.6 hit rows 4 and 5 exactly and 0.55 mixes them evenly; shapes at or below
    // 0.05 give row 0, and 1.99 or above give row 19.
    const std::pair<float, Row> cases[] = {{-1.0f, row0}, {0.0f, row0}, {0.05f, row0},
                                           {0.5f, row4},  {0.6f, row5}, {0.55f, mid},
                                           {1.99f, row19}, {3.0f, row19}};
    for (const auto& [shape, want] : cases) {
        const Row got = levelFactors(shape);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(got[j], want[j], 2e-6f) << shape << " level " << j;
    }
}

TEST(WaveletShrink, ThresholdsScaleFactorsByLevelNoise) {
    WaveletSettings s;
    s.lumaStrength = 1.0f;
    s.guideStrength = 2.0f;
    s.chromaStrengthA = 0.5f;
    s.chromaStrengthB = 0.25f;
    // The expected numbers put luma and guide thresholds on row 4's first factor and chroma on row
    // 5's, each times its strength and divided by 1.6085 at level 0; the chroma ceiling is 2
    // there.
    const LevelGains g0 = levelGains(s, 0);
    EXPECT_FLOAT_EQ(g0.lumaT, 0.5558f / 1.6085f);
    EXPECT_FLOAT_EQ(g0.guideT, 2.0f * 0.5558f / 1.6085f);
    EXPECT_FLOAT_EQ(g0.chromaT[0], 0.5f * 0.361f / 1.6085f);
    EXPECT_FLOAT_EQ(g0.chromaT[1], 0.25f * 0.361f / 1.6085f);
    EXPECT_FLOAT_EQ(g0.chromaCeiling, 2.0f);
    // Levels past the factor table reuse its last column.
    const LevelGains g6 = levelGains(s, 6);
    // Level 6 reads row 4's last factor, 1.0192, against its own divisor 1.5957, and its chroma
    // ceiling is 1.
    EXPECT_FLOAT_EQ(g6.lumaT, 1.0192f / 1.5957f);
    EXPECT_FLOAT_EQ(g6.chromaCeiling, 1.0f);
}

TEST(WaveletShrink, GainsRampFromFloorToCeiling) {
    LevelGains g;
    g.lumaT = 0.1f;
    g.guideT = 0.2f;
    g.chromaT[0] = g.chromaT[1] = 0.1f;
    g.lumaFloor = g.chromaFloor = 0.2f;
    g.lumaCeiling = 1.0f;
    g.chromaCeiling = 2.0f;
    g.lumaSlope = g.chromaSlope = 2.5f;
    // Magnitudes in, gains expected. Luma ramps over 0.1 .. 0.35 to 1,
    // chroma's own gain over 0.1 .. 0.35 to 2, the luma guide from 0.2 up
    // with four times the luma magnitude's excess.
    struct Case {
        float mY, mC1, mC2, gY, gC1, gC2;
    };
    const Case cases[] = {
        {0.05f, 0.05f, 0.0f, 0.2f, 0.2f, 0.2f},     // below every threshold: floors
        {0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f},       // at the thresholds: floors
        {0.225f, 0.1625f, 0.2f, 0.5f, 0.5f, 0.8f},  // on the ramps; guide 0.1 too low
        {0.35f, 0.3f, 0.11f, 1.0f, 1.6f, 0.6f},     // luma full; C2 lifted by the guide
        {0.45f, 0.11f, 0.11f, 1.0f, 1.0f, 1.0f},    // guide 1.0 beats own gains
        {1.0f, 0.05f, 0.5f, 1.0f, 2.0f, 2.0f},      // guide held at the ceiling
        {0.05f, 0.4f, 0.35f, 0.2f, 2.0f, 2.0f},     // own gains held at the ceiling
    };
    for (const Case& c : cases) {
        // Same magnitude in different directions: the gain is real.
        float re[3] = {0.6f * c.mY, 0.8f * c.mC1, -c.mC2};
        float im[3] = {0.8f * c.mY, -0.6f * c.mC1, 0.0f};
        const float re0[3] = {re[0], re[1], re[2]}, im0[3] = {im[0], im[1], im[2]};
        float* pr[3] = {&re[0], &re[1], &re[2]};
        float* pi[3] = {&im[0], &im[1], &im[2]};
        float scratch[3];
        shrinkCoefficients(g, pr, pi, 1, scratch);
        const float want[3] = {c.gY, c.gC1, c.gC2};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(re[k], want[k] * re0[k], 1e-6f) << "mY " << c.mY << " plane " << k;
            EXPECT_NEAR(im[k], want[k] * im0[k], 1e-6f) << "mY " << c.mY << " plane " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// The stage

struct Tile {
    // Owns the three planes and keeps raw pointers beside them, since ref::waveletDenoise takes an
    // array of Image pointers.
    std::unique_ptr<Image> p[3];
    Image* ptr[3];
    Tile(std::unique_ptr<Image> y, std::unique_ptr<Image> c1, std::unique_ptr<Image> c2) {
        p[0] = std::move(y);
        p[1] = std::move(c1);
        p[2] = std::move(c2);
        for (int k = 0; k < 3; ++k) ptr[k] = p[k].get();
    }
};

WaveletSettings strong() {
    WaveletSettings s;
    s.lumaStrength = 0.8f;
    s.guideStrength = 0.8f;
    s.chromaStrengthA = s.chromaStrengthB = 0.4f;
    s.lumaFloor = s.chromaFloor = 0.2f;
    return s;
}

TEST(WaveletDenoise, ZeroPlanesStayZero) {
    auto zero = [](int, int) { return 0.0f; };
    Tile t(makePlane(64, 48, zero), makePlane(64, 48, zero), makePlane(64, 48, zero));
    // Gains only scale coefficients, so an all-zero tile must come back exactly zero.
    ASSERT_EQ(ref::waveletDenoise(strong(), t.ptr), 0);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(t.p[k]->row(y)[x], 0.0f) << k;
}

// With chroma strengths 0 every chroma gain sits at its level's ceiling:
// level 0 detail doubles, level 1 gains 10 %, level 2 5 %, the rest stays.
TEST(WaveletDenoise, ZeroChromaStrengthRaisesChromaDetailToCeilings) {
    const int n = 64, levels = 5;
    auto c1 = texturedPlane(n, n, 3u);
    auto c2 = makePlane(n, n, [](int x, int y) { return 0.1f * std::sin(0.7f * x) * std::cos(0.3f * y); });
    const Image* originals[2] = {c1.get(), c2.get()};
    std::unique_ptr<Image> expected[2];
    for (int k = 0; k < 2; ++k) {
        const Image& src = *originals[k];
        expected[k] = copyOf(src);
        const float ceiling[3] = {2.0f, 1.1f, 1.05f};
        // Levels 0 to 2 add (ceiling - 1) times their detail; levels 3 and 4 have ceiling 1 and
        // are left as they are.
        for (int L = 0; L < 3; ++L) {
            auto rest = withoutLevel(src, levels, L);  // src minus level L's detail
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    expected[k]->row(y)[x] += (ceiling[L] - 1.0f) * (src.row(y)[x] - rest->row(y)[x]);
        }
    }
    WaveletSettings s;
    s.lumaStrength = 0.3f;
    s.lumaFloor = s.chromaFloor = 0.2f;
    // With both guide strengths the chroma must match, since the guide can raise a gain no higher
    // than the ceiling the chroma already holds.
    for (float guide : {0.0f, 0.3f}) {
        s.guideStrength = guide;
        Tile t(texturedPlane(n, n, 5u), copyOf(*c1), copyOf(*c2));
        ASSERT_EQ(ref::waveletDenoise(s, t.ptr, levels), 0);
        EXPECT_LT(maxDiff(*t.p[1], *expected[0]), 1e-5f) << guide;
        EXPECT_LT(maxDiff(*t.p[2], *expected[1]), 1e-5f) << guide;
    }
}

TEST(WaveletDenoise, ReducesNoiseAndKeepsStepEdge) {
    const int n = 128, edge = 64;
    const float low = 0.2f, high = 0.7f, sigma = 0.02f;
    auto clean = [&](int x, int y) {
        return (x < edge ? low : high) + 0.1f * std::sin(0.05f * y) * std::cos(0.04f * x);
    };
    Noise noise(2024u);
    // Step of 0.5 at column 64 with a slow sinusoid on top and Gaussian noise of sigma 0.02.
    auto noisy = makePlane(n, n, [&](int x, int y) { return clean(x, y) + sigma * noise.gauss(); });
    auto flat = [](int, int) { return 0.0f; };
    Tile t(copyOf(*noisy), makePlane(n, n, flat), makePlane(n, n, flat));
    WaveletSettings s;
    s.lumaStrength = 0.1f;  // "Luma Noise" at its maximum
    s.lumaFloor = s.chromaFloor = 0.2f;
    ASSERT_EQ(ref::waveletDenoise(s, t.ptr), 0);

    auto rmse = [&](const Image& img) {
        double se = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double d = img.row(y)[x] - clean(x, y);
                se += d * d;
            }
        return std::sqrt(se / (n * n));
    };
    const double before = rmse(*noisy), after = rmse(*t.p[0]);
    // Denoising must at least halve the error against the clean plane.
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;

    // Edge height: column means two pixels either side of the step.
    auto columnMean = [&](int x) {
        double s = 0;
        // Subtracting the clean plane's sinusoid leaves the step plus what the denoiser left, so
        // the difference of columns 65 and 62 measures the edge's height, which must stay within 5
        // % of 0.5.
        for (int y = 0; y < n; ++y) s += t.p[0]->row(y)[x] - (clean(x, y) - (x < edge ? low : high));
        return s / n;
    };
    EXPECT_NEAR(columnMean(edge + 1) - columnMean(edge - 2), high - low, 0.05 * (high - low));
}

TEST(WaveletDenoise, PrepareRefusesWhatCannotBeTransformed) {
    struct Case {
        int w, h, levels, result;
    };
    // Prepare returns 9 for a nonpositive width or height or zero levels, and accepts 16 x 16 even
    // though the transform would refuse that plane.
    for (auto c : {Case{0, 64, 5, 9}, Case{64, -1, 5, 9}, Case{64, 64, 0, 9}, Case{64, 64, 5, 0},
                   Case{16, 16, 5, 0}, Case{64, 64, 7, 0}}) {
        WaveletDenoiser d;
        EXPECT_EQ(d.prepare(c.w, c.h, c.levels), c.result) << c.w << "x" << c.h << " " << c.levels;
    }
    WaveletDenoiser d;
    ASSERT_EQ(d.prepare(64, 64, 5), 0);
    // Eight levels throw the int 5 rather than returning a status.
    try {
        d.prepare(64, 64, 8);
        ADD_FAILURE() << "8 levels accepted";
    } catch (int code) {
        EXPECT_EQ(code, 5);
    }
    // The failed prepare left no transforms behind.
    auto p = makePlane(64, 64, [](int, int) { return 0.5f; });
    // Run returns 4 afterwards, as it does when never prepared.
    EXPECT_EQ(d.run(*p, *p, *p, strong()), 4);
}

TEST(WaveletDenoise, RunRefusesPlanesOfAnotherSizeUntouched) {
    WaveletDenoiser d;
    auto a = texturedPlane(64, 64, 1u), b = texturedPlane(64, 64, 2u), odd = texturedPlane(64, 63, 3u);
    auto a0 = copyOf(*a), b0 = copyOf(*b);
    EXPECT_EQ(d.run(*a, *b, *b, strong()), 4);  // not prepared
    ASSERT_EQ(d.prepare(64, 64, 5), 0);
    // A mismatched third plane is refused with 4 and the other planes are left bit for bit as they
    // were.
    EXPECT_EQ(d.run(*a, *b, *odd, strong()), 4);
    EXPECT_EQ(maxDiff(*a, *a0), 0.0f);
    EXPECT_EQ(maxDiff(*b, *b0), 0.0f);
    // A region of interest of the prepared size is what counts.
    Image big(80, 70);
    big.roiWidth = 64;
    big.roiHeight = 64;
    EXPECT_EQ(d.run(*a, *b, big, WaveletSettings{}), 0);
}

TEST(WaveletDenoise, TileUnderHalfThePaddedSizeIsLeftUnchanged) {
    Tile t(texturedPlane(16, 16, 1u), texturedPlane(16, 16, 2u), texturedPlane(16, 16, 3u));
    std::unique_ptr<Image> before[3];
    for (int k = 0; k < 3; ++k) before[k] = copyOf(*t.p[k]);
    // The call returns 0, yet a tile the transform refuses keeps every pixel.
    ASSERT_EQ(ref::waveletDenoise(strong(), t.ptr), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(maxDiff(*t.p[k], *before[k]), 0.0f) << k;
}
