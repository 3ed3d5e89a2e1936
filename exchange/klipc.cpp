#include "klipc.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "kltrace.h"

namespace kl {

namespace bip = boost::interprocess;

namespace {

// Owner only: no other user may read or change an image in transit.
constexpr unsigned kObjectMode = 0600;

bool isMemoryError(const bip::interprocess_exception& e) {
    if (dynamic_cast<const bip::bad_alloc*>(&e)) return true;
    const int native = e.get_native_error();
    return native == ENOMEM || native == ENOSPC || native == EFBIG ||
           e.get_error_code() == bip::out_of_memory_error ||
           e.get_error_code() == bip::out_of_space_error;
}

// Sizing reserves the memory as well: a full /dev/shm then fails here
// instead of raising SIGBUS in whoever first writes the pages.
void sizeObject(bip::shared_memory_object& object, bip::offset_t size) {
    object.truncate(size);
    const int rc = ::posix_fallocate(object.get_mapping_handle().handle, 0, size);
    if (rc == ENOSPC || rc == ENOMEM || rc == EFBIG)
        throw bip::interprocess_exception(bip::error_info(rc));
}

// Maps every page of the region at once: the image is copied through all of
// them, and one call costs far less than a page fault per 4 KiB. Only
// advice; kernels without it fault the pages in as before.
void populate(bip::mapped_region& region) noexcept {
#ifdef MADV_POPULATE_WRITE
    ::madvise(region.get_address(), region.get_size(), MADV_POPULATE_WRITE);
#else
    (void)region;
#endif
}

void removeObject(const std::string& name) noexcept {
    try {
        bip::shared_memory_object::remove(name.c_str());
    } catch (...) {
    }
}

struct SizeMismatch : std::exception {
    const char* what() const noexcept override {
        return "the segment's size does not match its count";
    }
};

}  // namespace

KlIpcSegment::KlIpcSegment(const char* name, std::size_t elementSize, std::size_t count)
    : m_name(name ? name : ""), m_infoName(m_name + "Info"), m_elementSize(elementSize) {
    if (count > 0)
        create(count);
    else
        open();
}

KlIpcSegment::~KlIpcSegment() {
    // Holds left over (a failure path) are released so the peer can go on.
    for (; m_held > 0 && m_info_p; --m_held) {
        try {
            m_info_p->mutex.unlock();
        } catch (...) {
        }
    }
    m_data_p = nullptr;
    m_info_p = nullptr;
    bip::mapped_region().swap(m_dataRegion);
    bip::mapped_region().swap(m_infoRegion);
    bip::shared_memory_object().swap(m_dataObject);
    bip::shared_memory_object().swap(m_infoObject);
    removeObjects();
}

void KlIpcSegment::removeObjects() const noexcept {
    removeObject(m_infoName);
    removeObject(m_name);
}

void KlIpcSegment::create(std::size_t count) {
    removeObjects();

    const std::uint64_t maxCount =
        (std::uint64_t(std::numeric_limits<bip::offset_t>::max()) - kGuardBytes) / m_elementSize;
    if (count > maxCount) {
        klTraceText("KA-createSharedMem(), exception", "CKLIPC_MEMALLOC_FAILURE");
        throw int(CKLIPC_MEMALLOC_FAILURE);
    }
    const std::size_t dataBytes = count * m_elementSize;

    bool infoCreated = false;
    bool dataCreated = false;
    auto removeCreated = [&]() noexcept {
        if (infoCreated) removeObject(m_infoName);
        if (dataCreated) removeObject(m_name);
    };

    try {
        const bip::permissions perm(kObjectMode);
        bip::shared_memory_object info(bip::create_only, m_infoName.c_str(), bip::read_write, perm);
        infoCreated = true;
        m_infoObject.swap(info);
        bip::shared_memory_object data(bip::create_only, m_name.c_str(), bip::read_write, perm);
        dataCreated = true;
        m_dataObject.swap(data);
    } catch (const std::exception& e) {
        klTraceText("KA-createSharedMem(), CKLIPC_NEWALLOC_FAILURE", e.what());
        removeCreated();
        throw int(CKLIPC_NEWALLOC_FAILURE);
    }

    try {
        try {
            sizeObject(m_infoObject, sizeof(ShMemInfo));
            sizeObject(m_dataObject, bip::offset_t(dataBytes + kGuardBytes));
        } catch (const bip::interprocess_exception& e) {
            if (!isMemoryError(e)) throw;
            klTraceText("KA-createSharedMem(), exception", "CKLIPC_MEMALLOC_FAILURE");
            throw int(CKLIPC_MEMALLOC_FAILURE);
        }
        bip::mapped_region(m_infoObject, bip::read_write).swap(m_infoRegion);
        bip::mapped_region(m_dataObject, bip::read_write).swap(m_dataRegion);
        populate(m_dataRegion);
        std::memset(static_cast<std::uint8_t*>(m_dataRegion.get_address()) + dataBytes,
                    kGuardValue, kGuardBytes);
        m_info_p = new (m_infoRegion.get_address()) ShMemInfo;
    } catch (...) {
        // The caller gets no instance to destroy, so nothing may stay behind.
        removeCreated();
        throw;
    }
    m_info_p->count = count;
    m_data_p = m_dataRegion.get_address();
    m_count = count;
}

void KlIpcSegment::open() {
    try {
        bip::shared_memory_object info(bip::open_only, m_infoName.c_str(), bip::read_write);
        bip::shared_memory_object data(bip::open_only, m_name.c_str(), bip::read_write);
        m_infoObject.swap(info);
        m_dataObject.swap(data);

        bip::mapped_region(m_infoObject, bip::read_write).swap(m_infoRegion);
        bip::mapped_region(m_dataObject, bip::read_write).swap(m_dataRegion);
        // The count comes from another process: it must describe what is
        // mapped before anybody indexes with it.
        if (m_infoRegion.get_size() < sizeof(ShMemInfo)) throw SizeMismatch();
        const std::size_t count = static_cast<ShMemInfo*>(m_infoRegion.get_address())->count;
        const std::size_t size = m_dataRegion.get_size();
        if (count == 0 || size < kGuardBytes || count > (size - kGuardBytes) / m_elementSize)
            throw SizeMismatch();
        m_count = count;
        populate(m_dataRegion);
    } catch (const bip::interprocess_exception& e) {
        klTraceText("KA-OpenSharedMem(), exception CKLIPC_SHM_OPEN_NOT_READY", e.what());
        throw int(CKLIPC_SHM_OPEN_NOT_READY);
    } catch (const SizeMismatch& e) {
        klTraceText("KA-OpenSharedMem(), exception CKLIPC_SHM_OPEN_NOT_READY", e.what());
        throw int(CKLIPC_SHM_OPEN_NOT_READY);
    } catch (...) {
        klTraceText("KA-OpenSharedMem(), exception", "CKLIPC_SHM_OPEN_NOT_READY");
        throw int(CKLIPC_SHM_OPEN_NOT_READY);
    }
    m_info_p = static_cast<ShMemInfo*>(m_infoRegion.get_address());
    m_data_p = m_dataRegion.get_address();
}

int KlIpcSegment::lock() {
    if (!m_info_p) return CKLIPC_NOT_ATTACHED;
    try {
        if (m_info_p->mutex.try_lock()) {
            ++m_held;
            return 0;
        }
    } catch (...) {
    }
    return 1;
}

int KlIpcSegment::unlock() {
    if (!m_info_p) return CKLIPC_NOT_ATTACHED;
    // Releasing a hold this instance never took would release another
    // thread's hold, or be undefined for the mutex.
    if (m_held == 0) return CKLIPC_UNLOCK_FAILURE;
    try {
        m_info_p->mutex.unlock();
    } catch (...) {
        return CKLIPC_UNLOCK_FAILURE;
    }
    --m_held;
    return 0;
}

bool KlIpcSegment::memVerify() const {
    if (!m_data_p) return false;
    const auto* guard = static_cast<const std::uint8_t*>(m_data_p) + m_count * m_elementSize;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuardValue) return false;
    return true;
}

}  // namespace kl
