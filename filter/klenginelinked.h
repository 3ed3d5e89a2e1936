// The filter's engine entries from the engine library linked into the
// program (klhost, the quality report, tests); the editor binds them by
// name instead. Whoever includes this links klimosvel40.
#pragma once

#include "klfilter.h"

namespace kl {

inline KlEngineEntries klLinkedEngine() {
    KlEngineEntries e;
    e.enhance = &klEnhJpegRGB;
    e.enhanceRegion = &klEnhJpegRGBRegion;
    e.enhanceFidelity = &klEnhFidelityRGB;
    e.enhanceFidelityRegion = &klEnhFidelityRGBRegion;
    e.estimate = &klEstimateJpeg;
    e.estimateTables = &klEstimateJpegTables;
    e.cacheNew = &klStageCacheNew;
    e.cacheFree = &klStageCacheFree;
    e.cacheDrop = &klStageCacheDrop;
    e.cacheBytes = &klStageCacheBytes;
    e.enhanceRegionKeep = &klEnhJpegRGBRegionKeep;
    e.enhanceFidelityRegionKeep = &klEnhFidelityRGBRegionKeep;
    e.enhanceCachedRegion = &klEnhCachedRGBRegion;
    return e;
}

}  // namespace kl
