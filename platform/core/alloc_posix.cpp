// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "services.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{
// One freed buffer of this range of sizes is kept per thread for the thread's next request. A
// program that reads file after file into a fresh buffer then meets the allocator's path for large
// blocks, which first merges every small block freed since, only once; small blocks go straight
// back to the allocator.
constexpr std::size_t kKeptMin = 1024;
constexpr std::size_t kKeptMax = std::size_t{64} * 1024;

struct CKeptBuffer
{
    void* p = nullptr;
    std::size_t nUsable = 0;

    ~CKeptBuffer()
    {
        std::free(p);
    }
};

thread_local CKeptBuffer t_kept;

// The kept buffer when it holds nBytes without wasting more than as much again; null otherwise.
void* TakeKept(std::size_t nBytes)
{
    if (nBytes < kKeptMin || nBytes > kKeptMax || !t_kept.p || t_kept.nUsable < nBytes ||
        t_kept.nUsable > 2 * nBytes)
        return nullptr;
    t_kept.nUsable = 0;
    return std::exchange(t_kept.p, nullptr);
}
// Blocks from this size on are mapped each by itself. Asked of the allocator, such a block would
// first make it merge every small block freed since (the INI loader asks for one per file, after
// the last document's strings were freed); given back, its pages go back at once.
constexpr std::size_t kMappedMin = std::size_t{128} * 1024;
constexpr int kMappedSlots = 64; // blocks mapped at once; more come from the allocator

struct CMappedBlocks
{
    std::mutex mtx;
    std::atomic<int> nCount{0}; // slots in use; read without the lock, so frees skip the search
    struct
    {
        void* p;
        std::size_t nBytes;
    } aSlots[kMappedSlots]{}; // guarded by mtx
};
constinit CMappedBlocks g_mapped;

// nBytes of zeroed pages, or null (the caller then asks the allocator).
void* MapBlock(std::size_t nBytes)
{
    static const std::size_t s_nPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t nMapped = (nBytes + s_nPage - 1) / s_nPage * s_nPage;
    void* p = ::mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mapped.mtx);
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
        std::lock_guard<std::mutex> lock(g_mapped.mtx);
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
        return nullptr;
    const SIZE_T uSize = uBytes == 0 ? 1 : uBytes;
    if (void* p = TakeKept(uSize))
        return (uFlags & LMEM_ZEROINIT) ? std::memset(p, 0, uSize) : p;
    if (uSize >= kMappedMin)
        if (void* p = MapBlock(uSize)) // zeroed already
            return p;
    return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uSize) : std::malloc(uSize);
}

HLOCAL nmsDefault::LocalFree(HLOCAL hMem)
{
    if (!hMem || UnmapBlock(hMem))
        return nullptr;
    const std::size_t nUsable = ::malloc_usable_size(hMem);
    if (!t_kept.p && nUsable >= kKeptMin && nUsable <= kKeptMax)
    {
        t_kept.p = hMem;
        t_kept.nUsable = nUsable;
        return nullptr;
    }
    std::free(hMem);
    return nullptr;
}
