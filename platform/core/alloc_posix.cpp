// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "services.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uSize) : std::malloc(uSize);
}

HLOCAL nmsDefault::LocalFree(HLOCAL hMem)
{
    if (!hMem)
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
