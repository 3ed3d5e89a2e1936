/*
 * Turns the ten user parameters into engine arguments and sends each run to one of the engine's
 * four enhance entries, choosing between a whole image and a region and between the standard and
 * high-fidelity methods. KlFilter holds per-image state: the file's coefficients or header tables,
 * which the caller sets, and one remembered estimate keyed on the source pixel pointer and size.
 * tablesFor refreshes that estimate, and autoInputFor, fidelityFor and prepareRegion read it.
 * Setting coefficients or tables clears the remembered pointer, so the next call with that image
 * estimates again.
 */
#include "klfilter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "klrestorationcache.h"

namespace kl {

namespace {

// The factors are single-precision constants widened to double.
constexpr double kTenth = double(0.1f);
constexpr double kTwentieth = double(0.05f);
constexpr double kRoundOffset = double(0.45f);

// Reduce Artifacts at its automatic value for the quality keeps the
// restoration's thresholds as computed; each step of the slider away from
// it scales them by this factor per unit (0.25 to 4 over the slider's range).
constexpr double kStrengthPerUnit = 4.0;

// Truncation toward zero that stays defined for any double.
std::int32_t truncated(double x) {
    // NaN would make the clamp and the cast undefined, so it maps to 0. Values out of range, such
    // as 1e12, clamp to the int32 limits before the cast.
    if (std::isnan(x)) return 0;
    return std::int32_t(std::clamp(x, -2147483648.0, 2147483647.0));
}

}  // namespace

const char* klMethodName(KlMethod method) {
    switch (method) {
    case KlMethod::Standard: return "standard";
    case KlMethod::Best: return "best";
    // Every value other than the two named cases, Fidelity included, reads as "fidelity".
    default: return "fidelity";
    }
}

bool klParseMethod(const std::string& text, KlMethod* method) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // Trims blanks at both ends. Text made only of blanks becomes empty and matches no name.
    std::string t = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // Passing the byte as unsigned char keeps bytes above 127 from reaching tolower as negative
    // values.
    for (char& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (KlMethod m : {KlMethod::Standard, KlMethod::Fidelity, KlMethod::Best})
        if (t == klMethodName(m)) {
            *method = m;
            return true;
        }
    return false;
}

KlEngineArgs klEngineArgs(const piParam& b) {
    const double* p = b.p;
    // The noise sliders are scaled by the widened tenth: Luma Noise 0.25 becomes about 0.025f.
    const float lumaNoise = float(p[KL_MNS] * kTenth);
    const float colorNoise = float(p[KL_ACB] * kTenth);
    KlEngineArgs a;
    a.reduce = float(p[KL_MRA]);
    // Rounds Smooth Color to a zero-based index: 2.0 gives truncated(2 - 1 + 0.45) = 1, and 2.6
    // gives truncated(2.05) = 2.
    a.chromaSampling = truncated(p[KL_MCM] - 1.0 + kRoundOffset);
    a.lumaNoise = lumaNoise;
    a.lumaShape = 0.5f;
    a.sharpen = float(p[KL_MSP]);
    a.sharpRadius = float(p[KL_MRD]);
    a.edgeGain = 2.0f;
    // The guide takes the larger of the two noise values, while each chroma noise gets half of the
    // color noise.
    a.colorGuide = std::max(lumaNoise, colorNoise);
    a.chromaNoiseA = float(double(colorNoise) * 0.5);
    a.chromaNoiseB = a.chromaNoiseA;
    a.chromaShape = 0.6f;
    a.edgeRadius = float(p[KL_AER]);
    a.edgeThreshold = float(p[KL_AEC] * kTwentieth);
    a.saturation = float(p[KL_AST]);
    a.grain = float(p[KL_MAG]);
    return a;
}

KlFidelitySettings klFidelitySettings(const KlJpegTables& tables, const KlJpegComponent* components, float reduce) {
    // Filled positionally in the struct's field order. Only quality, phase and strength are
    // overwritten below.
    KlFidelitySettings f{0, 0, 0, 2, 1.0f, components, &tables, KL_FIDELITY_DEFAULT};
    f.quality = tables.quality > 0 ? tables.quality : 0;  // no grid: the image is left alone
    f.phaseX = tables.phaseX;
    f.phaseY = tables.phaseY;
    const double automatic = klAutoReduce(tables.quality);
    // The strength is 4 raised to the distance from the automatic value. At quality 28 the
    // automatic value is 1.575 - 0.249 ln 28 ≈ 0.745, rounded to 0.75, so Reduce Artifacts 0.75
    // gives 1, 1.25 gives 2 and 0.25 gives 0.5. At quality 0 the automatic value is 1.
    f.strength = float(std::pow(kStrengthPerUnit, double(reduce) - automatic));
    return f;
}

std::vector<KlJpegComponent> klJpegComponents(const KlJpegCoefficients& coefficients) {
    std::vector<KlJpegComponent> components;
    // Any other component count gives an empty vector, so callers see either no components or
    // three.
    if (coefficients.components != 3) return components;
    for (const KlJpegCoefficientPlane& p : coefficients.plane) {
        KlJpegComponent c{p.coefficients, p.blocksWide, p.blocksHigh, p.samplingX, p.samplingY, {}};
        // Copies the 64 steps into the component. The coefficient pointer still points into the
        // caller's record.
        std::copy(p.table, p.table + 64, c.table);
        components.push_back(c);
    }
    return components;
}

int klRunMethod(const KlEngineEntries& e, KlMethod method, const ImageJob& job, const KlEngineArgs& a,
                const KlFidelitySettings& f, const KlRegion* r) {
    const bool fidelity = klHighFidelity(method);
    // Picks the single entry that matches the region and the method. A missing entry does not fall
    // back to another entry; it fails with setup failed.
    if (r && fidelity && e.enhanceFidelityRegion)
        return e.enhanceFidelityRegion(&job, r->x, r->y, r->width, r->height, r->pixels, r->stride, &f,
                                       a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain,
                                       a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                                       a.edgeThreshold, a.saturation, a.grain);
    if (r && !fidelity && e.enhanceRegion)
        return e.enhanceRegion(&job, r->x, r->y, r->width, r->height, r->pixels, r->stride, a.reduce,
                               a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain,
                               a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                               a.edgeThreshold, a.saturation, a.grain);
    if (!r && fidelity && e.enhanceFidelity)
        return e.enhanceFidelity(&job, &f, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius, a.edgeGain,
                                 a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                                 a.edgeThreshold, a.saturation, a.grain);
    if (!r && !fidelity && e.enhance)
        return e.enhance(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius,
                         a.edgeGain, a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                         a.edgeThreshold, a.saturation, a.grain);
    return KL_ENH_SETUP_FAILED;
}

void KlFilter::setFileCoefficients(const KlJpegCoefficients* coefficients) {
    // A record without three components counts as no file, which keeps m_components either empty
    // or three long.
    m_file = coefficients && coefficients->components == 3 ? coefficients : nullptr;
    m_components = m_file ? klJpegComponents(*m_file) : std::vector<KlJpegComponent>();
    m_estimated = nullptr;  // an estimate made from the file's tables or without them is stale
}

void KlFilter::setFileTables(int width, int height, const std::uint16_t* luma, const std::uint16_t* chroma,
                             int samplingX, int samplingY) {
    m_fileTables.clear();
    m_estimated = nullptr;
    // A null table, or a luma table whose first step is 0, leaves no header known. The old
    // estimate is already cleared above.
    if (!luma || !chroma || luma[0] == 0) return;
    m_fileWidth = width;
    m_fileHeight = height;
    KlJpegComponent c[3]{};
    // Only the luma carries the sampling factors, at least 1 each. For 4:2:0 that is 2,2 on Y,
    // with the chroma components at 1,1.
    c[0].samplingX = std::max(samplingX, 1);
    c[0].samplingY = std::max(samplingY, 1);
    std::copy(luma, luma + 64, c[0].table);
    for (int k = 1; k < 3; ++k) {
        c[k].samplingX = c[k].samplingY = 1;
        std::copy(chroma, chroma + 64, c[k].table);
    }
    m_fileTables.assign(c, c + 3);
}

const KlJpegTables* KlFilter::tablesFor(const ImageJob& job) {
    // The estimate is reused only while the pixel pointer, width and height all match the last
    // call.
    if (job.srcPixels != m_estimated || job.width != m_estimatedWidth || job.height != m_estimatedHeight) {
        m_tables = KlJpegTables{};
        m_tablesOk = false;
        const PSImage img{job.pixelType, const_cast<void*>(job.srcPixels), job.srcStride, job.width, job.height, 1};
        // The file's coefficients win when their size matches the job. The header tables are used
        // only when their remembered size matches. Otherwise the estimate works from the pixels
        // alone.
        const KlJpegComponent* file = fromFile(job) ? m_components.data()
                                      : !m_fileTables.empty() && job.width == m_fileWidth && job.height == m_fileHeight
                                          ? m_fileTables.data()
                                          : nullptr;
        if (m_engine.estimateTables) {
            m_tablesOk = m_engine.estimateTables(&img, file, &m_tables) == KL_EST_OK;
        } else if (m_engine.estimate) {
            // An engine that estimates no steps: its quality and grid, and
            // the standard tables of the quality in the engine.
            KlJpegEstimate e{};
            // With a file, this estimate receives only the luma table and no pixels. Without one,
            // it receives only the pixels.
            m_tablesOk = m_engine.estimate(file ? nullptr : &img, file ? file[0].table : nullptr, &e) == KL_EST_OK;
            m_tables.quality = e.quality;
            m_tables.phaseX = e.phaseX;
            m_tables.phaseY = e.phaseY;
            // Marking the steps as standard keeps autoInputFor's description consistent with the
            // tables the engine falls back to.
            m_tables.standard = 1;
        }
        // The key is stored even after a failure, so a failed image is not estimated again until
        // the image or the file changes.
        m_estimated = job.srcPixels;
        m_estimatedWidth = job.width;
        m_estimatedHeight = job.height;
    }
    return m_tablesOk ? &m_tables : nullptr;
}

bool KlFilter::autoInputFor(const ImageJob& job, KlAutoInput* input) {
    const KlJpegTables* t = tablesFor(job);
    if (!t) return false;
    input->quality = t->quality;
    // Mirrors the choice of source in tablesFor, so the description names where the estimate came
    // from.
    input->fromTables = fromFile(job) || (!m_fileTables.empty() && job.width == m_fileWidth &&
                                          job.height == m_fileHeight);
    input->samplingX = t->chromaX;
    input->samplingY = t->chromaY;
    input->standardTable = t->standard != 0 || !m_engine.estimateTables;
    input->twice = t->twice != 0;
    return true;
}

bool KlFilter::fromFile(const ImageJob& job) const {
    return m_file && m_file->width == job.width && m_file->height == job.height;
}

KlMethod KlFilter::runnable(bool region) const {
    const bool fidelity = region ? m_engine.enhanceFidelityRegion != nullptr : m_engine.enhanceFidelity != nullptr;
    // A high-fidelity method whose entry is null runs as Standard. For example, Best without
    // enhanceFidelityRegion runs the standard region entry, if that entry exists.
    return klHighFidelity(method) && fidelity ? method : KlMethod::Standard;
}

KlFidelitySettings KlFilter::fidelityFor(const ImageJob& job, float reduce, KlMethod method) {
    tablesFor(job);  // a failed estimate leaves them empty: no grid
    // The components are passed only when the file's coefficients cover this job's image.
    KlFidelitySettings f = klFidelitySettings(m_tables, fromFile(job) ? m_components.data() : nullptr, reduce);
    f.level = method == KlMethod::Best ? KL_FIDELITY_BEST : KL_FIDELITY_DEFAULT;
    // Without steps from the engine, the standard tables of the quality.
    if (!m_engine.estimateTables) f.tables = nullptr;
    return f;
}

int KlFilter::run(const ImageJob& job, const piParam& params) {
    const KlEngineArgs a = klEngineArgs(params);
    const KlMethod m = runnable(false);
    // Standard runs get default settings, which klRunMethod ignores for that method.
    const KlFidelitySettings f = klHighFidelity(m) ? fidelityFor(job, a.reduce, m) : KlFidelitySettings{};
    return klRunMethod(m_engine, m, job, a, f);
}

KlFilter::RegionCall KlFilter::prepareRegion(const ImageJob& job, const piParam& params) {
    const KlEngineArgs a = klEngineArgs(params);
    const KlMethod m = runnable(true);
    const KlFidelitySettings f = klHighFidelity(m) ? fidelityFor(job, a.reduce, m) : KlFidelitySettings{};
    // The entries are copied by value, so the returned call never refers back to this filter.
    const KlEngineEntries engine = m_engine;
    // The call keeps its own copy of the tables: the filter may estimate
    // another image while it runs.
    auto tables = std::make_shared<KlJpegTables>(m_tables);
    // Captures the cache pointer as it is now. A later keepRestorations replaces m_kept, but this
    // call keeps owning and using the cache it captured.
    return [engine, m, a, f, tables, kept = m_kept](const ImageJob& j, const KlRegion& region) {
        KlFidelitySettings own = f;
        // Repoints the settings at the captured copy, because they were made pointing at m_tables,
        // which a later estimate overwrites. A null pointer stays null, so the engine still uses
        // its standard tables.
        if (own.tables) own.tables = tables.get();
        return kept ? kept->run(m, j, a, own, region) : klRunMethod(engine, m, j, a, own, &region);
    };
}

void KlFilter::keepRestorations(std::int64_t budget) {
    // A budget of 0 or less releases the filter's hold on the cache. Region calls prepared earlier
    // keep theirs alive.
    m_kept = budget > 0 ? std::make_shared<KlRestorationCache>(m_engine, budget) : nullptr;
}

void KlFilter::dropRestoration() {
    // Affects only the cache the filter holds now, not one kept by a region call prepared before a
    // replacement.
    if (m_kept) m_kept->drop();
}

}  // namespace kl
