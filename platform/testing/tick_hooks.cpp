#include "nmssystest.h"
#include "tick.h"

void nmsSysTest::SetTick(DWORD dwTick)
{
    nmsTick::g_nFixedTick.store(nmsTick::kFixed | dwTick, std::memory_order_relaxed);
}

void nmsSysTest::ClearTick()
{
    nmsTick::g_nFixedTick.store(0, std::memory_order_relaxed);
}
