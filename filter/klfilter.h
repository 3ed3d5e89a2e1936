// The filter's one way into the engine: the method the user chose, the
// engine arguments made from the ten parameters, the high-fidelity
// method's settings for an image, and the call of the engine's entries on a
// whole image or a region of it. No toolkit: the editor binds the entries by
// name, klhost and the quality report link them (klenginelinked.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "klImageIO.h"
#include "klautoparams.h"
#include "klenvironment.h"
#include "klimosvel40.h"
#include "klparamtable.h"

namespace kl {

// "Standard" runs the re-compression pipeline; "High fidelity" restores
// the photograph from the quantisation the JPEG was saved with; "Best" is
// High fidelity with groups of similar blocks restored together, slower.
enum class KlMethod { Standard, Fidelity, Best };

// Whether the method is one of the high-fidelity restorations.
inline bool klHighFidelity(KlMethod method) { return method != KlMethod::Standard; }

// "standard", "fidelity" or "best", as the variable and klhost's --method
// spell them; reading ignores case and blanks around, and is false for any
// other text.
const char* klMethodName(KlMethod method);
bool klParseMethod(const std::string& text, KlMethod* method);

// The engine's entries the filter runs through.
struct KlEngineEntries {
    decltype(&klEnhJpegRGB) enhance = nullptr;
    // Optional: null with an engine that computes only whole images.
    decltype(&klEnhJpegRGBRegion) enhanceRegion = nullptr;
    // Optional: null with an engine that has no high-fidelity method.
    decltype(&klEnhFidelityRGB) enhanceFidelity = nullptr;
    decltype(&klEnhFidelityRGBRegion) enhanceFidelityRegion = nullptr;
    // Optional: null with an engine that has no quality estimate.
    decltype(&klEstimateJpeg) estimate = nullptr;
    // Optional: null with an engine that estimates no steps (the quality
    // estimate and libjpeg's standard tables stand in).
    decltype(&klEstimateJpegTables) estimateTables = nullptr;
    // Optional: null with an engine that keeps no restoration between calls.
    decltype(&klStageCacheNew) cacheNew = nullptr;
    decltype(&klStageCacheFree) cacheFree = nullptr;
    decltype(&klStageCacheDrop) cacheDrop = nullptr;
    decltype(&klStageCacheBytes) cacheBytes = nullptr;
    decltype(&klEnhJpegRGBRegionKeep) enhanceRegionKeep = nullptr;
    decltype(&klEnhFidelityRGBRegionKeep) enhanceFidelityRegionKeep = nullptr;
    decltype(&klEnhCachedRGBRegion) enhanceCachedRegion = nullptr;
};

// The fifteen scalars of klEnhJpegRGB, in its argument order.
struct KlEngineArgs {
    float reduce;
    std::int32_t chromaSampling;
    float lumaNoise;
    float lumaShape;
    float sharpen;
    float sharpRadius;
    float edgeGain;
    float colorGuide;
    float chromaNoiseA;
    float chromaNoiseB;
    float chromaShape;
    float edgeRadius;
    float edgeThreshold;
    float saturation;
    float grain;
};

KlEngineArgs klEngineArgs(const piParam& params);

// The high-fidelity method's settings for an image: the steps, grid and
// sampling estimated for it (quality 0 when no grid was found: the image is
// left alone) and the file's components (null, or three covering the
// image), with the strength that Reduce Artifacts gives around its
// automatic value for the tables. The settings point at `tables`.
KlFidelitySettings klFidelitySettings(const KlJpegTables& tables, const KlJpegComponent* components, float reduce);

// The engine's form of a JPEG file's coefficients (Y, Cb, Cr); empty unless
// the file has three components. The pointers stay the record's.
std::vector<KlJpegComponent> klJpegComponents(const KlJpegCoefficients& coefficients);

// A part of the job's image, as the region entries take it: the pixels of
// x, y, width x height are written to `pixels` with its own stride.
struct KlRegion {
    int x, y, width, height;
    void* pixels;
    std::int32_t stride;
};

// The engine call of one method: the whole job, or the region of it. The
// high-fidelity method uses `fidelity`, the standard one ignores it. An
// entry the engine lacks makes the call fail (KL_ENH_SETUP_FAILED).
int klRunMethod(const KlEngineEntries& engine, KlMethod method, const ImageJob& job, const KlEngineArgs& args,
                const KlFidelitySettings& fidelity, const KlRegion* region = nullptr);

class KlRestorationCache;

// The method of a run and what the high-fidelity method needs of the image
// being filtered: its JPEG estimate (made once per image) or the file's
// coefficients. An engine without the high-fidelity entries runs the
// standard method instead.
class KlFilter {
public:
    explicit KlFilter(const KlEngineEntries& engine) : m_engine(engine) {}

    KlMethod method = KlMethod::Fidelity;
    const KlEngineEntries& engine() const { return m_engine; }

    // The coefficients of the image file being filtered, or null; they stay
    // the caller's and must outlive their use here.
    void setFileCoefficients(const KlJpegCoefficients* coefficients);
    // What the header of the JPEG file the pixels were decoded from says
    // (width x height pixels, its tables in natural order and the luma's
    // sampling factors), for when its coefficients are not read; a null
    // luma table forgets it.
    void setFileTables(int width, int height, const std::uint16_t* luma, const std::uint16_t* chroma, int samplingX,
                       int samplingY);

    // The steps, grid and sampling of the job's image, estimated once per
    // image: from the file's coefficients or tables when they belong to it
    // (an earlier save under them found in the pixels), else from the
    // pixels alone. Null when the estimate failed.
    const KlJpegTables* tablesFor(const ImageJob& job);

    // What the automatic values start from, from tablesFor(job). False when
    // the image could not be estimated.
    bool autoInputFor(const ImageJob& job, KlAutoInput* input);

    // Runs the method with the parameters over the whole job.
    int run(const ImageJob& job, const piParam& params);
    // The region call of the method, prepared on this thread (the estimate
    // made or reused here) to run later on any thread while this filter and
    // the file's coefficients live.
    using RegionCall = std::function<int(const ImageJob& job, const KlRegion& region)>;
    RegionCall prepareRegion(const ImageJob& job, const piParam& params);

    // Region calls keep their restoration for the next (KlRestorationCache),
    // within `budget` bytes; 0 keeps none. Whole runs never use it.
    void keepRestorations(std::int64_t budget);
    // Frees the kept restoration; the next region call runs the whole method.
    void dropRestoration();
    const KlRestorationCache* restorations() const { return m_kept.get(); }

private:
    // The method the engine can run for a whole image or a region.
    KlMethod runnable(bool region) const;
    KlFidelitySettings fidelityFor(const ImageJob& job, float reduce, KlMethod method);
    // The file's coefficients cover the job's image.
    bool fromFile(const ImageJob& job) const;

    KlEngineEntries m_engine;
    const KlJpegCoefficients* m_file = nullptr;
    std::vector<KlJpegComponent> m_components;
    // The file's header: size, tables and sampling, as components without
    // coefficients.
    int m_fileWidth = 0, m_fileHeight = 0;
    std::vector<KlJpegComponent> m_fileTables;
    // The last estimate and the image it was made for.
    const void* m_estimated = nullptr;
    int m_estimatedWidth = 0, m_estimatedHeight = 0;
    KlJpegTables m_tables{};
    bool m_tablesOk = false;
    // Shared with the region calls prepared, which may outlive a change.
    std::shared_ptr<KlRestorationCache> m_kept;
};

}  // namespace kl
