/*
 * Binds the editor to the engine library. The constructor loads the library, resolves the three
 * required exports (throwing a C string when one is absent) and leaves any missing optional export
 * null. profiles() pairs the source profile from setSourceProfile with a display profile it reads
 * again on every call. progress() runs on the engine's call stack, so an exception from the sink
 * is parked in a file-scope slot, and rethrowCallbackFailure() raises it once the engine has
 * returned.
 */
#include "document/klimproc.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <type_traits>

#include "document/kldisplayprofile.h"
#include "klmemtrace.h"

using kl::klqTrace;

namespace {

// Holds the first failure raised by a progress sink. Later failures are dropped until
// rethrowCallbackFailure() clears it. The slot is shared by every caller of progress(), whatever
// the instance.
std::exception_ptr g_callbackFailure;

}  // namespace

// Tries each place in turn and stops at the first successful load. On failure the library is left
// holding the last name tried, the bare base name.
bool klLoadLibrary(QLibrary& library, const QString& baseName) {
    const QString own = QCoreApplication::applicationDirPath();
    const QString places[] = {own + QLatin1Char('/') + baseName,
                              QDir::cleanPath(own + QLatin1String("/../lib/korvanemosvel4/")) +
                                  QLatin1Char('/') + baseName,
                              baseName};
    for (const QString& name : places) {
        library.setFileName(name);
        if (library.load()) return true;
    }
    return false;
}

KlImProc::KlImProc() {
    klqTrace("KQ-KlImProc() - load library", "");
    m_library = std::make_unique<QLibrary>();
    if (!klLoadLibrary(*m_library, QStringLiteral("klimosvel40"))) {
        m_library.reset();
        throw "cannot load image processing engine";
    }
    // Resolves an export into the entry of the same type.
    const auto resolve = [this](auto& entry, const char* name) {
        // decltype of the auto& parameter is a reference to the pointer member; removing the
        // reference gives the function-pointer type that the resolved address is cast to.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_library->resolve(name));
    };
    resolve(m_entries.enhance, "klEnhJpegRGB");
    if (!m_entries.enhance) throw "Failed to get klEnhJpegRGB function!";
    resolve(previewLevels, "klRGB2YCbCrAutoLevel");
    if (!previewLevels) throw "Failed to get klRGB2YCbCrAutoLevel function!";
    resolve(toDisplay, "PSImageICC2QImage");
    if (!toDisplay) throw "Failed to get PSImageICC2QImage function!";
    // Optional: older engines lack them.
    resolve(m_entries.estimate, "klEstimateJpeg");
    resolve(m_entries.estimateTables, "klEstimateJpegTables");
    resolve(m_entries.enhanceRegion, "klEnhJpegRGBRegion");
    resolve(m_entries.enhanceFidelity, "klEnhFidelityRGB");
    resolve(m_entries.enhanceFidelityRegion, "klEnhFidelityRGBRegion");
    resolve(m_entries.cacheNew, "klStageCacheNew");
    resolve(m_entries.cacheFree, "klStageCacheFree");
    resolve(m_entries.cacheDrop, "klStageCacheDrop");
    resolve(m_entries.cacheBytes, "klStageCacheBytes");
    resolve(m_entries.enhanceRegionKeep, "klEnhJpegRGBRegionKeep");
    resolve(m_entries.enhanceFidelityRegionKeep, "klEnhFidelityRGBRegionKeep");
    resolve(m_entries.enhanceCachedRegion, "klEnhCachedRGBRegion");
    klqTrace("KQ-KlImProc() - load library", "");
}

// The library stays loaded until the process ends: engine code may still be
// referenced by static destructors of the OpenMP runtime.
KlImProc::~KlImProc() = default;

// Only the pointer is kept, so the profile bytes must outlive later profiles() calls. A null
// pointer, a size of zero or less, or a size that does not fit the 32-bit count clears the source
// profile.
void KlImProc::setSourceProfile(const void* profile, qint64 size) {
    if (profile && size > 0 && size <= INT32_MAX) {
        m_srcIcc = profile;
        m_srcIccSize = std::int32_t(size);
    } else {
        m_srcIcc = nullptr;
        m_srcIccSize = 0;
    }
}

// The display profile lives in m_dispIcc, so the returned dstProfile pointer stays valid only
// until the next call. An empty read gives a null dstProfile with size 0.
IccProfiles KlImProc::profiles() {
    m_dispIcc = klReadDisplayProfile();
    IccProfiles p;
    p.srcProfile = m_srcIcc;
    p.srcProfileSize = m_srcIccSize;
    p.dstProfile = m_dispIcc.isEmpty() ? nullptr : m_dispIcc.constData();
    p.dstProfileSize = std::int32_t(m_dispIcc.size());
    return p;
}

ImageJob KlImProc::job(int pixelType, const void* src, qint64 srcStride, void* dst, qint64 dstStride,
                       int width, int height, KlProgressFn progress, void* user, int decimation) {
    ImageJob job{};
    job.pixelType = pixelType;
    job.srcPixels = src;
    job.srcStride = std::int32_t(srcStride);
    job.dstPixels = dst;
    job.dstStride = std::int32_t(dstStride);
    job.width = width;
    job.height = height;
    job.decimation = decimation;
    job.allocBlock = &allocBlock;
    job.freeBlock = &freeBlock;
    job.progress = progress;
    job.user = user;
    return job;
}

void* KlImProc::allocBlock(std::int32_t size, void*) noexcept {
    return size > 0 ? std::malloc(std::size_t(size)) : nullptr;
}

void KlImProc::freeBlock(void* block, void*) noexcept {
    try {
        kl::klqTracePointer("KQ-memFreeProc, free buffer_p", block);
    } catch (...) {
    }
    std::free(block);
}

// The sink is told nothing once a failure is parked, until that failure is rethrown.
std::int32_t KlImProc::progress(std::int32_t done, std::int32_t total, void* user) noexcept {
    try {
        if (user && !g_callbackFailure) static_cast<KlProgressSink*>(user)->engineProgress(done, total);
    } catch (...) {
        if (!g_callbackFailure) g_callbackFailure = std::current_exception();
    }
    return 1;  // the editor never stops the engine
}

// The slot is cleared before rethrowing, so each failure is raised only once. With nothing parked,
// this returns quietly.
void KlImProc::rethrowCallbackFailure() {
    if (!g_callbackFailure) return;
    std::exception_ptr failure = g_callbackFailure;
    g_callbackFailure = nullptr;
    std::rethrow_exception(failure);
}
