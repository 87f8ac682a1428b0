#include "fwtime.h"

#include "hosttime.h"

#include <atomic>
#include <chrono>

namespace
{
// While g_bFixed holds, the current time is g_tFixed: the given fields read as if the zone were
// UTC, so breaking it down without an offset gives them back in any zone.
std::atomic<bool> g_bFixed{false};
std::atomic<long long> g_tFixed{0};

// About 30,000 years either side of 1970, inside what std::chrono's calendar holds.
constexpr long long kMaxDays = 11'000'000;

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

CTime CTime::GetCurrentTime() noexcept
{
    if (g_bFixed.load(std::memory_order_acquire))
        return CTime(static_cast<std::time_t>(g_tFixed.load(std::memory_order_relaxed)));
    return CTime(std::time(nullptr));
}

std::tm* CTime::GetLocalTm(std::tm* ptm) const noexcept
{
    if (!ptm)
        return nullptr;
    const bool bBroken = g_bFixed.load(std::memory_order_acquire)
                             ? BreakDownUtc(m_time, ptm)
                             : nmsFwTime::HostLocalTm(m_time, ptm);
    return bBroken ? ptm : nullptr;
}

nmsSysTest::CFixedLocalTime::CFixedLocalTime(int nYear, int nMonth, int nDay, int nHour,
                                             int nMinute, int nSecond)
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
    g_bFixed.store(true, std::memory_order_release);
}

nmsSysTest::CFixedLocalTime::~CFixedLocalTime()
{
    g_bFixed.store(false, std::memory_order_release);
}

void nmsSysTest::CFixedLocalTime::Advance(int nSeconds)
{
    g_tFixed.fetch_add(nSeconds, std::memory_order_relaxed);
}
