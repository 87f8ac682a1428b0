#include "fwalloc.h"

#include <atomic>
#include <cstdlib>

namespace
{
// The fault is armed while g_nNth is not 0; g_nCalls counts the allocations since it was armed.
std::atomic<unsigned int> g_nNth{0};
std::atomic<bool> g_bFromThenOn{false};
std::atomic<unsigned long long> g_nCalls{0};

bool AllocationFails() noexcept
{
    const unsigned int nNth = g_nNth.load(std::memory_order_acquire);
    if (nNth == 0)
        return false;
    const unsigned long long nCall = g_nCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    return nCall == nNth || (nCall > nNth && g_bFromThenOn.load(std::memory_order_relaxed));
}
} // namespace

void* AfxAlloc(std::size_t nBytes) noexcept
{
    if (AllocationFails())
        return nullptr;
    // malloc(0) may give null, which callers would take for a failure
    return std::malloc(nBytes ? nBytes : 1);
}

void AfxFree(void* p) noexcept
{
    std::free(p);
}

void nmsSysTest::FailAllocation(unsigned int nNth, bool bFromThenOn)
{
    // disarm first, so no allocation counts against a half-set fault
    g_nNth.store(0, std::memory_order_release);
    g_nCalls.store(0, std::memory_order_relaxed);
    g_bFromThenOn.store(bFromThenOn, std::memory_order_relaxed);
    g_nNth.store(nNth, std::memory_order_release);
}
