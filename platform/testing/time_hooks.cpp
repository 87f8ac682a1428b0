#include "nmssystest.h"

#include <atomic>
#include <chrono>

namespace
{
// The current time while a CFixedLocalTime lives: the given fields read as if the zone were UTC,
// so breaking it down without an offset gives them back in any zone.
std::atomic<long long> g_tFixed{0};

// About 30,000 years either side of 1970, inside what std::chrono's calendar holds.
constexpr long long kMaxDays = 11'000'000;

std::time_t FixedTime() noexcept
{
    return static_cast<std::time_t>(g_tFixed.load(std::memory_order_relaxed));
}

bool BreakDownUtc(std::time_t t, std::tm* ptm) noexcept
{
    using namespace std::chrono;
    const sys_seconds tp{seconds{t}};
    const sys_days dp = floor<days>(tp);
    if (dp.time_since_epoch().count() > kMaxDays || dp.time_since_epoch().count() < -kMaxDays)
        return false;
    const year_month_day ymd{dp};
    const hh_mm_ss<seconds> hms{tp - dp};
    *ptm = std::tm{};
    ptm->tm_year = static_cast<int>(ymd.year()) - 1900;
    ptm->tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    ptm->tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    ptm->tm_hour = static_cast<int>(hms.hours().count());
    ptm->tm_min = static_cast<int>(hms.minutes().count());
    ptm->tm_sec = static_cast<int>(hms.seconds().count());
    ptm->tm_wday = static_cast<int>(weekday{dp}.c_encoding());
    ptm->tm_yday = static_cast<int>((dp - sys_days{ymd.year() / January / 1}).count());
    ptm->tm_isdst = 0;
    return true;
}
} // namespace

nmsSysTest::CFixedLocalTime::CFixedLocalTime(int nYear, int nMonth, int nDay, int nHour,
                                             int nMinute, int nSecond)
    : m_pfnSavedTime(g_services.pfnCurrentTime), m_pfnSavedLocalTm(g_services.pfnLocalTm)
{
    using namespace std::chrono;
    // a month outside 1 to 12 moves the year, as a day past the month's end moves the month
    long long nMonths = static_cast<long long>(nYear) * 12 + (nMonth - 1);
    long long nYears = nMonths >= 0 ? nMonths / 12 : -((-nMonths + 11) / 12);
    const year_month ym{year{static_cast<int>(nYears)},
                        month{static_cast<unsigned>(nMonths - nYears * 12 + 1)}};
    const sys_days dp = sys_days{ym / 1} + days{static_cast<long long>(nDay) - 1};
    const long long t = duration_cast<seconds>(dp.time_since_epoch()).count() +
                        static_cast<long long>(nHour) * 3600 +
                        static_cast<long long>(nMinute) * 60 + nSecond;
    g_tFixed.store(t, std::memory_order_relaxed);
    g_services.pfnCurrentTime = &FixedTime;
    g_services.pfnLocalTm = &BreakDownUtc;
}

nmsSysTest::CFixedLocalTime::~CFixedLocalTime()
{
    g_services.pfnCurrentTime = m_pfnSavedTime;
    g_services.pfnLocalTm = m_pfnSavedLocalTm;
}

void nmsSysTest::CFixedLocalTime::Advance(int nSeconds)
{
    g_tFixed.fetch_add(nSeconds, std::memory_order_relaxed);
}
