// The restoration of the last region call kept for the next (the engine's
// stage cache), with what it was computed from: the method, its
// restoration arguments (Reduce Artifacts and Smooth Color, or the
// high-fidelity settings with their tables and the file's coefficients),
// the image and the region. A call that changes only later arguments (noise,
// colour, sharpening, saturation, grain) over the same or a smaller region
// runs from it; any other call runs the whole method and keeps its
// restoration in place of the last one. Either way the pixels are those of
// klRunMethod. At most one restoration is kept, within a budget in bytes;
// one that does not fit is not kept.
#pragma once

#include <cstdint>
#include <mutex>

#include "klfilter.h"

namespace kl {

class KlRestorationCache {
public:
    // Without the engine's cache entries, or with a budget of 0, nothing is
    // ever kept and every call is klRunMethod's.
    KlRestorationCache(const KlEngineEntries& engine, std::int64_t budget);
    ~KlRestorationCache();
    KlRestorationCache(const KlRestorationCache&) = delete;
    KlRestorationCache& operator=(const KlRestorationCache&) = delete;

    // klRunMethod over the region, from the kept restoration when it serves.
    // Calls from several threads take turns.
    int run(KlMethod method, const ImageJob& job, const KlEngineArgs& args, const KlFidelitySettings& fidelity,
            const KlRegion& region);

    // Frees what is kept (the image changes, memory is wanted elsewhere).
    void drop();
    std::int64_t bytes() const;
    // Calls served from a kept restoration, and calls that ran the whole
    // method keeping theirs.
    int reused() const;
    int kept() const;

private:
    // What a kept restoration was computed from.
    struct Key {
        KlMethod method = KlMethod::Standard;
        float reduce = 0.0f;
        std::int32_t chromaSampling = 0;
        KlFidelitySettings fidelity{};
        KlJpegTables tables{};  // the fidelity settings' tables, when they have them
        const void* pixels = nullptr;
        int pixelType = 0, width = 0, height = 0;
        std::int32_t stride = 0;
        int x = 0, y = 0, w = 0, h = 0;  // the region, image pixels
    };
    static Key keyOf(KlMethod method, const ImageJob& job, const KlEngineArgs& args,
                     const KlFidelitySettings& fidelity, const KlRegion& region);
    // The same restoration over a region holding `region`'s.
    static bool serves(const Key& kept, const Key& asked);

    KlEngineEntries m_engine;
    mutable std::mutex m_mutex;
    KlStageCache* m_cache = nullptr;
    bool m_valid = false;
    Key m_key;
    int m_reused = 0, m_kept = 0;
};

}  // namespace kl
