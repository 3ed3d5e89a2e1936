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

// The plain set, then every vector set the processor has.
std::vector<kl::vec::Ops> everySet() {
    std::vector<kl::vec::Ops> sets{kl::vec::plainOps()};
#if defined(KL_HAVE_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) sets.push_back(kl::vec::avx2Ops());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) sets.push_back(kl::vec::avx512Ops());
#endif
    return sets;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VectorKernels, EverySetGivesThePlainBits) {
    std::vector<kl::vec::Ops> sets = everySet();
    sets.erase(sets.begin());  // the vector sets alone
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
        // Three rows of weights for each of 11 classes, as the trained
        // filters take them, over rows of samples 7 longer than the output.
        std::vector<int> cls(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) cls[std::size_t(i)] = (i * 7) % 11;
        // Finite values: which NaN a sum of several keeps is the compiler's choice.
        auto finite = [](std::vector<float> v) {
            for (float& x : v) x = std::isfinite(x) && std::fabs(x) < 1e30f ? x : 0.5f;
            return v;
        };
        const auto classWeights = finite(values(11 * 3 * 8, 13u + n));
        const auto r0 = finite(values(n + 7, 14u + n)), r1 = finite(values(n + 7, 15u + n)),
                   r2 = finite(values(n + 7, 16u + n)), centres = finite(values(n, 17u + n));
        const float* const rows[3] = {r0.data(), r1.data(), r2.data()};
        std::vector<float> dotRef(static_cast<std::size_t>(n));
        plain.classDot8(classWeights.data(), 3, cls.data(), rows, centres.data(), dotRef.data(), n);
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
            std::vector<float> dot(static_cast<std::size_t>(n));
            set.classDot8(classWeights.data(), 3, cls.data(), rows, centres.data(), dot.data(), n);
            EXPECT_TRUE(sameBits(dot, dotRef)) << "classDot8, n " << n;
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
// fused shrinkage is the orthonormal DCT, the thresholds, the block's weight
// and the inverse, on blocks that take each of its shortcuts (only the top
// row kept, only the top four, all eight) beside ones that do not.
TEST(VectorKernels, BlockTransformsAgreeAndInvert) {
    const std::vector<kl::vec::Ops> sets = everySet();
    std::vector<float> c(64);
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u)
        for (int j = 0; j < 8; ++j)
            c[std::size_t(8 * u + j)] = float((u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * j + 1) * u * pi / 16));
    std::vector<float> weights(65);
    for (int k = 0; k <= 64; ++k) weights[std::size_t(k)] = 1.0f / float(k + 1);

    // Blocks by kind: 0 every column constant down (only the top row of
    // outputs is not 0), 1 all zero, 2 varied.
    const int kinds[] = {0, 2, 2, 0, 1, 2, 0};
    for (int blocks = 1; blocks <= 7; ++blocks) {
        const int n = 8 * blocks, stride = n + 3;
        std::vector<float> in(std::size_t(8) * std::size_t(stride), 0.0f), f(static_cast<std::size_t>(n));
        for (int k = 0; k < blocks; ++k)
            for (int u = 0; u < 8; ++u) {
                f[std::size_t(8 * k + u)] = u ? 99.0f : 0.5f + 0.25f * float(k % 3);
                for (int r = 0; r < 8; ++r) {
                    const int kind = kinds[(k + blocks) % 7], i = r * stride + 8 * k + u;
                    in[std::size_t(i)] =
                        kind == 1 ? 0.0f : kind == 0 ? float(u * 13 % 29 - 14) : float(i * 7919 % 255 - 128);
                }
            }
        // Thresholds of 0 keep what is not 0; then with rows 4..7 never kept,
        // and with real thresholds.
        std::vector<std::vector<float>> limits(3, std::vector<float>(64, 0.0f));
        for (int k = 32; k < 64; ++k) limits[1][std::size_t(k)] = 1e30f;
        for (int k = 0; k < 64; ++k) limits[2][std::size_t(k)] = float(8 + k % 23);
        limits[2][0] = -1.0f;
        std::vector<std::vector<float>> results;
        for (const kl::vec::Ops& set : sets) {
            for (const auto& t : limits) {
                // Outputs start at +0 and -0 (the sums' signs of zero must agree too).
                std::vector<float> out(std::size_t(8) * std::size_t(n)), weight(std::size_t(n), 0.25f);
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? -0.0f : 0.0f;
                float* rows[8];
                for (int r = 0; r < 8; ++r) rows[r] = out.data() + std::size_t(7 - r) * std::size_t(n);
                set.shrinkBlocks(c.data(), in.data(), stride, t.data(), f.data(), weights.data(), rows, weight.data(),
                                 blocks);
                for (int k = 0; k < blocks; ++k) {
                    // The plain definition in double.
                    double coef[64];
                    int kept = 0;
                    for (int v = 0; v < 8; ++v)
                        for (int u = 0; u < 8; ++u) {
                            double y = 0;
                            for (int j = 0; j < 8; ++j)
                                y += double(c[std::size_t(8 * v + j)]) * in[std::size_t(j * stride + 8 * k + u)];
                            const double limit = double(t[std::size_t(8 * v + u)]) * f[std::size_t(8 * k)];
                            const bool keep = limit < 0 || std::fabs(y) > std::max(limit, 1e-4);
                            coef[8 * v + u] = keep ? y : 0.0;
                            kept += keep;
                        }
                    const float w = weights[std::size_t(kept)];
                    for (int u = 0; u < 8; ++u) {
                        EXPECT_EQ(weight[std::size_t(8 * k + u)], 0.25f + w) << "blocks " << blocks << " block " << k;
                        for (int j = 0; j < 8; ++j) {
                            double x = 0;
                            for (int v = 0; v < 8; ++v) x += double(c[std::size_t(8 * v + j)]) * coef[8 * v + u];
                            EXPECT_NEAR(rows[j][8 * k + u], x * w, 1e-3) << "blocks " << blocks << " block " << k;
                        }
                    }
                }
                results.push_back(out);
                results.push_back(weight);
            }
            // Row transforms: each run of 8 is the plain product.
            std::vector<float> runs(static_cast<std::size_t>(n));
            set.blockRows8(c.data(), in.data() + stride, runs.data(), blocks, false);
            for (int k = 0; k < blocks; ++k)
                for (int u = 0; u < 8; ++u) {
                    double y = 0;
                    for (int j = 0; j < 8; ++j)
                        y += double(c[std::size_t(8 * u + j)]) * in[std::size_t(stride + 8 * k + j)];
                    EXPECT_NEAR(runs[std::size_t(8 * k + u)], y, 1e-3);
                }
            results.push_back(runs);
        }
        const std::size_t perSet = results.size() / sets.size();
        for (std::size_t i = perSet; i < results.size(); ++i)
            EXPECT_TRUE(sameBits(results[i], results[i % perSet])) << "blocks " << blocks << " result " << i % perSet;
    }
}

}  // namespace

