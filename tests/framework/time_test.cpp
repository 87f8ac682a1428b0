#include "fwtime.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
// Zones without a database entry: plain UTC, and one ahead of it with summer time.
const char* const kZones[] = {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3"};

struct CFields
{
    int nYear, nMonth, nDay, nHour, nMinute, nSecond; // month 1 to 12
};

// 0 when *ptm holds exactly the fields, else a code that tells which field differs.
int Mismatch(const std::tm* ptm, const CFields& f)
{
    // Comes first because the later checks read through the pointer; a null result is reported as
    // code 9 and not as a crash.
    if (!ptm)
        return 9;
    // std::tm counts years from 1900 and months from 0, so April 2005 is held as 105 and 3.
    if (ptm->tm_year != f.nYear - 1900)
        return 10;
    if (ptm->tm_mon != f.nMonth - 1)
        return 11;
    if (ptm->tm_mday != f.nDay)
        return 12;
    if (ptm->tm_hour != f.nHour)
        return 13;
    if (ptm->tm_min != f.nMinute)
        return 14;
    if (ptm->tm_sec != f.nSecond)
        return 15;
    return 0;
}
} // namespace

// The zone is process-wide, so each case sets it in a child of its own.
TEST(TimeTest, FixedLocalTimeGivesExactlyItsFieldsInAnyZone)
{
    const CFields cases[] = {{2005, 1, 1, 0, 0, 0}, {2005, 4, 8, 9, 5, 7}};
    for (const char* szZone : kZones)
        for (const CFields& f : cases)
        {
            SCOPED_TRACE(std::string(szZone) + " " + std::to_string(f.nMonth));
            EXPECT_EQ(0, RunInChild([&] {
                          ::setenv("TZ", szZone, 1);
                          // Built after setenv, because local fields name an instant only together
                          // with a zone.
                          nmsSysTest::CFixedLocalTime fixed(f.nYear, f.nMonth, f.nDay, f.nHour,
                                                            f.nMinute, f.nSecond);
                          std::tm tm{};
                          return Mismatch(CTime::GetCurrentTime().GetLocalTm(&tm), f);
                      }));
        }
}

TEST(TimeTest, AdvanceMovesTheFixedInstantOnBySeconds)
{
    nmsSysTest::CFixedLocalTime fixed(2004, 12, 31, 23, 59, 58);
    const CTime before = CTime::GetCurrentTime();
    EXPECT_EQ(before.GetTime(), CTime::GetCurrentTime().GetTime());
    fixed.Advance(1);
    std::tm tm{};
    EXPECT_EQ(0, Mismatch(CTime::GetCurrentTime().GetLocalTm(&tm), {2004, 12, 31, 23, 59, 59}));
    fixed.Advance(1);
    const CTime after = CTime::GetCurrentTime();
    EXPECT_EQ(before.GetTime() + 2, after.GetTime());
    EXPECT_EQ(0, Mismatch(after.GetLocalTm(&tm), {2005, 1, 1, 0, 0, 0}));
    // tm_yday counts from 0, so 1 January is 0; tm_wday counts from Sunday as 0.
    EXPECT_EQ(0, tm.tm_yday);
    EXPECT_EQ(6, tm.tm_wday); // a Saturday
}

TEST(TimeTest, LocalTimeIsTheHostsInTheZoneThatTzNamesNow)
{
    // 8 April 2005 9:05:07 UTC
    const CTime time(1112951107);
    // The sign in TZ is reversed: NZST-12 is 12 hours ahead of UTC. Its summer time ended on 3
    // April 2005, so 9 becomes 21. CET and EST are already on summer time, two hours ahead and
    // four behind, which gives 11 and 5.
    const struct
    {
        const char* szZone;
        CFields local;
    } cases[] = {
        {"UTC0", {2005, 4, 8, 9, 5, 7}},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", {2005, 4, 8, 21, 5, 7}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2005, 4, 8, 11, 5, 7}},
        {"EST5EDT,M4.1.0,M10.5.0", {2005, 4, 8, 5, 5, 7}},
    };
    // one child for all, so a zone changed after the first call counts too
    EXPECT_EQ(0, RunInChild([&] {
                  int nCase = 0;
                  for (const auto& c : cases)
                  {
                      ::setenv("TZ", c.szZone, 1);
                      std::tm tm{};
                      // Codes stay below 20, so one number names case and field: 53 is case 2 with
                      // a wrong hour (2 * 20 + 13).
                      if (int nCode = Mismatch(time.GetLocalTm(&tm), c.local))
                          return nCase * 20 + nCode;
                      ++nCase;
                  }
                  return 0;
              }));
}

TEST(TimeTest, ATimeFromItsLocalPartsIsTheInstantWithThoseParts)
{
    // 8 April 2005 9:05:07 UTC, by its local parts in each zone, and parts that carry over
    const struct
    {
        const char* szZone;
        CFields local;
        long long tWant;
    } cases[] = {
        {"UTC0", {2005, 4, 8, 9, 5, 7}, 1112951107},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", {2005, 4, 8, 21, 5, 7}, 1112951107},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2005, 4, 8, 11, 5, 7}, 1112951107},
        {"EST5EDT,M4.1.0,M10.5.0", {2005, 4, 8, 5, 5, 7}, 1112951107},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2005, 1, 8, 10, 5, 7}, 1105175107}, // winter: UTC+1
        {"UTC0", {2005, 3, 39, 9, 5, 7}, 1112951107},                       // 39 March: 8 April
        {"UTC0", {2004, 16, 8, 9, 5, 7}, 1112951107},                       // month 16 of 2004
        {"UTC0", {2005, 4, 8, 8, 64, 67}, 1112951107},
        {"UTC0", {1899, 12, 31, 0, 0, 0}, 0}, // years the device refuses
        {"UTC0", {3001, 1, 1, 0, 0, 0}, 0},
    };
    EXPECT_EQ(0, RunInChild([&] {
                  int nCase = 0;
                  for (const auto& c : cases)
                  {
                      ::setenv("TZ", c.szZone, 1);
                      const CFields& f = c.local;
                      const CTime time(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
                      if (time.GetTime() != c.tWant)
                          return nCase + 1;
                      ++nCase;
                  }
                  return 0;
              }));
    // Under a fixed local time the parts are the fixed zone's, whatever TZ says.
    nmsSysTest::CFixedLocalTime fixed(2027, 1, 3, 4, 5, 6);
    EXPECT_EQ(CTime::GetCurrentTime().GetTime(), CTime(2027, 1, 3, 4, 5, 6).GetTime());
    const CTime time(2026, 12, 31, 23, 59, 58, 0);
    EXPECT_EQ(2026, time.GetYear());
    EXPECT_EQ(12, time.GetMonth());
    EXPECT_EQ(58, time.GetSecond());
}

TEST(TimeTest, CurrentTimeIsNowAgainOnceTheFixedTimeHasGone)
{
    {
        nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    }
    // Reading the clock on both sides allows for a second that passes between the calls; a time
    // still fixed in 2005 would fall below tBefore.
    const std::time_t tBefore = std::time(nullptr);
    const std::time_t tNow = CTime::GetCurrentTime().GetTime();
    const std::time_t tAfter = std::time(nullptr);
    EXPECT_LE(tBefore, tNow);
    EXPECT_LE(tNow, tAfter);
}

TEST(TimeTest, NullTargetGivesNull)
{
    EXPECT_EQ(nullptr, CTime(0).GetLocalTm(nullptr));
}
