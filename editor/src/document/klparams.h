// The editor's side of the ten parameters: the block and its table come
// from the filter core; here, the check of a block that arrives from
// outside, with a trace line, and the stride of the document's buffers.
#pragma once

#include <QtGlobal>

#include "klfilter.h"
#include "klparamtable.h"

// A value that is not a number (NaN, infinity) or lies outside the
// parameter's range is no setting; each becomes the parameter's default,
// with a trace line under `label`.
void klSaneParams(piParam& block, const char* label);

// Row stride of every buffer the document makes for the engine or the
// preview levels: ((width * bytesPerPixel) / 16 + 1) * 16.
qint64 klEngineStride(qint64 width, int bytesPerPixel);
