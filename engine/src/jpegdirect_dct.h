// The 1-D passes of the accurate integer DCT on vectors, lane by lane, for
// the vectorised block coders. `O` gives the vector type and its 32-bit
// operations: add, sub, mul (by a constant), shl and descale (add half, then
// shift right arithmetically). Included inside a namespace of each vector
// build.

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Forward 1-D DCT across the eight vectors. The first pass keeps kPass1Bits
// of extra precision, the second removes it.
template <class O, bool First>
__attribute__((always_inline)) inline void fdct(typename O::V d[8]) {
    using V = typename O::V;
    const V t0 = O::add(d[0], d[7]), t7 = O::sub(d[0], d[7]);
    const V t1 = O::add(d[1], d[6]), t6 = O::sub(d[1], d[6]);
    const V t2 = O::add(d[2], d[5]), t5 = O::sub(d[2], d[5]);
    const V t3 = O::add(d[3], d[4]), t4 = O::sub(d[3], d[4]);
    const V t10 = O::add(t0, t3), t13 = O::sub(t0, t3), t11 = O::add(t1, t2), t12 = O::sub(t1, t2);
    constexpr int shift = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    if (First) {
        d[0] = O::shl(O::add(t10, t11), kPass1Bits);
        d[4] = O::shl(O::sub(t10, t11), kPass1Bits);
    } else {
        d[0] = O::descale(O::add(t10, t11), kPass1Bits);
        d[4] = O::descale(O::sub(t10, t11), kPass1Bits);
    }
    const V z1 = O::mul(O::add(t12, t13), 4433);
    d[2] = O::descale(O::add(z1, O::mul(t13, 6270)), shift);
    d[6] = O::descale(O::sub(z1, O::mul(t12, 15137)), shift);

    const V o1 = O::add(t4, t7), o2 = O::add(t5, t6), o3 = O::add(t4, t6), o4 = O::add(t5, t7);
    const V z5 = O::mul(O::add(o3, o4), 9633);
    const V b1 = O::mul(o1, -7373), b2 = O::mul(o2, -20995);
    const V b3 = O::add(O::mul(o3, -16069), z5), b4 = O::add(O::mul(o4, -3196), z5);
    d[7] = O::descale(O::add(O::add(O::mul(t4, 2446), b1), b3), shift);
    d[5] = O::descale(O::add(O::add(O::mul(t5, 16819), b2), b4), shift);
    d[3] = O::descale(O::add(O::add(O::mul(t6, 25172), b2), b3), shift);
    d[1] = O::descale(O::add(O::add(O::mul(t7, 12299), b1), b4), shift);
}

// Inverse 1-D DCT across the eight vectors, descaled by `shift`.
template <class O>
__attribute__((always_inline)) inline void idct(typename O::V d[8], int shift) {
    using V = typename O::V;
    const V z1 = O::mul(O::add(d[2], d[6]), 4433);
    const V t2 = O::sub(z1, O::mul(d[6], 15137)), t3 = O::add(z1, O::mul(d[2], 6270));
    const V t0 = O::shl(O::add(d[0], d[4]), kConstBits), t1 = O::shl(O::sub(d[0], d[4]), kConstBits);
    const V t10 = O::add(t0, t3), t13 = O::sub(t0, t3), t11 = O::add(t1, t2), t12 = O::sub(t1, t2);

    const V o0 = d[7], o1 = d[5], o2 = d[3], o3 = d[1];
    const V z5 = O::mul(O::add(O::add(o0, o2), O::add(o1, o3)), 9633);
    const V m1 = O::mul(O::add(o0, o3), -7373), m2 = O::mul(O::add(o1, o2), -20995);
    const V m3 = O::add(O::mul(O::add(o0, o2), -16069), z5), m4 = O::add(O::mul(O::add(o1, o3), -3196), z5);
    const V p0 = O::add(O::add(O::mul(o0, 2446), m1), m3);
    const V p1 = O::add(O::add(O::mul(o1, 16819), m2), m4);
    const V p2 = O::add(O::add(O::mul(o2, 25172), m2), m3);
    const V p3 = O::add(O::add(O::mul(o3, 12299), m1), m4);

    d[0] = O::descale(O::add(t10, p3), shift);
    d[7] = O::descale(O::sub(t10, p3), shift);
    d[1] = O::descale(O::add(t11, p2), shift);
    d[6] = O::descale(O::sub(t11, p2), shift);
    d[2] = O::descale(O::add(t12, p1), shift);
    d[5] = O::descale(O::sub(t12, p1), shift);
    d[3] = O::descale(O::add(t13, p0), shift);
    d[4] = O::descale(O::sub(t13, p0), shift);
}

// The flat block the decoder gives when only the DC term is left: both IDCT
// passes reduce to one descaling.
inline std::uint64_t flatRow(int dc) {
    int v = ((dc * (1 << kPass1Bits)) + (1 << (kPass1Bits + 2))) >> (kPass1Bits + 3);
    v += 128;
    return 0x0101010101010101ull * std::uint64_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
