/*
 * Checks the parts, the formatted text and the arithmetic of CTime and CTimeSpan. The first two
 * tests pin the clock with CFixedLocalTime and read it back through GetCurrentTime while that
 * object lives, so the results do not depend on the host's clock; the third works on plain
 * seconds.
 */
#include "fwtime.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

TEST(TimePartsTest, GettersGiveTheLocalPartsWithMonthsFromOne)
{
    const struct
    {
        // nDayOfWeek starts at 1 for Sunday, unlike %w in the format test, which starts at 0.
        int nYear, nMonth, nDay, nHour, nMinute, nSecond, nDayOfWeek;
    } aCases[] = {
        {2027, 1, 3, 4, 5, 6, 1},     // a Sunday
        {2024, 2, 29, 23, 59, 59, 5}, // a leap day, a Thursday
        {1999, 12, 31, 0, 0, 0, 6},   // a Friday
        {2038, 1, 19, 3, 14, 8, 3},   // past 32-bit seconds, a Tuesday
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.nYear);
        nmsSysTest::CFixedLocalTime fixed(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond);
        const CTime now = CTime::GetCurrentTime();
        EXPECT_EQ(c.nYear, now.GetYear());
        EXPECT_EQ(c.nMonth, now.GetMonth());
        EXPECT_EQ(c.nDay, now.GetDay());
        EXPECT_EQ(c.nHour, now.GetHour());
        EXPECT_EQ(c.nMinute, now.GetMinute());
        EXPECT_EQ(c.nSecond, now.GetSecond());
        EXPECT_EQ(c.nDayOfWeek, now.GetDayOfWeek());
    }
}

TEST(TimePartsTest, FormatWritesEachSpecifierInTheCLocale)
{
    nmsSysTest::CFixedLocalTime fixed(2027, 1, 3, 14, 5, 9);
    const CTime now = CTime::GetCurrentTime();
    // The # flag drops leading zeros, so 03 becomes 3 while hour 14 stays. An unknown %q and a
    // single % at the end come out as written.
    const struct
    {
        const char16_t* szFormat;
        const char16_t* szWant;
    } aCases[] = {
        {u"%Y-%m-%d %H:%M:%S", u"2027-01-03 14:05:09"},
        {u"%a %A %b %B", u"Sun Sunday Jan January"},
        {u"%I %p %j %w %y", u"02 PM 003 0 27"},
        {u"%c", u"01/03/27 14:05:09"},
        {u"%x|%X", u"01/03/27|14:05:09"},
        {u"%#d.%#m. %#H", u"3.1. 14"},
        {u"100%% %q %", u"100% %q %"},
        {u"", u""},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(Utf8(W(c.szFormat)));
        EXPECT_EQ(W(c.szWant), now.Format(W(c.szFormat)));
    }
    EXPECT_TRUE(now.Format(nullptr).IsEmpty());
}

TEST(TimePartsTest, SpansAndDifferences)
{
    const CTime t1(1000000);
    // 1 day, 2 hours, 3 minutes and 4 seconds make 93784 seconds; GetHours gives the 2 left over
    // after whole days, GetTotalHours all 26.
    const CTime t2 = t1 + CTimeSpan(1, 2, 3, 4);
    const CTimeSpan span = t2 - t1;
    EXPECT_EQ(1, span.GetDays());
    EXPECT_EQ(2, span.GetHours());
    EXPECT_EQ(3, span.GetMinutes());
    EXPECT_EQ(4, span.GetSeconds());
    EXPECT_EQ(26, span.GetTotalHours());
    EXPECT_EQ(((24 + 2) * 60 + 3) * 60 + 4, span.GetTotalSeconds());
    EXPECT_TRUE(t1 < t2);
    EXPECT_EQ(t1, t2 - span);
    const CTimeSpan negative = t1 - t2;
    // The parts of a negative span are cut towards zero and carry the sign.
    EXPECT_EQ(-1, negative.GetDays());
    EXPECT_EQ(-4, negative.GetSeconds());
}
