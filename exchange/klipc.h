// Named shared-memory segments of the exchange between plug-in and editor.
//
// A segment is a pair of POSIX shared-memory objects: the data object,
// named as the segment, holding `count` elements followed by a guard band
// of 16 bytes of value 8; and the control object, named as the segment
// with "Info" appended, holding a ShMemInfo. The creator removes leftovers
// of an earlier run first. Whoever destroys an instance unmaps and removes
// both objects by name; a mapping still open elsewhere stays readable.
//
// Failures are thrown as int CKLIPC_ codes and written to the file trace.
// The mutex inside a segment is never destroyed: a peer may still hold it.
#pragma once

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kl {

enum : int {
    CKLIPC_MEMALLOC_FAILURE = -1000,    // an object could not be sized
    CKLIPC_NOT_ATTACHED = -1001,        // no mapped control block
    CKLIPC_UNLOCK_FAILURE = -1002,      // releasing the mutex failed
    CKLIPC_SHM_OPEN_NOT_READY = -1004,  // attaching: an object is missing or unusable
    CKLIPC_NEWALLOC_FAILURE = -1006     // creating: the objects could not be created
};

constexpr std::size_t kGuardBytes = 16;
constexpr std::uint8_t kGuardValue = 8;

// The control block, constructed in place by the creator. The mutex is a
// process-shared recursive pthread mutex: 48 bytes in all on 64-bit Linux.
struct ShMemInfo {
    std::size_t count;  // elements in the data object
    boost::interprocess::interprocess_recursive_mutex mutex;
};
static_assert(std::is_standard_layout_v<ShMemInfo>);
static_assert(offsetof(ShMemInfo, count) == 0);

// The part of a segment that does not depend on the element type.
class KlIpcSegment {
public:
    KlIpcSegment(const KlIpcSegment&) = delete;
    KlIpcSegment& operator=(const KlIpcSegment&) = delete;

    // Elements in the data object (the creator's count after an attach).
    std::size_t count() const { return m_count; }
    const std::string& name() const { return m_name; }

    // One non-blocking attempt on the recursive mutex: 0 when the calling
    // thread now holds it, 1 when another thread does, CKLIPC_NOT_ATTACHED.
    int lock();
    // Releases one hold taken through this instance: 0, CKLIPC_NOT_ATTACHED,
    // or CKLIPC_UNLOCK_FAILURE (also when this instance holds nothing).
    int unlock();

    // True when all guard bytes after the last element still hold 8.
    bool memVerify() const;

protected:
    // count >= 1 creates the segment, count 0 attaches to an existing one.
    KlIpcSegment(const char* name, std::size_t elementSize, std::size_t count);
    ~KlIpcSegment();

    void* rawData() const { return m_data_p; }

private:
    void create(std::size_t count);
    void open();
    void removeObjects() const noexcept;

    std::string m_name;
    std::string m_infoName;
    std::size_t m_elementSize;
    std::size_t m_count = 0;
    void* m_data_p = nullptr;
    ShMemInfo* m_info_p = nullptr;
    int m_held = 0;  // holds taken through this instance and not yet released
    boost::interprocess::shared_memory_object m_dataObject;
    boost::interprocess::shared_memory_object m_infoObject;
    boost::interprocess::mapped_region m_dataRegion;
    boost::interprocess::mapped_region m_infoRegion;
};

template <class T>
class CKLIPCSharedMem : public KlIpcSegment {
    static_assert(std::is_trivially_copyable_v<T>, "segments hold plain data only");

public:
    // count >= 1: create (the plug-in); count 0: attach (the editor).
    CKLIPCSharedMem(const char* name, std::size_t count) : KlIpcSegment(name, sizeof(T), count) {}

    T* data() const { return static_cast<T*>(rawData()); }
};

}  // namespace kl
