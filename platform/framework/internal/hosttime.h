#pragma once

// The host's side of CTime.

#include <ctime>

namespace nmsFwTime
{
// t broken down in the zone that TZ names now (read again at each call); false when the host
// cannot break it down.
bool HostLocalTm(std::time_t t, std::tm* ptm) noexcept;
} // namespace nmsFwTime
