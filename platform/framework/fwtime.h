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
    // Now, or the instant that a test fixes (nmsSysTest::CFixedLocalTime).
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
