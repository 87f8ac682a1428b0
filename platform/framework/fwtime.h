#pragma once

// The current time, and its local broken-down form in the zone that TZ names.

#include "platformapi.h"

#include <ctime>

class ORLIX_PLATFORM_API CTime
{
  public:
    CTime() noexcept : m_time(0)
    {
    }
    explicit CTime(std::time_t time) noexcept : m_time(time)
    {
    }
    // Now, or the instant fixed by nmsSysTest::CFixedLocalTime.
    static CTime GetCurrentTime() noexcept;
    std::time_t GetTime() const noexcept
    {
        return m_time;
    }
    // Fills *ptm with the local day of month, month 0 to 11, years since 1900, hour, minute and
    // second (and the rest of struct tm); returns ptm, or null when the time cannot be broken down.
    std::tm* GetLocalTm(std::tm* ptm) const noexcept;

  private:
    std::time_t m_time;
};

namespace nmsSysTest
{
// While it lives, CTime::GetCurrentTime answers the local instant given (month 1 to 12), and its
// GetLocalTm gives exactly these fields, whatever the zone: meanwhile every GetLocalTm breaks times
// down without a zone offset. Other threads may read the time while it is advanced. One at a time;
// when it goes, the clock is the host's again.
class ORLIX_PLATFORM_API CFixedLocalTime
{
  public:
    CFixedLocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
    ~CFixedLocalTime();
    CFixedLocalTime(const CFixedLocalTime&) = delete;
    CFixedLocalTime& operator=(const CFixedLocalTime&) = delete;
    // Moves the fixed instant on by nSeconds.
    void Advance(int nSeconds);
};
} // namespace nmsSysTest
