// The vector kernel sets against the plain one, bit for bit, at every
// remainder length, with ties, infinities and NaNs among the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "prim/vecops.h"

namespace {

std::vector<float> values(int n, unsigned seed) {
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e-38f, 3.0e38f};
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[std::size_t(i)] = seed % 7 == 0 ? specials[(seed >> 8) % 8] : float(int(seed >> 9) % 2001 - 1000) / 997.0f;
    }
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VectorKernels, EverySetGivesThePlainBits) {
    std::vector<kl::vec::Ops> sets;
#if defined(KL_HAVE_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) sets.push_back(kl::vec::avx2Ops());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) sets.push_back(kl::vec::avx512Ops());
#endif
    if (sets.empty()) GTEST_SKIP() << "no vector set on this processor";
    const kl::vec::Ops plain = kl::vec::plainOps();
    for (int n = 0; n <= 70; ++n) {
        const auto s = values(n, 1u + n), y = values(n, 2u + n), q1 = values(n, 3u + n), q2 = values(n, 4u + n);
        const auto x2 = values(2 * n, 5u + n);
        std::vector<float> bestRef = values(n, 6u + n), o1Ref = values(n, 7u + n), o2Ref = values(n, 8u + n);
        std::vector<float> acc1Ref = values(n, 9u + n), acc2Ref = acc1Ref;
        // Ties: some costs equal the best so far, which must stay.
        for (int i = 0; i < n; i += 5) bestRef[std::size_t(i)] = std::fabs(s[std::size_t(i)] - y[std::size_t(i)]) * 1.25f;
        const auto best0 = bestRef, o10 = o1Ref, o20 = o2Ref, acc0 = acc1Ref;
        plain.nearerChroma(s.data(), y.data(), q1.data(), q2.data(), 1.25f, bestRef.data(), o1Ref.data(), o2Ref.data(), n);
        plain.axpy1(0.3f, x2.data(), acc1Ref.data(), n);
        plain.axpy2(-1.7f, x2.data(), acc2Ref.data(), n);
        // Colours well outside 0..255, so the gamut fit's every branch runs.
        auto wide = [](std::vector<float> v) {
            for (float& x : v) x *= 300.0f;
            return v;
        };
        const auto c1 = wide(values(n, 10u + n)), c2 = wide(values(n, 11u + n)), c3 = wide(values(n, 12u + n));
        auto yccRef = std::vector<std::vector<float>>{c1, c2, c3}, rgbRef = yccRef;
        std::vector<float> mixRef(static_cast<std::size_t>(n));
        plain.yccFromRgb(yccRef[0].data(), yccRef[1].data(), yccRef[2].data(), 256.0f, 0.49f, n);
        plain.rgbFromYcc(rgbRef[0].data(), rgbRef[1].data(), rgbRef[2].data(), 1.0f / 256.0f, n);
        plain.mix2(c1.data(), c2.data(), 0.75f, 0.25f, mixRef.data(), n);
        // Indices as the upsampling makes them: each sample and a neighbour.
        std::vector<int> near(static_cast<std::size_t>(n)), other(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            near[std::size_t(i)] = i / 2;
            other[std::size_t(i)] = std::min(n - 1, std::max(0, i / 2 + (i % 2 ? 1 : -1)));
        }
        std::vector<float> gatherRef(static_cast<std::size_t>(n));
        plain.mixGather(c1.data(), near.data(), other.data(), 0.75f, 0.25f, gatherRef.data(), n);
        for (const kl::vec::Ops& set : sets) {
            auto ycc = std::vector<std::vector<float>>{c1, c2, c3}, rgb = ycc;
            std::vector<float> mix(static_cast<std::size_t>(n));
            set.yccFromRgb(ycc[0].data(), ycc[1].data(), ycc[2].data(), 256.0f, 0.49f, n);
            set.rgbFromYcc(rgb[0].data(), rgb[1].data(), rgb[2].data(), 1.0f / 256.0f, n);
            set.mix2(c1.data(), c2.data(), 0.75f, 0.25f, mix.data(), n);
            for (int c = 0; c < 3; ++c) {
                EXPECT_TRUE(sameBits(ycc[std::size_t(c)], yccRef[std::size_t(c)])) << "yccFromRgb, n " << n;
                EXPECT_TRUE(sameBits(rgb[std::size_t(c)], rgbRef[std::size_t(c)])) << "rgbFromYcc, n " << n;
            }
            EXPECT_TRUE(sameBits(mix, mixRef)) << "mix2, n " << n;
            std::vector<float> gather(static_cast<std::size_t>(n));
            set.mixGather(c1.data(), near.data(), other.data(), 0.75f, 0.25f, gather.data(), n);
            EXPECT_TRUE(sameBits(gather, gatherRef)) << "mixGather, n " << n;
            auto best = best0, o1 = o10, o2 = o20, acc1 = acc0, acc2 = acc0;
            set.nearerChroma(s.data(), y.data(), q1.data(), q2.data(), 1.25f, best.data(), o1.data(), o2.data(), n);
            set.axpy1(0.3f, x2.data(), acc1.data(), n);
            set.axpy2(-1.7f, x2.data(), acc2.data(), n);
            EXPECT_TRUE(sameBits(best, bestRef) && sameBits(o1, o1Ref) && sameBits(o2, o2Ref)) << "nearerChroma, n " << n;
            EXPECT_TRUE(sameBits(acc1, acc1Ref)) << "axpy1, n " << n;
            EXPECT_TRUE(sameBits(acc2, acc2Ref)) << "axpy2, n " << n;
        }
    }
}

