// The estimate of a JPEG's steps as the C interface gives it, for the
// exports that estimate on the caller's behalf.
#pragma once

#include "klimosvel40.h"

namespace kl {

// The tables of the image, or of the file it was decoded from when
// components (three) are given. Throws only what allocation throws.
void estimateTablesOf(const PSImage& image, const KlJpegComponent* components, KlJpegTables* out);

}  // namespace kl
