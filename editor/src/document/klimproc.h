// The editor's binding to the engine library: loaded by name at start-up,
// three functions bound by name (and the optional ones), and the two colour
// profiles every display conversion needs. Created by the run and handed
// to the document.
#pragma once

#include <QByteArray>
#include <QLibrary>

#include <cstdint>
#include <exception>
#include <memory>

#include "klfilter.h"
#include "klimosvel40.h"

// What the engine's progress is told to, on the thread that called it.
class KlProgressSink {
public:
    virtual void engineProgress(int done, int total) = 0;

protected:
    ~KlProgressSink() = default;
};

// Loads a library of ours by base name: the editor's folder first, then
// ../lib/korvanemosvel4 beside it, then the loader's own search.
bool klLoadLibrary(QLibrary& library, const QString& baseName);

class KlImProc {
public:
    // Throws a C-string when the engine cannot be loaded or bound.
    KlImProc();
    ~KlImProc();
    KlImProc(const KlImProc&) = delete;
    KlImProc& operator=(const KlImProc&) = delete;

    // Not owned: the exchange's ICC segment or the image file's record.
    void setSourceProfile(const void* profile, qint64 size);
    // Reads the display profile afresh and returns both profiles.
    IccProfiles profiles();

    decltype(&klRGB2YCbCrAutoLevel) previewLevels = nullptr;
    decltype(&PSImageICC2QImage) toDisplay = nullptr;

    // The entries the filter core runs through.
    // The engine calls the filter runs through (enhance always set).
    const kl::KlEngineEntries& entries() const { return m_entries; }

    // A job over the given rows with this binding's block callbacks; dst
    // may be null (a region entry writes elsewhere) or src itself (in place).
    static ImageJob job(int pixelType, const void* src, qint64 srcStride, void* dst, qint64 dstStride,
                        int width, int height, KlProgressFn progress, void* user, int decimation = 1);

    // Callbacks of every ImageJob; user is a KlProgressSink or null.
    static void* allocBlock(std::int32_t size, void* user) noexcept;
    static void freeBlock(void* block, void* user) noexcept;
    static std::int32_t progress(std::int32_t done, std::int32_t total, void* user) noexcept;

    // A failure raised while the engine called back cannot cross the
    // engine; it is kept and raised again once the engine has returned.
    static void rethrowCallbackFailure();

private:
    kl::KlEngineEntries m_entries;
    std::unique_ptr<QLibrary> m_library;
    const void* m_srcIcc = nullptr;
    std::int32_t m_srcIccSize = 0;
    QByteArray m_dispIcc;
};
