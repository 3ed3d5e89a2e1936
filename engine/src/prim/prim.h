// Primitive image and signal operations of the engine: what they share
// (statuses, sizes, rounding, argument checks) and memory. The operations
// themselves live by family in prim_geometry.h, prim_arith.h, prim_colour.h,
// prim_filters.h and prim_firmr.h.
//
// Every operation takes a region of interest and row steps in bytes and
// returns a status: 0 success, a negative error (the operation then writes
// nothing) or a positive warning. Integer forms compute exactly, scale by
// 2^-scaleFactor rounding half to even, then saturate; conversions from
// float round toward zero or to nearest-even and saturate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kl::prim {

enum Status : int {
    kOk = 0,
    kNullPtrErr = -8,
    kSizeErr = -6,
    kStepErr = -14,
    kDivByZero = 6,
};

struct Size {
    int width;
    int height;
};

enum class Round { Zero = 0, Near = 1 };

// ---------------------------------------------------------------------------
// Memory and start-up

// Aligned image blocks: rows of `width` (times 4 for the C4 form) bytes,
// the step rounded up to a multiple of 32 and the block 32-byte aligned.
// Null for a width or height of 0 or less, with *step set to 0.
std::uint8_t* malloc8uC1(int width, int height, int* step);
std::uint8_t* malloc8uC4(int width, int height, int* step);
void free(void* block);

// Chooses the code path of later calls; call once at load time.
void initDispatch();
void setFlushToZero(bool on);
void setDenormalsAreZero(bool on);

// ---------------------------------------------------------------------------
// Helpers shared by the templates

template <class T>
inline T* rowPtr(T* base, std::int64_t step, std::int64_t y) {
    using B = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + y * step);
}

// Saturates an exact integer result into T.
template <class T>
inline T saturate(std::int64_t v) {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// v * 2^-sf, rounded half to even; negative factors shift left.
inline std::int64_t scaleHalfEven(std::int64_t v, int sf) {
    if (sf == 0) return v;
    if (sf < 0) return v * (std::int64_t(1) << std::min(-sf, 31));
    if (sf > 62) return 0;
    const std::int64_t d = std::int64_t(1) << sf;
    std::int64_t q = v / d;
    std::int64_t r = v % d;
    if (r < 0) { --q; r += d; }  // floor division, remainder in [0, d)
    const std::int64_t half = d / 2;
    if (r > half || (r == half && (q & 1))) ++q;
    return q;
}

// Float to integer with the given rounding, saturating; NaN gives 0.
template <class T>
inline T roundSaturate(float v, Round mode) {
    if (std::isnan(v)) return 0;
    const float lo = static_cast<float>(std::numeric_limits<T>::min());
    const float hi = static_cast<float>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    // Rounds half to even in the default rounding mode, which the engine
    // never changes: one conversion instruction, not a library call.
    if (mode == Round::Zero) return static_cast<T>(static_cast<std::int64_t>(v));
#if defined(__SSE2__)
    return static_cast<T>(_mm_cvtss_si32(_mm_set_ss(v)));
#else
    return static_cast<T>(std::lrint(v));
#endif
}

template <class T>
constexpr bool kIsInt = std::is_integral_v<T>;

// A region whose rows hold `rowBytes` bytes each.
inline Status checkRows(const void* p, int step, Size roi, std::int64_t rowBytes) {
    if (!p) return kNullPtrErr;
    if (roi.width <= 0 || roi.height <= 0) return kSizeErr;
    if (step <= 0 || step < rowBytes) return kStepErr;
    return kOk;
}

inline Status checkImage(const void* p, int step, Size roi, std::int64_t pixelBytes) {
    return checkRows(p, step, roi, roi.width * pixelBytes);
}

// One channel of a three-channel image: the last pixel's other two samples
// need not lie in the row.
template <class T>
inline Status checkChannel(const T* p, int step, Size roi) {
    return checkRows(p, step, roi, (3 * std::int64_t(roi.width) - 2) * std::int64_t(sizeof(T)));
}

template <class... Rest>
inline Status checkAll(Status s, Rest... rest) {
    if (s != kOk) return s;
    if constexpr (sizeof...(rest) == 0) {
        return kOk;
    } else {
        return checkAll(rest...);
    }
}

}  // namespace kl::prim
