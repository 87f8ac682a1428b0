#include "timerregistry.h"

namespace
{
constexpr DWORD kRegistrySpinCount = 0;
} // namespace

constinit nmsModule::CStaticObject<nmsTimer::CStatRegistry> nmsTimer::g_statRegistry;
constinit nmsModule::CStaticObject<nmsTimer::CThreadRegistry> nmsTimer::g_threadRegistry;
constinit nmsModule::CStaticObject<CCriticalSection> nmsTimer::g_csRegistry;

void nmsTimer::BuildStatRegistry()
{
    g_statRegistry.Build();
}

void nmsTimer::DestroyStatRegistry()
{
    g_statRegistry.Destroy();
}

void nmsTimer::BuildThreadRegistry()
{
    g_threadRegistry.Build();
}

void nmsTimer::DestroyThreadRegistry()
{
    g_threadRegistry.Destroy();
}

void nmsTimer::BuildRegistryLock()
{
    // Holds of some 50 ns, taken by every timer's start and end: a waiter sleeps at once, as a
    // spinner only adds to the traffic on the lock word (PERFORMANCE.md: the registry's spin
    // count).
    g_csRegistry.Build(kRegistrySpinCount);
}

void nmsTimer::DestroyRegistryLock()
{
    g_csRegistry.Destroy();
}
