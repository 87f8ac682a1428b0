/*
 * Reads the clock and breaks down local time through the g_services pointers, so replacing those
 * redirects CTime.
 */
#include "fwtime.h"

#include "services.h"

CTime CTime::GetCurrentTime() noexcept
{
    return CTime(g_services.pfnCurrentTime());
}

std::tm* CTime::GetLocalTm(std::tm* ptm) const noexcept
{
    return ptm && g_services.pfnLocalTm(m_time, ptm) ? ptm : nullptr;
}

std::time_t nmsDefault::CurrentTime() noexcept
{
    return std::time(nullptr);
}
