// Host side, calls the OS: Linux only (malloc_usable_size).
#include "services.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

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
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uSize) : std::malloc(uSize);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL nmsDefault::LocalFree(HLOCAL hMem)
{
    if (!hMem)
        return nullptr;
    const std::size_t nUsable = ::malloc_usable_size(hMem);
    if (nUsable >= kKeptMin && nUsable <= kKeptMax && !s_kept.Get() && s_kept.Set(hMem))
        return nullptr;
    std::free(hMem);
    return nullptr;
}
