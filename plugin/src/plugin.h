// Internals of the filter plug-in: the state of one host call and the
// pieces the selectors share. Everything runs on the host's calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "klfilterapi.h"
#include "klipcparams.h"

namespace klp {

constexpr std::int64_t kParamBlockBytes = sizeof(double) * kl::KL_PARAM_COUNT;  // 80
constexpr std::int64_t kGlobalBytes = 4;
// The global word: 1 while the parameter block holds the initial values,
// which no run has used yet; 0 once a run has (the block is then the kept
// one the host hands back).
constexpr std::int32_t kGlobalsInitial = 1;

// The host's arguments of the current call and the handles locked for it.
struct Call {
    FilterRecord* rec = nullptr;
    std::intptr_t* data = nullptr;  // holds the global handle between calls
    std::int16_t* result = nullptr;
    double* params = nullptr;         // the locked parameter block, ten doubles
    std::int32_t* globals = nullptr;  // the locked global word

    void setResult(OSErr e) { *result = e; }
    Handle globalHandle() const { return reinterpret_cast<Handle>(*data); }
};

// ---- handles (pluginmain.cpp) ----
bool allocParameters(Call& c);
bool allocGlobals(Call& c);
// Locks both handles and keeps the pointers; sets the result on failure.
bool lockHandles(Call& c);
void resetParameters(Call& c);

// ---- rectangles and pixels (pixels.cpp) ----
// The filter rectangle, from the 32-bit form whenever the host offers it.
VRect filterRect(const FilterRecord& rec);
// 1 for RGB, 2 for 48-bit RGB, 0 for anything else.
int depthOfMode(std::int16_t imageMode);
void setRequestRects(FilterRecord& rec, const VRect& in, const VRect& out, const VRect& mask);
// The whole rectangle in one request, rows copied to or from a buffer
// with the given stride. False when the host refuses the request.
bool getInData(FilterRecord& rec, const VRect& r, std::uint8_t* dst, std::int64_t stride);
bool saveOutData(FilterRecord& rec, const VRect& r, const std::uint8_t* src, std::int64_t stride);

// ---- messages ----
// A warning box "Cannot Proceed"; the host adds no message of its own.
void showMessage(Call& c, const char* text);

// ---- selectors ----
void doStart(Call& c);  // start.cpp

// ---- recorded parameters (script.cpp) ----
// `recorded` tells whether the host handed a recorded action (even one
// without values).
OSErr readScriptParameters(Call& c, std::uint8_t* showUI, bool* recorded);
OSErr writeScriptParameters(Call& c);
// Replaces values that are not finite or out of range by the defaults, with
// a trace line naming each and where it came from.
void checkParameters(double* block, const char* source);

}  // namespace klp
