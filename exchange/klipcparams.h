// Records of the shared-memory exchange between the plug-in and the editor.
//
// The parameter segment holds one KlIpcParams; its byte layout is fixed
// (little-endian, 368 bytes) because two separately built programs read it.
// The plug-in fills every field before it starts the editor; the editor
// writes the message and the parameters first and OutStatus last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "klparamtable.h"

namespace kl {

constexpr char kParamSegmentName[] = "__korvaneMosvel_param";
constexpr char kRgbSegmentName[] = "__korvaneMosvel_rgb";
constexpr char kIccSegmentName[] = "__korvaneMosvel_srcIcc";

// OutStatus values.
enum : std::uint8_t {
    KL_OUT_OK = 0,
    KL_OUT_CANCELLED = 1,
    KL_OUT_ERROR = 2,
    KL_OUT_PENDING = 255  // the editor has not finished (or died)
};

// The plug-in's values before the host has kept any: the defaults.
constexpr double kInitialParams[KL_PARAM_COUNT] = {0.0, 2.0, 1.0,  0.8, 0.0,
                                                   0.0, 0.5, 0.05, 1.0, 0.0};

constexpr bool klInitialParamsAreDefaults() {
    for (int i = 0; i < KL_PARAM_COUNT; ++i)
        if (kInitialParams[i] != kParamTable[i].defaultValue) return false;
    return true;
}
static_assert(klInitialParamsAreDefaults());

constexpr std::size_t kMessageSize = 258;  // 257 characters and the NUL

struct KlIpcParams {
    std::uint8_t showUI;     // 1: the editor shows its window
    std::uint8_t OutStatus;  // KL_OUT_*
    char message[kMessageSize];
    std::int32_t width;     // pixels per row
    std::int32_t height;    // rows
    std::int32_t rowBytes;  // stride of the pixel segment
    std::int32_t depth;     // 1: 8 bits per channel, 2: 16 bits
    // 1: params are the plug-in's initial values, nothing kept or recorded
    // for this run (the editor may start from its automatic values); 0:
    // the host's kept values or a recorded action's (or an older plug-in).
    std::uint8_t paramsInitial;
    std::uint8_t reserved1[3];
    double params[KL_PARAM_COUNT];
    std::int32_t iccSize;  // bytes of profile in the ICC segment; 0: none
    std::uint8_t reserved2[4];
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the exchange is little-endian");
static_assert(sizeof(double) == 8, "the parameters are IEEE-754 doubles");
static_assert(std::is_standard_layout_v<KlIpcParams> && std::is_trivially_copyable_v<KlIpcParams>);
static_assert(offsetof(KlIpcParams, showUI) == 0);
static_assert(offsetof(KlIpcParams, OutStatus) == 1);
static_assert(offsetof(KlIpcParams, message) == 2);
static_assert(offsetof(KlIpcParams, width) == 260);
static_assert(offsetof(KlIpcParams, height) == 264);
static_assert(offsetof(KlIpcParams, rowBytes) == 268);
static_assert(offsetof(KlIpcParams, depth) == 272);
static_assert(offsetof(KlIpcParams, paramsInitial) == 276);
static_assert(offsetof(KlIpcParams, reserved1) == 277);
static_assert(offsetof(KlIpcParams, params) == 280);
static_assert(offsetof(KlIpcParams, iccSize) == 360);
static_assert(offsetof(KlIpcParams, reserved2) == 364);
static_assert(sizeof(KlIpcParams) == 368);

// Bytes after the last pixel row of the pixel segment (zero).
constexpr std::int64_t kRgbTailBytes = 64;
// ICC segment size without a profile, and the slack after a profile.
constexpr std::int64_t kIccEmptyCount = 16;
constexpr std::int64_t kIccSlack = 100;

// Row stride of host pixel buffers: (width * bytesPerPixel) / 16 * 16 + 16,
// so a row always has 1 to 16 spare bytes. Depth 1 or 2; in 64 bits.
std::int64_t klIpcRowBytes(std::int64_t width, int depth);

// Geometry of one exchange, checked to fit the 32-bit fields.
struct KlIpcGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::int32_t rowBytes = 0;
    std::uint64_t rgbCount = 0;  // rowBytes * height + 64: the pixel segment's count
};

// Plans the pixel segment for a filter rectangle. Refuses (false, with a
// message for the user) a non-positive size, a depth other than 1 or 2, and
// a rectangle whose rows need 2^31 bytes or more in all, rather than letting
// the 32-bit fields wrap.
bool klIpcPlanGeometry(std::int64_t width, std::int64_t height, int depth, KlIpcGeometry* out,
                       std::string* message);

// Element count of the ICC segment for a profile of iccSize bytes (0: none).
// False with a message when the size does not fit the 32-bit field.
bool klIpcIccCount(std::int64_t iccSize, std::uint64_t* count, std::string* message);

// The editor's check before it touches pixels: width, height, depth and
// rowBytes of the record describe rows that lie inside a pixel segment of
// rgbCount bytes, with the stride at least as long as a row of pixels.
bool klIpcGeometryFits(const KlIpcParams& p, std::uint64_t rgbCount);

// Copies text into the message field, cut at 257 characters, NUL-terminated.
void klIpcSetMessage(KlIpcParams& p, const char* text);

}  // namespace kl
