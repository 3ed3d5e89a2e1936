// The two sides of one run's exchange, each written once: the plug-in's
// (create and fill the segments, read the outcome, copy the result back)
// and the editor's (attach, lock, verify, write the outcome). Nothing else
// writes the segments' fields.
//
// Ordering: the editor writes the message and the parameters, then
// OutStatus with a release store, as its last write; the plug-in reads
// OutStatus with an acquire load before it reads anything the editor wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "klipc.h"
#include "klipcparams.h"

namespace kl {

// A segment that could not be created, with its cause in words.
struct KlExchangeFailure {
    std::string cause;
};

class PluginSideExchange {
public:
    // The run's names: the design's names followed by suffix ("" for bare).
    explicit PluginSideExchange(std::string suffix);
    PluginSideExchange(const PluginSideExchange&) = delete;
    PluginSideExchange& operator=(const PluginSideExchange&) = delete;
    ~PluginSideExchange();

    // Creates the record and pixel segments for the geometry and fills the
    // record (parameters, whether they are the initial values, showUI,
    // geometry, OutStatus pending, no message, no profile yet). Throws
    // KlExchangeFailure.
    void create(const KlIpcGeometry& geometry, const double* params, std::uint8_t showUI,
                bool paramsInitial = false);
    // The pixel rows to fill, rowBytes apart; then finishRows() sets the
    // bytes the rows leave free to 255.
    std::uint8_t* rows() const;
    // Bytes of the pixel segment (rows and their tail), without the guard band.
    std::uint64_t rowsCount() const;
    // True when the pixel segment's guard band is intact.
    bool pixelsIntact() const;
    void finishRows();
    // Creates the profile segment and copies the profile (none when size 0).
    // Throws KlExchangeFailure.
    void addProfile(const void* profile, std::int64_t size, std::uint64_t count);
    // Removes the profile segment (the editor has read it by the outcome).
    void dropProfile();

    // OutStatus, read with acquire ordering.
    std::uint8_t status() const;
    // A copy of the whole record, read after status().
    KlIpcParams record() const;
    // The editor's message, bounded whatever the segment holds.
    std::string message() const;
    // Under the segments' locks (taken when they can be): the rows through
    // `rows` and the parameters into params. False when `rows` fails.
    bool readResult(const std::function<bool(const std::uint8_t* rows, std::int32_t rowBytes)>& rows,
                    double* params);
    // Removes every segment; safe to call again.
    void destroy();

private:
    std::string m_suffix;
    std::int32_t m_rowBytes = 0, m_height = 0, m_rowPixelBytes = 0;
    std::unique_ptr<CKLIPCSharedMem<KlIpcParams>> m_params;
    std::unique_ptr<CKLIPCSharedMem<std::uint8_t>> m_rgb;
    std::unique_ptr<CKLIPCSharedMem<std::uint8_t>> m_icc;
};

class EditorSideExchange {
public:
    // How long a lock may stay taken before the editor gives up.
    static constexpr int kLockPatienceMs = 10000;

    explicit EditorSideExchange(std::string suffix);
    EditorSideExchange(const EditorSideExchange&) = delete;
    EditorSideExchange& operator=(const EditorSideExchange&) = delete;

    // Each attach throws an int CKLIPC_ code as the segment does; each lock
    // throws KlExchangeLockTimeout when the lock stays taken too long.
    void attachRecord();
    void lockRecord();
    void attachPixels();
    void lockPixels();
    void attachProfile();

    // A copy of the record: another process owns it.
    KlIpcParams record() const;
    // True when the pixel segment's guard band is intact.
    bool pixelsIntact() const;
    std::uint8_t* rows() const;
    std::uint64_t rowsCount() const;
    // The profile of `size` bytes when the segment holds that much, else null.
    const std::uint8_t* profile(std::int32_t size) const;

    // Written once: the message and the parameters, then OutStatus last.
    void writeOutcome(std::uint8_t status, const char* message = nullptr,
                      const double* params = nullptr);
    void unlockPixels();
    void unlockRecord();
    // Detaches and removes the names (each side removes what it holds).
    void release();

private:
    std::string m_suffix;
    bool m_written = false;
    std::unique_ptr<CKLIPCSharedMem<KlIpcParams>> m_params;
    std::unique_ptr<CKLIPCSharedMem<std::uint8_t>> m_rgb;
    std::unique_ptr<CKLIPCSharedMem<std::uint8_t>> m_icc;
};

struct KlExchangeLockTimeout {};

}  // namespace kl
