#include "allocfaults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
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

void* AfxAllocShim(std::size_t nBytes) noexcept
{
    return Fails() ? nullptr : nmsDefault::AfxAlloc(nBytes);
}

HLOCAL LocalAllocShim(UINT uFlags, SIZE_T uBytes)
{
    return Fails() ? nullptr : nmsDefault::LocalAlloc(uFlags, uBytes);
}

void* Allocate(std::size_t nBytes)
{
    if (Fails())
        throw std::bad_alloc();
    if (void* p = std::malloc(nBytes ? nBytes : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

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
// plain new and delete. Storage comes from malloc and goes back to free, so the sanitizers' own
// forms see no mismatch.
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
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
