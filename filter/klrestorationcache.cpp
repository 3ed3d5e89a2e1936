/*
 * Wraps the engine's stage cache so that one region's restoration can serve later calls. run
 * either lets the engine finish from the kept restoration, or runs the whole method through a keep
 * entry and records in m_key what that restoration came from. keyOf builds that record, and serves
 * decides whether a kept restoration covers a new call. m_valid tells whether the engine's cache
 * holds a restoration matching m_key; drop clears it, the counters record hits and fresh keeps,
 * and one mutex serialises every public call.
 */
#include "klrestorationcache.h"

#include <cstring>

namespace kl {

KlRestorationCache::KlRestorationCache(const KlEngineEntries& engine, std::int64_t budget) : m_engine(engine) {
    // All five entries are required. The two keep entries are checked per method in run, so when
    // one is missing only that method falls back to klRunMethod.
    const bool entries = engine.cacheNew && engine.cacheFree && engine.cacheDrop && engine.cacheBytes &&
                         engine.enhanceCachedRegion;
    // Any result of cacheNew other than 1 leaves m_cache null, which run treats as having no
    // cache.
    if (entries && budget > 0 && engine.cacheNew(budget, &m_cache) != 1) m_cache = nullptr;
}

KlRestorationCache::~KlRestorationCache() {
    if (m_cache) m_engine.cacheFree(m_cache);
}

KlRestorationCache::Key KlRestorationCache::keyOf(KlMethod method, const ImageJob& job, const KlEngineArgs& args,
                                                  const KlFidelitySettings& fidelity, const KlRegion& region) {
    Key k;
    k.method = method;
    // Only the chosen method's restoration arguments go into the key. The other method's fields
    // stay at their zero defaults, so they compare equal in serves.
    if (method == KlMethod::Standard) {
        k.reduce = args.reduce;
        k.chromaSampling = args.chromaSampling;
    } else {
        k.fidelity = fidelity;
        // Without tables the key keeps its zero-filled tables. Clearing the pointer lets equal
        // tables held at different addresses compare equal.
        if (fidelity.tables) k.tables = *fidelity.tables;
        k.fidelity.tables = nullptr;  // compared by content
    }
    k.pixels = job.srcPixels;
    k.pixelType = job.pixelType;
    k.width = job.width;
    k.height = job.height;
    k.stride = job.srcStride;
    k.x = region.x;
    k.y = region.y;
    k.w = region.width;
    k.h = region.height;
    return k;
}

bool KlRestorationCache::serves(const Key& kept, const Key& asked) {
    const KlFidelitySettings &f = kept.fidelity, &g = asked.fidelity;
    const bool sameFidelity = f.quality == g.quality && f.phaseX == g.phaseX && f.phaseY == g.phaseY &&
                              f.chromaSampling == g.chromaSampling && f.strength == g.strength &&
                              f.components == g.components && f.level == g.level &&
                              std::memcmp(&kept.tables, &asked.tables, sizeof(KlJpegTables)) == 0;
    // The asked region must lie inside the kept one. For example, kept 0,0 100×100 serves 10,20
    // 50×80 (60 ≤ 100, 100 ≤ 100) but not 10,20 95×80 (105 > 100).
    return kept.method == asked.method && kept.reduce == asked.reduce &&
           kept.chromaSampling == asked.chromaSampling && sameFidelity && kept.pixels == asked.pixels &&
           kept.pixelType == asked.pixelType && kept.width == asked.width && kept.height == asked.height &&
           kept.stride == asked.stride && asked.x >= kept.x && asked.y >= kept.y &&
           asked.x + asked.w <= kept.x + kept.w && asked.y + asked.h <= kept.y + kept.h;
}

int KlRestorationCache::run(KlMethod method, const ImageJob& job, const KlEngineArgs& a,
                            const KlFidelitySettings& f, const KlRegion& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool fidelity = klHighFidelity(method);
    const bool keeps = fidelity ? m_engine.enhanceFidelityRegionKeep != nullptr : m_engine.enhanceRegionKeep != nullptr;
    if (!m_cache || !keeps)
        return klRunMethod(m_engine, method, job, a, f, &r);
    const Key key = keyOf(method, job, a, f, r);
    if (m_valid && serves(m_key, key)) {
        const int rc = m_engine.enhanceCachedRegion(&job, r.x, r.y, r.width, r.height, r.pixels, r.stride, m_cache,
                                                    a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain,
                                                    a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape,
                                                    a.edgeRadius, a.edgeThreshold, a.saturation, a.grain);
        // Later stages that reach further than the kept tiles: the whole method.
        if (rc != KL_ENH_NOT_CACHED) {
            // Any result other than KL_ENH_NOT_CACHED is final, errors included. Only KL_ENH_DONE
            // counts as a reuse.
            if (rc == KL_ENH_DONE) ++m_reused;
            return rc;
        }
    }
    // Cleared before the run so that a failure leaves nothing marked valid under the new key.
    m_valid = false;
    m_key = key;
    const int rc =
        fidelity ? m_engine.enhanceFidelityRegionKeep(&job, r.x, r.y, r.width, r.height, r.pixels, r.stride, m_cache,
                                                      &f, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius,
                                                      a.edgeGain, a.colorGuide, a.chromaNoiseA, a.chromaNoiseB,
                                                      a.chromaShape, a.edgeRadius, a.edgeThreshold, a.saturation,
                                                      a.grain)
                 : m_engine.enhanceRegionKeep(&job, r.x, r.y, r.width, r.height, r.pixels, r.stride, m_cache,
                                              a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen,
                                              a.sharpRadius, a.edgeGain, a.colorGuide, a.chromaNoiseA,
                                              a.chromaNoiseB, a.chromaShape, a.edgeRadius, a.edgeThreshold,
                                              a.saturation, a.grain);
    m_valid = rc == KL_ENH_DONE;
    if (m_valid) ++m_kept;
    return rc;
}

void KlRestorationCache::drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_valid = false;
    if (m_cache) m_engine.cacheDrop(m_cache);
}

std::int64_t KlRestorationCache::bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int64_t n = 0;
    if (m_cache) m_engine.cacheBytes(m_cache, &n);
    return n;
}

int KlRestorationCache::reused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reused;
}

int KlRestorationCache::kept() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept;
}

}  // namespace kl