// The kernels of the 8 x 8 transforms: the same bits in every set, and the
// column transform is the orthonormal DCT (its inverse gives the input back).
TEST(VectorKernels, BlockTransformsAgreeAndInvert) {
    std::vector<kl::vec::Ops> sets{kl::vec::plainOps()};
#if defined(KL_HAVE_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) sets.push_back(kl::vec::avx2Ops());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) sets.push_back(kl::vec::avx512Ops());
#endif
    std::vector<float> c(64);
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u)
        for (int j = 0; j < 8; ++j)
            c[std::size_t(8 * u + j)] = float((u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * j + 1) * u * pi / 16));
    for (int n : {1, 8, 24, 37}) {
        std::vector<float> in(std::size_t(8) * n);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(int(i * 7919 % 255) - 128);
        std::vector<std::vector<float>> results;
        for (const kl::vec::Ops& set : sets) {
            std::vector<float> coef(in.size()), back(in.size(), 0.0f), rows(in.size()), kept(in.size());
            std::vector<float> count(std::size_t(n), 0.0f), factor(std::size_t(n), 0.5f), limit(in.size());
            for (std::size_t i = 0; i < limit.size(); ++i) limit[i] = float(10 + i % 23);
            // Thresholds of 0 keep every coefficient that is not 0.
            const std::vector<float> none(in.size(), 0.0f);
            set.dct8ColumnsThreshold(c.data(), in.data(), n, none.data(), n, factor.data(), coef.data(), n,
                                     count.data(), n);
            const std::vector<float> ones(std::size_t(n), 1.0f);
            // The inverse's output as eight row pointers.
            const auto rowsOf = [n](std::vector<float>& v) {
                std::array<float*, 8> r;
                for (int k = 0; k < 8; ++k) r[std::size_t(k)] = v.data() + std::size_t(k) * std::size_t(n);
                return r;
            };
            set.idct8ColumnsAdd(c.data(), coef.data(), n, ones.data(), rowsOf(back).data(), n);
            for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(back[i], in[i], 1e-3f);
            // A scale per column acts as scaling the inputs first.
            std::vector<float> scale(static_cast<std::size_t>(n)), scaled(in.size()), viaScale(in.size(), 0.5f),
                viaInput(in.size(), 0.5f);
            for (int j = 0; j < n; ++j) scale[std::size_t(j)] = 1.0f / float(j % 7 + 1);
            for (std::size_t i = 0; i < in.size(); ++i) scaled[i] = coef[i] * scale[i % std::size_t(n)];
            set.idct8ColumnsAdd(c.data(), coef.data(), n, scale.data(), rowsOf(viaScale).data(), n);
            set.idct8ColumnsAdd(c.data(), scaled.data(), n, ones.data(), rowsOf(viaInput).data(), n);
            EXPECT_TRUE(sameBits(viaScale, viaInput)) << "n " << n;
            // Column j's transform is the block rows' transform of column j.
            std::vector<float> column(8), expected(8);
            for (int j = 0; j < n; ++j) {
                for (int r = 0; r < 8; ++r) column[std::size_t(r)] = in[std::size_t(r * n + j)];
                set.blockRows8(c.data(), column.data(), expected.data(), 1, false);
                for (int r = 0; r < 8; ++r) EXPECT_NEAR(coef[std::size_t(r * n + j)], expected[std::size_t(r)], 1e-3f);
            }
            set.blockRows8(c.data(), in.data(), rows.data(), n, false);
            // With thresholds, a coefficient is kept when |y| > t f and counted.
            set.dct8ColumnsThreshold(c.data(), in.data(), n, limit.data(), n, factor.data(), kept.data(), n,
                                     count.data(), n);
            for (int j = 0; j < n; ++j) {
                int k = 0;
                for (int r = 0; r < 8; ++r) {
                    const float y = coef[std::size_t(r * n + j)], got = kept[std::size_t(r * n + j)];
                    const bool keep = std::fabs(y) > limit[std::size_t(r * n + j)] * factor[std::size_t(j)];
                    EXPECT_EQ(got, keep ? y : 0.0f) << "n " << n << " row " << r << " column " << j;
                    k += keep;
                }
                EXPECT_EQ(count[std::size_t(j)], float(k));
            }
            for (auto* v : {&coef, &back, &rows, &kept, &count}) results.push_back(*v);
        }
        for (std::size_t i = 5; i < results.size(); ++i) EXPECT_TRUE(sameBits(results[i], results[i % 5])) << "n " << n;
    }
}

}  // namespace
