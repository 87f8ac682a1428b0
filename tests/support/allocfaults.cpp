#include "allocfaults.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// The host's allocator, looked up at the first allocation of the process; until then (and while
// the look-up itself allocates) blocks come from a small store of their own that is never freed.
using FMalloc = void* (*)(std::size_t);
using FCalloc = void* (*)(std::size_t, std::size_t);
using FRealloc = void* (*)(void*, std::size_t);
using FFree = void (*)(void*);
std::atomic<FMalloc> g_pfnMalloc{nullptr};
std::atomic<FCalloc> g_pfnCalloc{nullptr};
std::atomic<FRealloc> g_pfnRealloc{nullptr};
std::atomic<FFree> g_pfnFree{nullptr};
thread_local bool t_bLookingUp = false;

constexpr std::size_t kBootBytes = 64 * 1024;
alignas(16) unsigned char g_abBoot[kBootBytes];
std::atomic<std::size_t> g_nBootUsed{0};

bool IsBoot(const void* p)
{
    const auto* pc = static_cast<const unsigned char*>(p);
    return pc >= g_abBoot && pc < g_abBoot + kBootBytes;
}

// 16 bytes of header (the size) before each block.
void* BootAllocate(std::size_t nBytes)
{
    const std::size_t nNeeded = 16 + (nBytes + 15) / 16 * 16;
    const std::size_t nAt = g_nBootUsed.fetch_add(nNeeded);
    if (nAt + nNeeded > kBootBytes)
    {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(g_abBoot + nAt, &nBytes, sizeof nBytes);
    return g_abBoot + nAt + 16;
}

std::size_t BootSize(const void* p)
{
    std::size_t nBytes = 0;
    std::memcpy(&nBytes, static_cast<const unsigned char*>(p) - 16, sizeof nBytes);
    return nBytes;
}

// Whether the host's allocator is known; false while its look-up runs on this thread.
bool HostKnown()
{
    if (g_pfnFree.load(std::memory_order_acquire))
        return true;
    if (t_bLookingUp)
        return false;
    t_bLookingUp = true;
    g_pfnMalloc.store(reinterpret_cast<FMalloc>(::dlsym(RTLD_NEXT, "malloc")));
    g_pfnCalloc.store(reinterpret_cast<FCalloc>(::dlsym(RTLD_NEXT, "calloc")));
    g_pfnRealloc.store(reinterpret_cast<FRealloc>(::dlsym(RTLD_NEXT, "realloc")));
    g_pfnFree.store(reinterpret_cast<FFree>(::dlsym(RTLD_NEXT, "free")), std::memory_order_release);
    t_bLookingUp = false;
    if (!g_pfnMalloc.load() || !g_pfnCalloc.load() || !g_pfnRealloc.load() || !g_pfnFree.load())
    {
        static const char szMessage[] = "allocfaults: the host's allocator is not found\n";
        (void)!::write(2, szMessage, sizeof szMessage - 1);
        std::abort();
    }
    return true;
}

void* HostMalloc(std::size_t nBytes)
{
    return HostKnown() ? g_pfnMalloc.load(std::memory_order_relaxed)(nBytes) : BootAllocate(nBytes);
}

// Inside a stand-in of the platform's allocators, whose own fault was decided already: what the
// default it passes on to asks of malloc is not counted again.
thread_local unsigned int t_nPassingOn = 0;

// Armed while g_nNth is not 0; g_nCalls counts the allocations since it was armed.
std::atomic<unsigned int> g_nNth{0};
std::atomic<bool> g_bFromThenOn{false};
std::atomic<unsigned int> g_nCalls{0};

bool Fails() noexcept
{
    const unsigned int nNth = g_nNth.load(std::memory_order_acquire);
    if (nNth == 0)
        return false;
    const unsigned int nCall = g_nCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    return nCall == nNth || (nCall > nNth && g_bFromThenOn.load(std::memory_order_relaxed));
}

// Set once a thread started by pthread_create reaches its start routine. Before it, a
// sanitizer's runtime sets the thread up, and it stops the process when malloc fails there.
thread_local bool t_bStartRoutineReached = false;

// Whether a call of malloc, calloc or realloc is to fail: not inside a stand-in, and on the main
// thread or in a thread's own code.
bool HostCallFails() noexcept
{
    if (g_nNth.load(std::memory_order_acquire) == 0 || t_nPassingOn != 0)
        return false;
    if (!t_bStartRoutineReached && ::gettid() != ::getpid())
        return false;
    if (Fails())
    {
        errno = ENOMEM;
        return true;
    }
    return false;
}

struct CStart
{
    void* (*pfnStart)(void*);
    void* pArg;
};

void* StartRoutine(void* pStart)
{
    const CStart start = *static_cast<CStart*>(pStart);
    g_pfnFree.load(std::memory_order_relaxed)(pStart);
    t_bStartRoutineReached = true;
    return start.pfnStart(start.pArg);
}

template <class TFn> auto PassOn(TFn fn)
{
    ++t_nPassingOn;
    auto result = fn();
    --t_nPassingOn;
    return result;
}

void* AfxAllocShim(std::size_t nBytes) noexcept
{
    return Fails() ? nullptr : PassOn([&] { return nmsDefault::AfxAlloc(nBytes); });
}

HLOCAL LocalAllocShim(UINT uFlags, SIZE_T uBytes)
{
    return Fails() ? nullptr : PassOn([&] { return nmsDefault::LocalAlloc(uFlags, uBytes); });
}

void* Allocate(std::size_t nBytes)
{
    if (Fails())
        throw std::bad_alloc();
    if (void* p = HostMalloc(nBytes ? nBytes : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The C library's allocator, in front of the host's (the C library's own or a sanitizer's): the
// library's and the platform's direct calls, and those that the C library makes for them (a
// thread's start, a directory's stream, a path's resolution), fail as the others do.
extern "C" [[gnu::visibility("default")]] void* malloc(std::size_t nBytes)
{
    return HostCallFails() ? nullptr : HostMalloc(nBytes);
}

extern "C" [[gnu::visibility("default")]] void* calloc(std::size_t nCount, std::size_t nSize)
{
    if (!HostKnown())
    {
        if (nSize != 0 && nCount > ~std::size_t{0} / nSize)
            return nullptr;
        return BootAllocate(nCount * nSize); // static storage: zeroed already
    }
    return HostCallFails() ? nullptr : g_pfnCalloc.load(std::memory_order_relaxed)(nCount, nSize);
}

extern "C" [[gnu::visibility("default")]] void* realloc(void* p, std::size_t nBytes)
{
    if (p && IsBoot(p))
    {
        void* pNew = malloc(nBytes);
        if (pNew)
            std::memcpy(pNew, p, BootSize(p) < nBytes ? BootSize(p) : nBytes);
        return pNew;
    }
    if (!HostKnown())
        return BootAllocate(nBytes); // p is null: nothing came from the host yet
    // Failing, it leaves the block as it was, as the host's does.
    return HostCallFails() ? nullptr : g_pfnRealloc.load(std::memory_order_relaxed)(p, nBytes);
}

extern "C" [[gnu::visibility("default")]] void free(void* p)
{
    if (!p || IsBoot(p))
        return;
    if (HostKnown())
        g_pfnFree.load(std::memory_order_relaxed)(p);
}

// Every thread's start, so that its allocations fail from its start routine on.
extern "C" [[gnu::visibility("default")]] int pthread_create(pthread_t* pThread,
                                                             const pthread_attr_t* pAttr,
                                                             void* (*pfnStart)(void*), void* pArg)
{
    using FCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto s_pfnCreate = reinterpret_cast<FCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    auto* pStart = static_cast<CStart*>(HostMalloc(sizeof(CStart))); // not one of the counted
    if (!pStart)
        return EAGAIN;
    *pStart = CStart{pfnStart, pArg};
    const int nError = s_pfnCreate(pThread, pAttr, &StartRoutine, pStart);
    if (nError != 0)
        free(pStart);
    return nError;
}

CAllocationFaults::CAllocationFaults(unsigned int nNth, bool bFromThenOn)
    : m_afxAlloc(&CServices::pfnAfxAlloc, &AfxAllocShim),
      m_localAlloc(&CServices::pfnLocalAlloc, &LocalAllocShim)
{
    if (g_nNth.load() != 0)
    {
        std::fputs("CAllocationFaults: one at a time\n", stderr);
        std::abort();
    }
    g_nCalls.store(0, std::memory_order_relaxed);
    g_bFromThenOn.store(bFromThenOn, std::memory_order_relaxed);
    g_nNth.store(nNth, std::memory_order_release);
}

CAllocationFaults::~CAllocationFaults()
{
    g_nNth.store(0, std::memory_order_release);
}

unsigned int CAllocationFaults::Calls() const
{
    return g_nCalls.load(std::memory_order_relaxed);
}

bool CAllocationFaults::Hit() const
{
    return Calls() >= g_nNth.load(std::memory_order_relaxed);
}

// The replacement allocation functions: every form that the library and the platform reach with
// plain new and delete. Storage comes from the host's malloc and goes back to free, so the
// sanitizers' own forms see no mismatch.
void* operator new(std::size_t nBytes)
{
    return Allocate(nBytes);
}

void* operator new[](std::size_t nBytes)
{
    return Allocate(nBytes);
}

void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(nBytes);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t nBytes, const std::nothrow_t&) noexcept
{
    return operator new(nBytes, std::nothrow);
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete[](void* p) noexcept
{
    free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    free(p);
}
