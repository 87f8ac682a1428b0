#include "nmssystest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
// ORLIX_TICK_START is read at the counter's first use, which a forked child may have behind it
// already; so the program runs itself afresh with the setting, and this probe, built before any
// test, checks the counter there and ends the process with its finding.
constexpr char kProbe[] = "ORLIX_TICK_PROBE";

enum EProbe
{
    kPassed = 0,
    kNotAtStart = 1,
    kNoWrap = 2,
    kJumped = 3,
};

int ProbeTick()
{
    const char* szStart = std::getenv("ORLIX_TICK_START"); // NOLINT(concurrency-mt-unsafe)
    if (!szStart)
        return kNotAtStart;
    const bool bHex = szStart[0] == '0' && (szStart[1] == 'x' || szStart[1] == 'X');
    const DWORD dwStart = static_cast<DWORD>(std::strtoul(szStart, nullptr, bHex ? 16 : 10));
    DWORD dwPrevious = GetTickCount();
    if (dwPrevious - dwStart > 1000)
        return kNotAtStart;
    // Close to the wrap: the counter passes it within a few seconds, one millisecond at a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const DWORD dwNow = GetTickCount();
        if (dwNow - dwPrevious > 1000)
            return kJumped;
        if (dwNow < dwPrevious)
            return kPassed;
        dwPrevious = dwNow;
    }
    return kNoWrap;
}

const bool g_bProbed = [] {
    if (std::getenv(kProbe)) // NOLINT(concurrency-mt-unsafe): before main, one thread
        ::_exit(ProbeTick());
    return false;
}();

// The probe's finding in a fresh run of this program with ORLIX_TICK_START=szStart.
int ProbeInFreshProcess(const char* szStart)
{
    return RunInChild([szStart] {
        // The forked child has this one thread.
        ::setenv("ORLIX_TICK_START", szStart, 1); // NOLINT(concurrency-mt-unsafe)
        ::setenv(kProbe, "1", 1);                 // NOLINT(concurrency-mt-unsafe)
        char szSelf[] = "/proc/self/exe";
        char* argv[] = {szSelf, nullptr};
        ::execv(szSelf, argv);
        return 127;
    });
}
} // namespace

TEST(TickCountTest, StartSettingIsHonouredAndTheCounterWraps)
{
    const struct
    {
        const char* szStart;
    } cases[] = {{"4294966996"}, {"0xFFFFFED4"}, {"04294966996"}}; // a leading zero is not octal
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szStart);
        EXPECT_EQ(kPassed, ProbeInFreshProcess(c.szStart));
    }
}

TEST(TickCountTest, HookFixesTheCounterAcrossTheWrap)
{
    const DWORD cases[] = {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u};
    for (DWORD dwTick : cases)
    {
        SCOPED_TRACE(dwTick);
        nmsSysTest::CFixedTick tick(dwTick);
        EXPECT_EQ(dwTick, GetTickCount());
        EXPECT_EQ(dwTick, GetTickCount());
    }
    nmsSysTest::CFixedTick tick(0xFFFFFFF6u);
    const DWORD dwBefore = GetTickCount();
    tick.Set(5);
    EXPECT_EQ(15u, GetTickCount() - dwBefore);
}

TEST(TickCountTest, CounterMovesWithTheClockAgainOnceTheHookIsCleared)
{
    {
        nmsSysTest::CFixedTick tick(12345);
    }
    HANDLE hNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hNever);
    const DWORD dwBefore = GetTickCount();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hNever, 50));
    const DWORD dwElapsed = GetTickCount() - dwBefore;
    EXPECT_GE(dwElapsed, 50u);
    EXPECT_LT(dwElapsed, 5000u);
    EXPECT_TRUE(CloseHandle(hNever));
}
