#pragma once

// The current time, and its local broken-down form in the zone that TZ names.

#include "fwstring.h"

#include <ctime>

// A length of time in whole seconds, possibly negative.
class CTimeSpan
{
  public:
    CTimeSpan() noexcept : m_nSeconds(0)
    {
    }
    explicit CTimeSpan(long long nSeconds) noexcept : m_nSeconds(nSeconds)
    {
    }
    CTimeSpan(long nDays, int nHours, int nMinutes, int nSeconds) noexcept
        : m_nSeconds(((nDays * 24LL + nHours) * 60 + nMinutes) * 60 + nSeconds)
    {
    }
    long long GetDays() const noexcept
    {
        return m_nSeconds / 86400;
    }
    // The parts within a day, an hour and a minute.
    int GetHours() const noexcept
    {
        return static_cast<int>(GetTotalHours() - GetDays() * 24);
    }
    int GetMinutes() const noexcept
    {
        return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60);
    }
    int GetSeconds() const noexcept
    {
        return static_cast<int>(m_nSeconds - GetTotalMinutes() * 60);
    }
    long long GetTotalHours() const noexcept
    {
        return m_nSeconds / 3600;
    }
    long long GetTotalMinutes() const noexcept
    {
        return m_nSeconds / 60;
    }
    long long GetTotalSeconds() const noexcept
    {
        return m_nSeconds;
    }
    friend CTimeSpan operator+(CTimeSpan a, CTimeSpan b) noexcept
    {
        return CTimeSpan(a.m_nSeconds + b.m_nSeconds);
    }
    friend CTimeSpan operator-(CTimeSpan a, CTimeSpan b) noexcept
    {
        return CTimeSpan(a.m_nSeconds - b.m_nSeconds);
    }
    friend auto operator<=>(CTimeSpan, CTimeSpan) = default;

  private:
    long long m_nSeconds;
};

class ORLIX_PLATFORM_API CTime
{
  public:
    CTime() noexcept : m_time(0)
    {
    }
    explicit CTime(std::time_t time) noexcept : m_time(time)
    {
    }
    // The instant whose local time has these parts (month 1 to 12); a part past its range carries
    // into the next (a 32nd of January is the 1st of February). In a local time that a change of
    // the zone's offset skips or shows twice, one of the instants near it. nDST is not looked at:
    // the zone tells. Years outside 1900 to 3000, which the device refuses, give the time 0.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
          int nDST = -1) noexcept;
    // Now, or the instant that a test fixes (nmsSysTest::CFixedLocalTime).
    static CTime GetCurrentTime() noexcept;
    std::time_t GetTime() const noexcept
    {
        return m_time;
    }
    // Fills *ptm with the local day of month, month 0 to 11, years since 1900, hour, minute and
    // second (and the rest of struct tm); returns ptm, or null when the time cannot be broken down.
    std::tm* GetLocalTm(std::tm* ptm) const noexcept;

    // The local time's parts: the year (1970 ...), the month 1 to 12, the day of the month, the
    // hour, minute and second, the day of the week 1 (Sunday) to 7; 0 each when the time cannot
    // be broken down.
    int GetYear() const noexcept;
    int GetMonth() const noexcept;
    int GetDay() const noexcept;
    int GetHour() const noexcept;
    int GetMinute() const noexcept;
    int GetSecond() const noexcept;
    int GetDayOfWeek() const noexcept;
    // The local time by a format of strftime's kind, in the C locale: %a %A %b %B %c %d %H %I %j
    // %m %M %p %S %U %w %W %x %X %y %Y %z %Z and %%; %#d and the like drop leading zeros, as on
    // the device. Other specifiers stay as they are written. Empty when the time cannot be broken
    // down.
    CString Format(const unsigned short* szFormat) const;
#if ORLIX_SHORT_WCHAR
    template <nmsWide::CDeviceChar T> CString Format(const T* szFormat) const
    {
        return Format(nmsWide::Units(szFormat));
    }
#endif

    friend CTimeSpan operator-(CTime a, CTime b) noexcept
    {
        return CTimeSpan(static_cast<long long>(a.m_time) - static_cast<long long>(b.m_time));
    }
    friend CTime operator+(CTime a, CTimeSpan b) noexcept
    {
        return CTime(static_cast<std::time_t>(a.m_time + b.GetTotalSeconds()));
    }
    friend CTime operator-(CTime a, CTimeSpan b) noexcept
    {
        return CTime(static_cast<std::time_t>(a.m_time - b.GetTotalSeconds()));
    }
    friend auto operator<=>(CTime, CTime) = default;

  private:
    // The local time's parts, all zero when it cannot be broken down.
    std::tm LocalParts() const noexcept;
    std::time_t m_time;
};
