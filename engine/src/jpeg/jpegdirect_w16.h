// The vector kernels of the direct JPEG round trip, in 16-bit lanes.
//
// The block coder keeps one block per 128-bit lane (two with AVX2, four with
// AVX-512): vector i holds row i of the blocks side by side, as
// libjpeg-turbo's own vector code keeps its intermediates. Products come from
// multiply-add of lane pairs into 32 bits; each 1-D pass's constants are
// regrouped so that every output is a sum of such pairs, which is the same
// integer arithmetic term for term.
//
// `O` gives the vector type V, the lane and block counts and the operations
// used below. Included inside a namespace of each vector build, after
// <cstring> and jpegdirect_rows.h (whose plain loops finish the rows).

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// The flat block the decoder gives when only the DC term is left: both IDCT
// passes reduce to one descaling.
inline std::uint64_t flatRow(int dc) {
    int v = ((dc * (1 << kPass1Bits)) + (1 << (kPass1Bits + 2))) >> (kPass1Bits + 3);
    v += 128;
    return 0x0101010101010101ull * std::uint64_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <class O>
struct W16 {
    using V = typename O::V;

    struct Pair {
        V lo, hi;  // 32-bit products of the interleaved lane pairs
    };

    static Pair interleave(V a, V b) { return {O::unpacklo16(a, b), O::unpackhi16(a, b)}; }
    static Pair madd(const Pair& p, int ka, int kb) {
        const V k = O::set32(int((std::uint32_t(std::uint16_t(kb)) << 16) | std::uint16_t(ka)));
        return {O::madd(p.lo, k), O::madd(p.hi, k)};
    }
    static Pair add(const Pair& a, const Pair& b) { return {O::add32(a.lo, b.lo), O::add32(a.hi, b.hi)}; }
    static Pair sub(const Pair& a, const Pair& b) { return {O::sub32(a.lo, b.lo), O::sub32(a.hi, b.hi)}; }
    static Pair addConst(const Pair& a, int c) {
        const V k = O::set32(c);
        return {O::add32(a.lo, k), O::add32(a.hi, k)};
    }
    // Shifts right and packs back to 16-bit lanes in order, saturating.
    template <int N>
    static V narrow(const Pair& a) {
        return O::packs32(O::template srai32<N>(a.lo), O::template srai32<N>(a.hi));
    }

    // The odd part shared by both transforms. With a = (x0, x1) and
    // b = (x2, x3) interleaved, the four outputs of x0 2446, x1 16819,
    // x2 25172, x3 12299 with the z1 .. z5 cross terms, regrouped per input.
    struct Odd {
        Pair y0, y1, y2, y3;
    };
    static Odd oddPart(const Pair& a, const Pair& b) {
        return {add(madd(a, -11363, 9633), madd(b, -6436, 2260)), add(madd(a, 9633, 2261), madd(b, -11362, 6437)),
                add(madd(a, -6436, -11362), madd(b, -2259, 9633)), add(madd(a, 2260, 6437), madd(b, 9633, 11363))};
    }

    // Forward 1-D DCT across the vectors: the first pass keeps kPass1Bits of
    // extra precision, the second removes it.
    template <bool First>
    static void fdct(V d[8]) {
        const V t0 = O::add16(d[0], d[7]), t7 = O::sub16(d[0], d[7]);
        const V t1 = O::add16(d[1], d[6]), t6 = O::sub16(d[1], d[6]);
        const V t2 = O::add16(d[2], d[5]), t5 = O::sub16(d[2], d[5]);
        const V t3 = O::add16(d[3], d[4]), t4 = O::sub16(d[3], d[4]);
        const V t10 = O::add16(t0, t3), t13 = O::sub16(t0, t3);
        const V t11 = O::add16(t1, t2), t12 = O::sub16(t1, t2);
        if (First) {
            d[0] = O::template slli16<kPass1Bits>(O::add16(t10, t11));
            d[4] = O::template slli16<kPass1Bits>(O::sub16(t10, t11));
        } else {
            const V two = O::set16(1 << (kPass1Bits - 1));
            d[0] = O::template srai16<kPass1Bits>(O::add16(O::add16(t10, t11), two));
            d[4] = O::template srai16<kPass1Bits>(O::add16(O::sub16(t10, t11), two));
        }
        constexpr int shift = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
        constexpr int half = 1 << (shift - 1);
        const Pair e = interleave(t12, t13);
        d[2] = narrow<shift>(addConst(madd(e, 4433, 4433 + 6270), half));
        d[6] = narrow<shift>(addConst(madd(e, 4433 - 15137, 4433), half));
        const Odd o = oddPart(interleave(t4, t5), interleave(t6, t7));
        d[7] = narrow<shift>(addConst(o.y0, half));
        d[5] = narrow<shift>(addConst(o.y1, half));
        d[3] = narrow<shift>(addConst(o.y2, half));
        d[1] = narrow<shift>(addConst(o.y3, half));
    }

    // Inverse 1-D DCT across the vectors, descaled by Shift.
    template <int Shift>
    static void idct(V d[8]) {
        constexpr int half = 1 << (Shift - 1);
        const Pair e04 = interleave(d[0], d[4]);
        const Pair t0 = addConst(madd(e04, 1 << kConstBits, 1 << kConstBits), half);
        const Pair t1 = addConst(madd(e04, 1 << kConstBits, -(1 << kConstBits)), half);
        const Pair e26 = interleave(d[2], d[6]);
        const Pair t2 = madd(e26, 4433, 4433 - 15137), t3 = madd(e26, 4433 + 6270, 4433);
        idctOutputs<Shift>(d, t0, t1, t2, t3, oddPart(interleave(d[7], d[5]), interleave(d[3], d[1])));
    }

    // The same when d[4] .. d[7] are zero: their products drop out, and the
    // sums are the same term for term.
    template <int Shift>
    static void idctLow(V d[8]) {
        constexpr int half = 1 << (Shift - 1);
        const V z = O::zero();
        const Pair t0 = addConst(madd(interleave(d[0], z), 1 << kConstBits, 0), half);
        const Pair e26 = interleave(d[2], z);
        const Pair t2 = madd(e26, 4433, 0), t3 = madd(e26, 4433 + 6270, 0);
        const Pair b = interleave(d[3], d[1]);
        idctOutputs<Shift>(d, t0, t0, t2, t3,
                           {madd(b, -6436, 2260), madd(b, -11362, 6437), madd(b, -2259, 9633), madd(b, 9633, 11363)});
    }

    template <int Shift>
    static void idctOutputs(V d[8], const Pair& t0, const Pair& t1, const Pair& t2, const Pair& t3, const Odd& o) {
        const Pair t10 = add(t0, t3), t13 = sub(t0, t3), t11 = add(t1, t2), t12 = sub(t1, t2);
        d[0] = narrow<Shift>(add(t10, o.y3));
        d[7] = narrow<Shift>(sub(t10, o.y3));
        d[1] = narrow<Shift>(add(t11, o.y2));
        d[6] = narrow<Shift>(sub(t11, o.y2));
        d[2] = narrow<Shift>(add(t12, o.y1));
        d[5] = narrow<Shift>(sub(t12, o.y1));
        d[3] = narrow<Shift>(add(t13, o.y0));
        d[4] = narrow<Shift>(sub(t13, o.y0));
    }

    // Transposes the 8 x 8 block in each 128-bit lane. With Low, elements
    // 4 .. 7 of every row are zero, and only rows 0 .. 3 of the result are
    // made (the rest would be zero).
    template <bool Low = false>
    static void transpose(V r[8]) {
        const V b0 = O::unpacklo16(r[0], r[1]), b2 = O::unpacklo16(r[2], r[3]);
        const V b4 = O::unpacklo16(r[4], r[5]), b6 = O::unpacklo16(r[6], r[7]);
        V b1{}, b3{}, b5{}, b7{};
        if constexpr (!Low) {
            b1 = O::unpackhi16(r[0], r[1]);
            b3 = O::unpackhi16(r[2], r[3]);
            b5 = O::unpackhi16(r[4], r[5]);
            b7 = O::unpackhi16(r[6], r[7]);
        }
        const V c0 = O::unpacklo32(b0, b2), c1 = O::unpackhi32(b0, b2);
        const V c4 = O::unpacklo32(b4, b6), c5 = O::unpackhi32(b4, b6);
        r[0] = O::unpacklo64(c0, c4);
        r[1] = O::unpackhi64(c0, c4);
        r[2] = O::unpacklo64(c1, c5);
        r[3] = O::unpackhi64(c1, c5);
        if constexpr (!Low) {
            const V c2 = O::unpacklo32(b1, b3), c3 = O::unpackhi32(b1, b3);
            const V c6 = O::unpacklo32(b5, b7), c7 = O::unpackhi32(b5, b7);
            r[4] = O::unpacklo64(c2, c6);
            r[5] = O::unpackhi64(c2, c6);
            r[6] = O::unpacklo64(c3, c7);
            r[7] = O::unpackhi64(c3, c7);
        }
    }

    // Row pass of up to kBlocks blocks (`count`) over eight rows of samples.
    static void rowGroup(const std::uint8_t* src, int srcStride, int count, std::int16_t* out, int outStride) {
        V r[8];
        const V centre = O::set16(128);
        for (int i = 0; i < 8; ++i) r[i] = O::sub16(O::loadBytes(src + std::ptrdiff_t(i) * srcStride, count), centre);
        transpose(r);
        fdct<true>(r);
        transpose(r);
        for (int i = 0; i < 8; ++i) O::storeWords(out + std::ptrdiff_t(i) * outStride, r[i], count);
    }

    // The rest of the codec for up to kBlocks blocks (`count`); lanes of
    // missing blocks code zeros and are not stored. `load(i)` gives row i of
    // the blocks' row-pass output, `store(i, v)` takes row i of the result,
    // and `storeFlat(k, row)` the eight equal rows of block k when every
    // block lost all but its DC term.
    template <class Load, class Store, class StoreFlat>
    [[gnu::always_inline]] static inline void codeWith(int count, const QuantTable& t, Load load, Store store,
                                                       StoreFlat storeFlat) {
        V r[8];
        for (int i = 0; i < 8; ++i) r[i] = load(i);
        fdct<false>(r);

        // Quantise, ((|x| + corr) * recip >> 16) >> (shift - 16) with the last
        // shift as a high multiply by scale16; then back, with the sign.
        V any = O::zero(), lower = O::zero();  // lower: rows 4 .. 7
        for (int i = 0; i < 8; ++i) {
            const V a = O::add16(O::abs16(r[i]), O::tableRow(t.corr16 + 8 * i));
            const V level = O::mulhiu16(O::mulhiu16(a, O::tableRow(t.recip16 + 8 * i)), O::tableRow(t.scale16 + 8 * i));
            any = O::or16(any, i == 0 ? O::withoutDc(level) : level);
            if (i >= 4) lower = O::or16(lower, level);
            r[i] = O::sign16(O::mullo16(level, O::tableRow(t.q + 8 * i)), r[i]);
        }

        if (O::isZero(any)) {
            alignas(64) std::int16_t dc[8 * O::kBlocks];
            O::storeAligned(dc, r[0]);
            for (int k = 0; k < count && k < O::kBlocks; ++k) storeFlat(k, flatRow(dc[8 * k]));
            return;
        }

        if (O::isZero(O::or16(lower, O::rightHalves(any)))) {
            // Only the 4 x 4 lowest frequencies left (common at low quality):
            // the first pass leaves columns 4 .. 7 zero, so after the
            // transpose rows 4 .. 7 are.
            idctLow<kConstBits - kPass1Bits>(r);
            transpose<true>(r);
            idctLow<kConstBits + kPass1Bits + 3>(r);
        } else {
            idct<kConstBits - kPass1Bits>(r);
            transpose(r);
            idct<kConstBits + kPass1Bits + 3>(r);
        }
        transpose(r);
        const V centre = O::set16(128), top = O::set16(255), zero = O::zero();
        for (int i = 0; i < 8; ++i) store(i, O::min16(O::max16(O::adds16(r[i], centre), zero), top));
    }

    // Blocks side by side.
    [[gnu::always_inline]] static inline void codeGroup(const std::int16_t* rows, int rowStride, int count,
                                                        const QuantTable& t, std::uint8_t* dst, int dstStride) {
        codeWith(
            count, t, [&](int i) { return O::loadWords(rows + std::ptrdiff_t(i) * rowStride, count); },
            [&](int i, V v) { O::storeBytes(dst + std::ptrdiff_t(i) * dstStride, v, count); },
            [&](int k, std::uint64_t row) {
                for (int i = 0; i < 8; ++i) std::memcpy(dst + std::ptrdiff_t(i) * dstStride + 8 * k, &row, 8);
            });
    }

    // Blocks from anywhere: block k at rows[k] and dst[k].
    [[gnu::always_inline]] static inline void codeScatteredGroup(const std::int16_t* const* rows, int rowStride,
                                                                 int count, const QuantTable& t,
                                                                 std::uint8_t* const* dst, int dstStride) {
        codeWith(
            count, t, [&](int i) { return O::gatherWords(rows, std::ptrdiff_t(i) * rowStride, count); },
            [&](int i, V v) { O::scatterBytes(dst, std::ptrdiff_t(i) * dstStride, v, count); },
            [&](int k, std::uint64_t row) {
                for (int i = 0; i < 8; ++i) std::memcpy(dst[k] + std::ptrdiff_t(i) * dstStride, &row, 8);
            });
    }
};

template <class O>
void rowTransformW16(const std::uint8_t* src, int srcStride, int count, std::int16_t* out, int outStride) {
    for (int k = 0; k < count; k += O::kBlocks)
        W16<O>::rowGroup(src + 8 * k, srcStride, count - k, out + 8 * k, outStride);
}

template <class O>
void codeBlocksW16(const std::int16_t* rows, int rowStride, int count, const QuantTable& t, std::uint8_t* dst,
                   int dstStride) {
    for (int k = 0; k < count; k += O::kBlocks)
        W16<O>::codeGroup(rows + 8 * k, rowStride, count - k, t, dst + 8 * k, dstStride);
}

template <class O>
void codeScatteredW16(const std::int16_t* const* rows, int rowStride, int count, const QuantTable& t,
                      std::uint8_t* const* dst, int dstStride) {
    for (int k = 0; k < count; k += O::kBlocks)
        W16<O>::codeScatteredGroup(rows + k, rowStride, count - k, t, dst + k, dstStride);
}

// The row kernels in 16-bit lanes, O::kLanes at a time. Partial vectors at
// the ends go through O::loadSpan and O::storeSpan, which touch only the
// bytes asked for.

template <class O>
typename O::V times3(typename O::V a) {
    return O::add16(O::template slli16<1>(a), a);
}

// The upsampling of the plain set (upsampleRow); each even output goes in the
// low byte of a lane and its odd neighbour in the high byte, so one store
// writes 2 kLanes outputs in order.
template <class O>
void upsampleRowW16(const std::uint8_t* r0, const std::uint8_t* r1, int dw, std::uint8_t* out,
                    std::uint16_t* tmp) {
    using V = typename O::V;
    if (dw <= 2) {
        upsampleRow(r0, r1, dw, out, tmp);
        return;
    }
    // Whole vectors where every neighbour lies inside the row; the rest one
    // sample at a time, unless partial vectors are cheap.
    const int first = O::kCheapSpans ? 0 : 1;
    const int end = O::kCheapSpans ? dw : first + (dw - 1 - first) / O::kLanes * O::kLanes;
    for (int x = first; x < end; x += O::kLanes) {
        const int n = dw - x;
        V cur = O::loadSpan(r0 + x, 0, n), prev = O::loadSpan(r0 + x - 1, -x + 1, n + 1),
          next = O::loadSpan(r0 + x + 1, 0, n - 1);
        V even, odd;
        if (r1) {
            cur = O::add16(times3<O>(cur), O::loadSpan(r1 + x, 0, n));
            prev = O::add16(times3<O>(prev), O::loadSpan(r1 + x - 1, -x + 1, n + 1));
            next = O::add16(times3<O>(next), O::loadSpan(r1 + x + 1, 0, n - 1));
            const V c3 = times3<O>(cur);
            even = O::template srli16<4>(O::add16(O::add16(c3, prev), O::set16(8)));
            odd = O::template srli16<4>(O::add16(O::add16(c3, next), O::set16(7)));
        } else {
            const V c3 = times3<O>(cur);
            even = O::template srli16<2>(O::add16(O::add16(c3, prev), O::set16(1)));
            odd = O::template srli16<2>(O::add16(O::add16(c3, next), O::set16(2)));
        }
        O::storeSpan(out + 2 * x, O::or16(even, O::template slli16<8>(odd)), 2 * n);
    }
    const auto sum = [&](int m) { return r1 ? r0[m] * 3 + r1[m] : r0[m]; };
    for (int m = end; m < dw + first; ++m) {
        const int x = m == dw ? 0 : m;  // sample 0 comes last when it is left over
        const int s = sum(x), left = sum(x > 0 ? x - 1 : x), right = sum(x < dw - 1 ? x + 1 : x);
        out[2 * x] = static_cast<std::uint8_t>(r1 ? (s * 3 + left + 8) >> 4 : (s * 3 + left + 1) >> 2);
        out[2 * x + 1] = static_cast<std::uint8_t>(r1 ? (s * 3 + right + 7) >> 4 : (s * 3 + right + 2) >> 2);
    }
    // The two ends keep the edge sample.
    if (r1) {
        out[0] = static_cast<std::uint8_t>(((r0[0] * 3 + r1[0]) * 4 + 8) >> 4);
        out[2 * dw - 1] = static_cast<std::uint8_t>(((r0[dw - 1] * 3 + r1[dw - 1]) * 4 + 7) >> 4);
    } else {
        out[0] = r0[0];
        out[2 * dw - 1] = r0[dw - 1];
    }
}

// Interleaves a and b lane by lane, multiplies and adds the pairs with (ka,
// kb), adds `bias`, shifts right by 16 and packs back to 16-bit lanes in order.
template <class O>
typename O::V maddShift16(typename O::V a, typename O::V b, int ka, int kb, int bias) {
    using P = typename W16<O>::Pair;
    const P p = W16<O>::addConst(W16<O>::madd(W16<O>::interleave(a, b), ka, kb), bias);
    return W16<O>::template narrow<16>(p);
}

// The decoder's YCbCr -> RGB added to the sums (addYcc). Each constant of
// 16 fraction bits splits into whole multiples of 65536, which leave the
// rounding alone, and a part that fits 16 bits:
//   R = Y + V + (26345 V + 32768) >> 16                  (91881 = 65536 + 26345)
//     where the rounded shift is the high half of 26345 V plus the top bit
//     of its low half
//   G = Y - V + (-22554 U + 18734 V + 32768) >> 16       (-46802 = -65536 + 18734)
//   B = Y + 2 U + (-7471 U + 16384) >> 15                (116130 = 131072 - 2 x 7471)
// with U = Cb - 128 and V = Cr - 128. Adds the first m lanes to the sums.
template <class O>
void addYccLanes(typename O::V Y, typename O::V Cb, typename O::V Cr, int m, std::uint16_t* r, std::uint16_t* g,
                 std::uint16_t* b) {
    using V = typename O::V;
    const V centre = O::set16(128), zero = O::zero(), top = O::set16(255);
    const V U = O::sub16(Cb, centre), Vc = O::sub16(Cr, centre);
    const V rk = O::set16(26345);
    V R = O::add16(O::add16(Y, Vc), O::add16(O::mulhi16(Vc, rk), O::template srli16<15>(O::mullo16(Vc, rk))));
    V G = O::add16(O::sub16(Y, Vc), maddShift16<O>(U, Vc, -22554, 18734, 32768));
    V B = O::add16(O::add16(Y, O::add16(U, U)), O::mulhrs16(U, O::set16(-7471)));
    R = O::min16(O::max16(R, zero), top);
    G = O::min16(O::max16(G, zero), top);
    B = O::min16(O::max16(B, zero), top);
    O::storeSums(r, O::add16(O::loadSums(r, m), R), m);
    O::storeSums(g, O::add16(O::loadSums(g, m), G), m);
    O::storeSums(b, O::add16(O::loadSums(b, m), B), m);
}

template <class O>
void addYccRowW16(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int n, std::uint16_t* r,
                  std::uint16_t* g, std::uint16_t* b) {
    // Whole vectors, and the tail as one more unless partial vectors are dear.
    const int end = O::kCheapSpans ? n : n / O::kLanes * O::kLanes;
    for (int x = 0; x < end; x += O::kLanes) {
        const int m = n - x;
        addYccLanes<O>(O::loadSpan(y + x, 0, m), O::loadSpan(cb + x, 0, m), O::loadSpan(cr + x, 0, m), m, r + x,
                       g + x, b + x);
    }
    if (end < n) addYccRow(y + end, cb + end, cr + end, n - end, r + end, g + end, b + end);
}

// kLanes upsampled samples from the chroma weights (chromaWeights), starting
// at the even position 2 j where s points at weight j (upsampledAt).
template <class O>
typename O::V upsampledLanes(const std::uint16_t* s, bool v2) {
    using V = typename O::V;
    const V t = O::add16(times3<O>(O::nearWeights(s)), O::sideWeights(s));
    return v2 ? O::template srli16<4>(O::add16(t, O::set32((7 << 16) | 8)))
              : O::template srli16<2>(O::add16(t, O::set32((2 << 16) | 1)));
}

// addUpsampledRow: an odd first position alone, then whole vectors from
// even positions.
template <class O>
void addUpsampledRowW16(const std::uint8_t* y, const std::uint16_t* cb, const std::uint16_t* cr, bool v2, int x0,
                        int n, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) {
    int i = 0;
    if ((x0 & 1) && n > 0) {
        addUpsampledRow(y, cb, cr, v2, x0, 1, r, g, b);
        i = 1;
    }
    const int end = O::kCheapSpans ? n : i + (n - i) / O::kLanes * O::kLanes;
    for (; i < end; i += O::kLanes) {
        const int m = n - i, j = (x0 + i) >> 1;
        addYccLanes<O>(O::loadSpan(y + i, 0, m), upsampledLanes<O>(cb + j, v2), upsampledLanes<O>(cr + j, v2), m,
                       r + i, g + i, b + i);
    }
    if (i < n) addUpsampledRow(y + i, cb, cr, v2, x0 + i, n - i, r + i, g + i, b + i);
}
