// Host side, calls the OS: plain POSIX.
#include "services.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace
{
DWORD MonotonicMilliseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// What is added to the clock: with ORLIX_TICK_START (decimal, or hex with 0x, up to 4294967295)
// the counter's first reading is that value; without it, or with anything else there, the
// counter is the clock's milliseconds as they are. Out of line, so that the calls after the first
// keep their short frame (PERFORMANCE.md: first use out of line).
[[gnu::noinline]] DWORD StartOffset()
{
    // The platform never sets its environment, so the read races with nothing of its own.
    const char* szStart = std::getenv("ORLIX_TICK_START"); // NOLINT(concurrency-mt-unsafe)
    const DWORD dwNow = MonotonicMilliseconds();
    if (!szStart || *szStart < '0' || *szStart > '9')
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    // Base 0 would read a leading zero as octal.
    const bool bHex = szStart[0] == '0' && (szStart[1] == 'x' || szStart[1] == 'X');
    const unsigned long long nStart = std::strtoull(szStart, &pEnd, bHex ? 16 : 10);
    if (errno != 0 || *pEnd != '\0' || nStart > 0xFFFFFFFFull)
        return 0;
    return static_cast<DWORD>(nStart) - dwNow;
}
} // namespace

DWORD nmsDefault::GetTickCount()
{
    static const DWORD s_dwOffset = StartOffset(); // read once, at the first use
    return MonotonicMilliseconds() + s_dwOffset;
}
