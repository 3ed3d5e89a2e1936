// Row kernels of the direct JPEG round trip: chroma upsampling and the
// conversion back to RGB added into the pass sums. Plain loops written for
// the compiler to vectorise; this file is compiled three times, for the baseline
// processor, with AVX2 and with AVX-512, each time inside its own namespace.
// Included inside a namespace: the including file brings <cstdint> first.

// The decoder's upsampling of one chroma row of `dw` samples to 2 dw: a
// triangle filter (3/4 nearer, 1/4 further) with the edge samples kept, or
// plain repetition for rows of two samples or fewer. For 2x2 sampling `r1`
// is the neighbouring row (above for the upper output row, below for the
// lower), mixed in the same 3:1 proportion. `tmp` holds 3 dw values; every
// intermediate fits 16 bits (at most 16 x 255 + 8).
inline void upsampleRow(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1, int dw,
                        std::uint8_t* __restrict o, std::uint16_t* __restrict tmp) {
    if (dw <= 2) {
        for (int x = 0; x < dw; ++x) o[2 * x] = o[2 * x + 1] = r0[x];
        return;
    }
    std::uint16_t* even = tmp;
    std::uint16_t* odd = tmp + dw;
    if (!r1) {
        even[0] = r0[0];
        for (int x = 1; x < dw; ++x) even[x] = std::uint16_t((r0[x] * 3 + r0[x - 1] + 1) >> 2);
        for (int x = 0; x < dw - 1; ++x) odd[x] = std::uint16_t((r0[x] * 3 + r0[x + 1] + 2) >> 2);
        odd[dw - 1] = r0[dw - 1];
    } else {
        std::uint16_t* sum = tmp + 2 * dw;
        for (int x = 0; x < dw; ++x) sum[x] = std::uint16_t(r0[x] * 3 + r1[x]);
        even[0] = std::uint16_t((sum[0] * 4 + 8) >> 4);
        for (int x = 1; x < dw; ++x) even[x] = std::uint16_t((sum[x] * 3 + sum[x - 1] + 8) >> 4);
        for (int x = 0; x < dw - 1; ++x) odd[x] = std::uint16_t((sum[x] * 3 + sum[x + 1] + 7) >> 4);
        odd[dw - 1] = std::uint16_t((sum[dw - 1] * 4 + 7) >> 4);
    }
    for (int x = 0; x < dw; ++x) {
        o[2 * x] = static_cast<std::uint8_t>(even[x]);
        o[2 * x + 1] = static_cast<std::uint8_t>(odd[x]);
    }
}

// Y, Cb, Cr of one pixel to R, G, B with the decoder's fixed-point constants
// (16 fraction bits), clamped, and added to the three sums.
inline void addYcc(int l, int cb, int cr, std::uint16_t& r, std::uint16_t& g, std::uint16_t& b) {
    const int u = cb - 128, v = cr - 128;
    int R = l + ((91881 * v + 32768) >> 16);
    int G = l + ((-22554 * u + 32768 - 46802 * v) >> 16);
    int B = l + ((116130 * u + 32768) >> 16);
    R = R < 0 ? 0 : R;
    G = G < 0 ? 0 : G;
    B = B < 0 ? 0 : B;
    R = R > 255 ? 255 : R;
    G = G > 255 ? 255 : G;
    B = B > 255 ? 255 : B;
    r = static_cast<std::uint16_t>(r + R);
    g = static_cast<std::uint16_t>(g + G);
    b = static_cast<std::uint16_t>(b + B);
}

// A row of Y, Cb, Cr converted and added to the sums.
inline void addYccRow(const std::uint8_t* __restrict y, const std::uint8_t* __restrict cb,
                      const std::uint8_t* __restrict cr, int n, std::uint16_t* __restrict r,
                      std::uint16_t* __restrict g, std::uint16_t* __restrict b) {
    for (int i = 0; i < n; ++i) addYcc(y[i], cb[i], cr[i], r[i], g[i], b[i]);
}

// The upsampling split in two, so that the decoded chroma goes straight into
// the conversion without a full-resolution row in between. First the weights
// of one row of `dw` > 2 samples: 3 r0 + r1 with the neighbouring row r1 for
// 2x2 sampling, or r0 alone, into s[0 .. dw - 1], with the edge weight
// repeated at s[-1] and s[dw]. Repeating it gives the edge outputs the
// upsampling keeps: (4 s + 8) >> 4 and (4 s + 7) >> 4, or s itself.
inline void chromaWeights(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1, int dw,
                          std::uint16_t* __restrict s) {
    if (r1)
        for (int x = 0; x < dw; ++x) s[x] = static_cast<std::uint16_t>(r0[x] * 3 + r1[x]);
    else
        for (int x = 0; x < dw; ++x) s[x] = r0[x];
    s[-1] = s[0];
    s[dw] = s[dw - 1];
}

// The upsampled sample at full-resolution position p from the weights: 3/4
// of the nearer, 1/4 of the further, with the decoder's rounding; `v2` when
// the weights mix two rows.
inline int upsampledAt(const std::uint16_t* s, int p, bool v2) {
    const int j = p >> 1, near3 = 3 * s[j];
    if (v2) return (p & 1) ? (near3 + s[j + 1] + 7) >> 4 : (near3 + s[j - 1] + 8) >> 4;
    return (p & 1) ? (near3 + s[j + 1] + 2) >> 2 : (near3 + s[j - 1] + 1) >> 2;
}

// A row of Y and chroma weights (chromaWeights) at positions x0 .. x0 + n - 1
// upsampled, converted and added to the sums.
inline void addUpsampledRow(const std::uint8_t* __restrict y, const std::uint16_t* cb, const std::uint16_t* cr,
                            bool v2, int x0, int n, std::uint16_t* __restrict r, std::uint16_t* __restrict g,
                            std::uint16_t* __restrict b) {
    for (int i = 0; i < n; ++i)
        addYcc(y[i], upsampledAt(cb, x0 + i, v2), upsampledAt(cr, x0 + i, v2), r[i], g[i], b[i]);
}

// Unconverted components added to the three sums.
inline void addRgbRow(const std::uint8_t* __restrict c0, const std::uint8_t* __restrict c1,
                      const std::uint8_t* __restrict c2, int n, std::uint16_t* __restrict r,
                      std::uint16_t* __restrict g, std::uint16_t* __restrict b) {
    for (int i = 0; i < n; ++i) {
        r[i] = static_cast<std::uint16_t>(r[i] + c0[i]);
        g[i] = static_cast<std::uint16_t>(g[i] + c1[i]);
        b[i] = static_cast<std::uint16_t>(b[i] + c2[i]);
    }
}