// The kernels of the block groups: the same bits in every set, and each
// what its definition says. The distances of a row against a plain sum of
// squares; the stack's shrinkage keeps everything (limits below 0) and
// gives it back, or keeps the rows' first values alone; blocks added at
// overlapping places all count.
TEST(VectorKernels, GroupKernelsAgreeWithTheirDefinitions) {
    const std::vector<kl::vec::Ops> sets = everySet();
    for (int n = 1; n <= 40; n += 13) {
        const auto a = values(n + 7, 20u + n), b = values(n + 7, 21u + n);
        std::vector<float> finiteA(a), finiteB(b);
        for (float& v : finiteA) v = std::isfinite(v) && std::fabs(v) < 1e3f ? v : 0.5f;
        for (float& v : finiteB) v = std::isfinite(v) && std::fabs(v) < 1e3f ? v : -0.5f;
        std::vector<std::vector<float>> sums, rows;
        for (const kl::vec::Ops& set : sets) {
            std::vector<float> d(std::size_t(n) + 7), out(static_cast<std::size_t>(n));
            std::vector<float> col(static_cast<std::size_t>(n));
            set.squareSums8(finiteA.data(), finiteB.data(), d.data(), out.data(), n);
            for (int i = 0; i < n; ++i) {
                double s = 0;
                for (int k = 0; k < 8; ++k)
                    s += std::pow(double(finiteA[std::size_t(i + k)]) - finiteB[std::size_t(i + k)], 2);
                EXPECT_NEAR(out[std::size_t(i)], s, 1e-4 * (1 + s)) << "squareSums8, n " << n << ", i " << i;
            }
            // Eight rows of n, 3 apart beyond their length.
            const auto r = values(8 * (n + 3), 22u + n);
            set.sumRows8(r.data(), n + 3, col.data(), n);
            sums.push_back(out);
            rows.push_back(col);
        }
        for (std::size_t k = 1; k < sets.size(); ++k) {
            EXPECT_TRUE(sameBits(sums[k], sums[0])) << "squareSums8, n " << n;
            EXPECT_TRUE(sameBits(rows[k], rows[0])) << "sumRows8, n " << n;
        }
    }

    for (int k : {1, 2, 8, 16}) {
        auto stack = values(64 * k, 30u + k);
        for (float& v : stack) v = std::isfinite(v) && std::fabs(v) < 1e3f ? v : 1.0f;
        std::vector<float> keepAll(64, -1.0f), keepNone(64, std::numeric_limits<float>::infinity());
        std::vector<std::vector<float>> results;
        for (const kl::vec::Ops& set : sets) {
            auto all = stack, firsts = stack;
            EXPECT_EQ(set.shrinkGroup(all.data(), k, keepAll.data()), 64 * k);
            for (std::size_t i = 0; i < all.size(); ++i)
                ASSERT_NEAR(all[i], stack[i], 1e-3f) << "k " << k << ", i " << i;
            EXPECT_EQ(set.shrinkGroup(firsts.data(), k, keepNone.data()), k);
            for (int g = 0; g < k; ++g)
                for (int q = 0; q < 64; ++q) {
                    // The first values go through the transform and back; the rest are 0.
                    const float want = q ? 0.0f : stack[std::size_t(64 * g)];
                    ASSERT_NEAR(firsts[std::size_t(64 * g + q)], want, 1e-3f) << "k " << k << ", row " << g;
                }
            results.push_back(all);
            results.push_back(firsts);
        }
        for (std::size_t s = 2; s < results.size(); ++s)
            EXPECT_TRUE(sameBits(results[s], results[s % 2])) << "shrinkGroup, k " << k;
    }

    // Three blocks in a 12 x 10 plane, the second overlapping the first.
    const std::int64_t at[3] = {0, 12 * 1 + 2, 12 * 2 + 4};
    std::vector<float> blocks(3 * 64);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = float(i % 7) - 3.0f;
    std::vector<std::vector<float>> planes;
    for (const kl::vec::Ops& set : sets) {
        std::vector<float> acc(120, 1.0f), weight(120, 0.0f);
        set.addBlocks(blocks.data(), at, 3, 0.5f, acc.data(), weight.data(), 12);
        std::vector<float> wantAcc(120, 1.0f), wantWeight(120, 0.0f);
        for (int g = 0; g < 3; ++g)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const std::size_t o = std::size_t(at[g] + 12 * y + x);
                    wantAcc[o] += 0.5f * blocks[std::size_t(64 * g + 8 * y + x)];
                    wantWeight[o] += 0.5f;
                }
        EXPECT_TRUE(sameBits(acc, wantAcc));
        EXPECT_TRUE(sameBits(weight, wantWeight));
        planes.push_back(acc);
    }
}
