// Host side, calls the OS: plain POSIX.
#include "services.h"

#include <time.h>

bool nmsDefault::LocalTm(std::time_t t, std::tm* ptm) noexcept
{
    // localtime_r need not look at TZ again; tzset makes a zone set since the last call count
    ::tzset();
    return ::localtime_r(&t, ptm) != nullptr;
}
