#include "hosttime.h"

#include <time.h>

bool nmsFwTime::HostLocalTm(std::time_t t, std::tm* ptm) noexcept
{
    // localtime_r need not look at TZ again; tzset makes a zone set since the last call count
    ::tzset();
    return ::localtime_r(&t, ptm) != nullptr;
}
