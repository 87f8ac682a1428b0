/*
 * Holds one tick value for the whole process and answers GetTickCount with it through the service
 * table.
 */
#include "nmssystest.h"

#include <atomic>

namespace
{
std::atomic<DWORD> g_dwFixedTick{0}; // what GetTickCount answers while a CFixedTick lives

DWORD FixedTick()
{
    return g_dwFixedTick.load(std::memory_order_relaxed);
}
} // namespace

nmsSysTest::CFixedTick::CFixedTick(DWORD dwTick) : m_pfnSaved(g_services.pfnGetTickCount)
{
    g_dwFixedTick.store(dwTick, std::memory_order_relaxed);
    g_services.pfnGetTickCount = &FixedTick;
}

nmsSysTest::CFixedTick::~CFixedTick()
{
    // Only the entry goes back, not the value, so an outer CFixedTick continues with the inner
    // one's last tick.
    g_services.pfnGetTickCount = m_pfnSaved;
}

void nmsSysTest::CFixedTick::Set(DWORD dwTick)
{
    g_dwFixedTick.store(dwTick, std::memory_order_relaxed);
}
