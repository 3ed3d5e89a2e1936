/*
 * Both ends of a shared-memory exchange between a plug-in and an editor. The plug-in side creates
 * named segments for a parameter record, RGB rows and an optional ICC profile, all keyed by one
 * suffix. It fills the record with status KL_OUT_PENDING, waits for the editor's status, and then
 * reads the pixels and parameters under the segments' locks. The editor side attaches to the same
 * names, takes the locks with a timed retry, and writes its outcome once. The status byte is
 * stored with release and loaded with acquire, so the message and parameters written before it are
 * visible once the plug-in sees the new status.
 */
#include "klexchangesides.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "klrunnames.h"

namespace kl {

namespace {

// Turns an int thrown by the segment constructor into a KlExchangeFailure, with a cause built from
// the name and the code.
template <class Segment>
std::unique_ptr<Segment> createSegment(const std::string& name, std::uint64_t count) {
    try {
        return std::make_unique<Segment>(name.c_str(), count);
    } catch (int code) {
        throw KlExchangeFailure{"the exchange could not be created: " +
                                klCreateFailureCause(name, code)};
    }
}

// The one lock policy: retry every millisecond for the patience, then give up.
void takeLock(KlIpcSegment& segment) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(EditorSideExchange::kLockPatienceMs);
    // 1,000,000 ns, a 1 ms pause between tries.
    const timespec pause{0, 1000000};
    for (;;) {
        // 0 means the lock is taken, a negative result fails at once, and a positive one is
        // retried until the deadline.
        const int rc = segment.lock();
        if (rc == 0) return;
        if (rc < 0 || std::chrono::steady_clock::now() >= deadline) throw KlExchangeLockTimeout{};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

// ---- the plug-in's side ----

PluginSideExchange::PluginSideExchange(std::string suffix) : m_suffix(std::move(suffix)) {}

PluginSideExchange::~PluginSideExchange() { destroy(); }

// The parameter segment is created and filled first, then the RGB segment of g.rgbCount bytes.
void PluginSideExchange::create(const KlIpcGeometry& g, const double* params, std::uint8_t showUI,
                                bool paramsInitial) {
    m_params = createSegment<CKLIPCSharedMem<KlIpcParams>>(
        klSegmentName(kParamSegmentName, m_suffix), 1);
    KlIpcParams* p = m_params->data();
    std::memcpy(p->params, params, sizeof p->params);
    p->paramsInitial = paramsInitial ? 1 : 0;
    p->showUI = showUI;
    // Pending until the editor's writeOutcome stores another status.
    p->OutStatus = KL_OUT_PENDING;
    klIpcSetMessage(*p, "");
    p->width = g.width;
    p->height = g.height;
    p->rowBytes = g.rowBytes;
    p->depth = g.depth;
    p->iccSize = 0;
    m_rgb = createSegment<CKLIPCSharedMem<std::uint8_t>>(klSegmentName(kRgbSegmentName, m_suffix),
                                                         g.rgbCount);
    m_rowBytes = g.rowBytes;
    m_height = g.height;
    // The pixel bytes per row; the rest of rowBytes is padding. With width 100 and depth 1 this is
    // 300, so rowBytes 304 leaves 4 bytes per row.
    m_rowPixelBytes = g.width * 3 * g.depth;
}

std::uint8_t* PluginSideExchange::rows() const { return m_rgb ? m_rgb->data() : nullptr; }

std::uint64_t PluginSideExchange::rowsCount() const { return m_rgb ? m_rgb->count() : 0; }

bool PluginSideExchange::pixelsIntact() const { return m_rgb && m_rgb->memVerify(); }

KlIpcParams PluginSideExchange::record() const {
    KlIpcParams copy{};
    if (m_params) {
        // The acquire load of the status orders this copy after the editor's release store, so the
        // copy holds that side's message and parameters.
        status();  // orders the copy after the outcome
        std::memcpy(&copy, m_params->data(), sizeof copy);
    }
    return copy;
}

// Sets each row's padding bytes, past m_rowPixelBytes, to 255. Rows without padding are left
// alone.
void PluginSideExchange::finishRows() {
    std::uint8_t* r = rows();
    if (!r || m_rowBytes <= m_rowPixelBytes) return;
    for (std::int64_t y = 0; y < m_height; ++y)
        std::memset(r + y * m_rowBytes + m_rowPixelBytes, 255, std::size_t(m_rowBytes - m_rowPixelBytes));
}

// Needs create first, since it writes iccSize into the record. A null or empty profile still
// creates the segment but leaves iccSize at 0.
void PluginSideExchange::addProfile(const void* profile, std::int64_t size, std::uint64_t count) {
    m_icc = createSegment<CKLIPCSharedMem<std::uint8_t>>(klSegmentName(kIccSegmentName, m_suffix),
                                                         count);
    if (size > 0 && profile) {
        std::memcpy(m_icc->data(), profile, std::size_t(size));
        m_params->data()->iccSize = static_cast<std::int32_t>(size);
    }
}

void PluginSideExchange::dropProfile() { m_icc.reset(); }

std::uint8_t PluginSideExchange::status() const {
    return m_params ? __atomic_load_n(&m_params->data()->OutStatus, __ATOMIC_ACQUIRE)
                    : std::uint8_t(KL_OUT_PENDING);
}

std::string PluginSideExchange::message() const {
    if (!m_params) return {};
    const KlIpcParams& p = *m_params->data();
    return std::string(p.message, strnlen(p.message, sizeof p.message));
}

// Needs create first. A failed lock does not stop the read; only a lock that was taken is
// unlocked. Parameters are copied only when readRows returns true.
bool PluginSideExchange::readResult(
    const std::function<bool(const std::uint8_t*, std::int32_t)>& readRows, double* params) {
    const bool rgbTaken = m_rgb->lock() == 0;
    const bool ok = readRows(m_rgb->data(), m_rowBytes);
    if (rgbTaken) m_rgb->unlock();
    if (!ok) return false;
    const bool paramsTaken = m_params->lock() == 0;
    std::memcpy(params, m_params->data()->params, sizeof m_params->data()->params);
    if (paramsTaken) m_params->unlock();
    return true;
}

void PluginSideExchange::destroy() {
    m_icc.reset();
    m_rgb.reset();
    m_params.reset();
}

// ---- the editor's side ----

EditorSideExchange::EditorSideExchange(std::string suffix) : m_suffix(std::move(suffix)) {}

// The name is built from the same constant and suffix as the plug-in's, so both sides reach one
// segment.
void EditorSideExchange::attachRecord() {
    m_params = std::make_unique<CKLIPCSharedMem<KlIpcParams>>(
        klSegmentName(kParamSegmentName, m_suffix).c_str(), 0);
}

void EditorSideExchange::lockRecord() { takeLock(*m_params); }

void EditorSideExchange::attachPixels() {
    m_rgb = std::make_unique<CKLIPCSharedMem<std::uint8_t>>(
        klSegmentName(kRgbSegmentName, m_suffix).c_str(), 0);
}

void EditorSideExchange::lockPixels() { takeLock(*m_rgb); }

void EditorSideExchange::attachProfile() {
    m_icc = std::make_unique<CKLIPCSharedMem<std::uint8_t>>(
        klSegmentName(kIccSegmentName, m_suffix).c_str(), 0);
}

// Needs attachRecord first: m_params is not checked here.
KlIpcParams EditorSideExchange::record() const {
    KlIpcParams copy;
    std::memcpy(&copy, m_params->data(), sizeof copy);
    return copy;
}

bool EditorSideExchange::pixelsIntact() const { return m_rgb && m_rgb->memVerify(); }

std::uint8_t* EditorSideExchange::rows() const { return m_rgb ? m_rgb->data() : nullptr; }

std::uint64_t EditorSideExchange::rowsCount() const { return m_rgb ? m_rgb->count() : 0; }

// Returns null unless size, usually the record's iccSize, is positive and fits the attached
// segment.
const std::uint8_t* EditorSideExchange::profile(std::int32_t size) const {
    if (!m_icc || size <= 0 || !m_icc->data() || std::uint64_t(size) > m_icc->count()) return nullptr;
    return m_icc->data();
}

// Only the first call with a record writes. The message and parameters go in before the release
// store of the status, and a null message or null params keeps what the record held.
void EditorSideExchange::writeOutcome(std::uint8_t status, const char* message,
                                      const double* params) {
    if (m_written || !m_params) return;
    m_written = true;
    KlIpcParams* p = m_params->data();
    if (message) klIpcSetMessage(*p, message);
    if (params) std::memcpy(p->params, params, sizeof p->params);
    __atomic_store_n(&p->OutStatus, status, __ATOMIC_RELEASE);
}

void EditorSideExchange::unlockPixels() {
    if (m_rgb) m_rgb->unlock();
}

void EditorSideExchange::unlockRecord() {
    if (m_params) m_params->unlock();
}

// Drops the segments in the plug-in's destroy order: profile, pixels, record.
void EditorSideExchange::release() {
    m_icc.reset();
    m_rgb.reset();
    m_params.reset();
}

}  // namespace kl
