// Host side, calls the OS: Linux only (MAP_POPULATE, MADV_HUGEPAGE).
#include "mutex.h"
#include "services.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
// One freed buffer of this range of sizes is kept per thread for the thread's next request. A
// program that reads file after file into a fresh buffer then meets the allocator's path for large
// blocks, which first merges every small block freed since, only once; small blocks go straight
// back to the allocator.
constexpr std::size_t kKeptMin = 1024;
constexpr std::size_t kKeptMax = std::size_t{64} * 1024;

// The kept buffer lies in a thread-specific slot whose destructor is free itself. A thread_local
// object with a destructor would do it too, but once the main thread had touched it the C library
// would never unload the platform (nor a library bound to it) again.
class CKeptSlot
{
  public:
    CKeptSlot()
    {
        m_bMade = ::pthread_key_create(&m_key, &std::free) == 0;
    }
    // At unload: this thread's buffer goes back; the keys are few in a process.
    ~CKeptSlot()
    {
        if (!m_bMade)
            return;
        m_bMade = false;
        std::free(::pthread_getspecific(m_key));
        (void)::pthread_key_delete(m_key);
    }
    CKeptSlot(const CKeptSlot&) = delete;
    CKeptSlot& operator=(const CKeptSlot&) = delete;
    // Null before the slot is made and after it is gone: the allocator is then used directly.
    void* Get() const
    {
        return m_bMade ? ::pthread_getspecific(m_key) : nullptr;
    }
    bool Set(void* p) const
    {
        return m_bMade && ::pthread_setspecific(m_key, p) == 0;
    }

  private:
    pthread_key_t m_key{};
    bool m_bMade = false;
};

CKeptSlot s_kept;

// The kept buffer when it holds nBytes without wasting more than as much again; null otherwise.
void* TakeKept(std::size_t nBytes)
{
    if (nBytes < kKeptMin || nBytes > kKeptMax)
        return nullptr;
    void* p = s_kept.Get();
    if (!p)
        return nullptr;
    const std::size_t nUsable = ::malloc_usable_size(p);
    if (nUsable < nBytes || nUsable > 2 * nBytes)
        return nullptr;
    (void)s_kept.Set(nullptr);
    return p;
}
// Blocks from this size on are mapped each by itself. Asked of the allocator, such a block would
// first make it merge every small block freed since (the INI loader asks for one per file, after
// the last document's strings were freed); given back, its pages go back at once.
constexpr std::size_t kMappedMin = std::size_t{128} * 1024;
constexpr int kMappedSlots = 64; // blocks mapped at once; more come from the allocator

struct CMappedBlocks
{
    nmsSync::CMutex mtx;
    std::atomic<int> nCount{0}; // slots in use; read without the lock, so frees skip the search
    struct
    {
        void* p;
        std::size_t nBytes;
    } aSlots[kMappedSlots] ORLIX_GUARDED_BY(mtx){};
};
constinit CMappedBlocks g_mapped;

// A block of this size on starts at a boundary of this size and asks for pages of it, where the
// host has them: a large file buffer or string chunk then takes one fault per 2 MiB instead of one
// per page.
constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

// nMapped bytes (whole pages) of zeroed pages at a boundary of kHugePage, or null.
void* MapHugeAligned(std::size_t nMapped, std::size_t nPage)
{
    const std::size_t nReserved = nMapped + kHugePage - nPage;
    void* p =
        ::mmap(nullptr, nReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto nStart = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t nAligned = (nStart + kHugePage - 1) & ~(kHugePage - 1);
    if (nAligned > nStart)
        (void)::munmap(p, nAligned - nStart);
    if (const std::size_t nTail = nStart + nReserved - (nAligned + nMapped); nTail > 0)
        (void)::munmap(reinterpret_cast<void*>(nAligned + nMapped), nTail);
    void* pAligned = reinterpret_cast<void*>(nAligned);
    (void)::madvise(pAligned, nMapped, MADV_HUGEPAGE); // a hint: without it the pages are small
    return pAligned;
}

// nBytes of zeroed pages, or null (the caller then asks the allocator).
void* MapBlock(std::size_t nBytes)
{
    static const std::size_t s_nPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t nMapped = (nBytes + s_nPage - 1) / s_nPage * s_nPage;
    void* p = nullptr;
    if (nMapped >= kHugePage)
        p = MapHugeAligned(nMapped, s_nPage);
    else
    {
        // Such a buffer is mostly filled at once (a file read whole): its pages are made in one
        // go instead of one fault each.
        p = ::mmap(nullptr, nMapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED)
            p = nullptr;
    }
    if (!p)
        return nullptr;
    {
        nmsSync::CMutexLock lock(g_mapped.mtx);
        for (auto& slot : g_mapped.aSlots)
            if (!slot.p)
            {
                slot = {p, nMapped};
                g_mapped.nCount.fetch_add(1, std::memory_order_release);
                return p;
            }
    }
    (void)::munmap(p, nMapped);
    return nullptr;
}

// Whether p was a mapped block; it is gone then.
bool UnmapBlock(void* p)
{
    if (g_mapped.nCount.load(std::memory_order_acquire) == 0)
        return false;
    std::size_t nMapped = 0;
    {
        nmsSync::CMutexLock lock(g_mapped.mtx);
        for (auto& slot : g_mapped.aSlots)
            if (slot.p == p)
            {
                nMapped = slot.nBytes;
                slot = {nullptr, 0};
                g_mapped.nCount.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
    }
    if (nMapped == 0)
        return false;
    (void)::munmap(p, nMapped);
    return true;
}
} // namespace

// Always fixed memory: the pointer is the handle. Zero bytes still give a block of their own, so
// null means only that the memory could not be had.
HLOCAL nmsDefault::LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    if (uBytes > PTRDIFF_MAX) // no block can be that large; refused before the allocator sees it
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T uSize = uBytes == 0 ? 1 : uBytes;
    if (void* p = TakeKept(uSize))
        return (uFlags & LMEM_ZEROINIT) ? std::memset(p, 0, uSize) : p;
    if (uSize >= kMappedMin)
        if (void* p = MapBlock(uSize)) // zeroed already
            return p;
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uSize) : std::malloc(uSize);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL nmsDefault::LocalFree(HLOCAL hMem)
{
    if (!hMem || UnmapBlock(hMem))
        return nullptr;
    const std::size_t nUsable = ::malloc_usable_size(hMem);
    if (nUsable >= kKeptMin && nUsable <= kKeptMax && !s_kept.Get() && s_kept.Set(hMem))
        return nullptr;
    std::free(hMem);
    return nullptr;
}
