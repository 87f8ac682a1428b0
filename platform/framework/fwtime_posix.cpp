// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "services.h"

#include <time.h>

bool nmsDefault::LocalTm(std::time_t t, std::tm* ptm) noexcept
{
    // localtime_r need not look at TZ again; tzset makes a zone set since the last call count
    ::tzset();
    return ::localtime_r(&t, ptm) != nullptr;
}
