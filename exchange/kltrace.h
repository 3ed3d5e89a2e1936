// The file trace of the plug-in and of the segment code in both processes.
//
// Active while the environment variable KLTRACE exists (an empty value
// counts), checked on every call. Lines go to "kltrace.txt" in the user's
// documents folder, each written by one open-append-close, so lines from
// several processes interleave whole. A trace call never fails its caller:
// a missing folder or an unwritable file makes it do nothing.
#pragma once

#include <cstdint>
#include <string>

namespace kl {

// "label - text"
void klTraceText(const char* label, const char* text);
// "label - value" in decimal
void klTraceNumber(const char* label, std::int64_t value);
// "label - address" printed with %p
void klTracePointer(const char* label, const void* address);

// The first call in a process rewrites the file with "title new session"
// and the system information; later calls do nothing.
void klTraceHeader(const char* title);

bool klTraceEnabled();

// $XDG_DOCUMENTS_DIR/kltrace.txt, else $HOME/Documents/kltrace.txt when that
// folder exists, else $HOME/kltrace.txt; empty when none of them is known.
std::string klTraceFilePath();

}  // namespace kl
