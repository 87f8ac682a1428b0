/*
 * Converts between seconds since 1970 and local parts, and writes a time as text. The clock and
 * the zone are reached through g_services, so a replaced entry changes the results here too. The
 * part getters go through LocalParts, which calls GetLocalTm and turns a failure into all zeros.
 * Format breaks the time down once, then lets PutSpec append the text of each specifier it knows.
 */
#include "fwtime.h"

#include "services.h"

#include <chrono>
#include <string>

// Seconds since 1970 of the parts read as UTC, each part carrying into the next as mktime's do.
static long long UtcSeconds(int nYear, int nMonth, int nDay, int nHour, int nMinute,
                            int nSecond) noexcept
{
    using namespace std::chrono;
    // Months are counted from year 0 with January as 0, so month 14 of 2024 gives 24301, which
    // splits into year 2025 and February.
    const long long nMonths = static_cast<long long>(nYear) * 12 + (nMonth - 1);
    // Rounds down where plain division would round towards zero: -1 gives year -1, and the month
    // below comes out as 12, not 0.
    const long long nYears = nMonths >= 0 ? nMonths / 12 : -((-nMonths + 11) / 12);
    const year_month ym{year{static_cast<int>(nYears)},
                        month{static_cast<unsigned>(nMonths - nYears * 12 + 1)}};
    // Days are added to the first of the month, so day 0 is the last day of the month before.
    const sys_days dp = sys_days{ym / 1} + days{static_cast<long long>(nDay) - 1};
    return duration_cast<seconds>(dp.time_since_epoch()).count() +
           static_cast<long long>(nHour) * 3600 + static_cast<long long>(nMinute) * 60 + nSecond;
}

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
             int nDST) noexcept
    : m_time(0)
{
    (void)nDST;
    // Tests the year as given, before months carry: month 13 of 3000 still passes.
    if (nYear < 1900 || nYear > 3000)
        return;
    const long long tWanted = UtcSeconds(nYear, nMonth, nDay, nHour, nMinute, nSecond);
    // The zone's offset is what breaking the guess down shows; a second step settles a guess that
    // the first moved across a change of the offset.
    long long t = tWanted;
    // In a zone two hours ahead, 12:00 wanted is first guessed as 12:00 UTC, which shows 14:00;
    // the step takes off two hours, and the next finds no difference. If the breakdown fails, the
    // guess reached so far stands.
    for (int nStep = 0; nStep < 2; ++nStep)
    {
        std::tm tm{};
        if (!g_services.pfnLocalTm(static_cast<std::time_t>(t), &tm))
            break;
        t += tWanted - UtcSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                  tm.tm_min, tm.tm_sec);
    }
    m_time = static_cast<std::time_t>(t);
}

CTime CTime::GetCurrentTime() noexcept
{
    return CTime(g_services.pfnCurrentTime());
}

std::tm* CTime::GetLocalTm(std::tm* ptm) const noexcept
{
    return ptm && g_services.pfnLocalTm(m_time, ptm) ? ptm : nullptr;
}

std::time_t nmsDefault::CurrentTime() noexcept
{
    return std::time(nullptr);
}

std::tm CTime::LocalParts() const noexcept
{
    std::tm tm{};
    // Clears whatever a failed breakdown may have left behind, since the getters read a zero day
    // as failure.
    if (!GetLocalTm(&tm))
        tm = std::tm{};
    return tm;
}

int CTime::GetYear() const noexcept
{
    const std::tm tm = LocalParts();
    // A real day of the month is at least 1. Without this test the zeroed parts would read as
    // 1900.
    return tm.tm_mday == 0 ? 0 : tm.tm_year + 1900;
}

int CTime::GetMonth() const noexcept
{
    const std::tm tm = LocalParts();
    return tm.tm_mday == 0 ? 0 : tm.tm_mon + 1;
}

int CTime::GetDay() const noexcept
{
    return LocalParts().tm_mday;
}

int CTime::GetHour() const noexcept
{
    return LocalParts().tm_hour;
}

int CTime::GetMinute() const noexcept
{
    return LocalParts().tm_min;
}

int CTime::GetSecond() const noexcept
{
    return LocalParts().tm_sec;
}

int CTime::GetDayOfWeek() const noexcept
{
    const std::tm tm = LocalParts();
    return tm.tm_mday == 0 ? 0 : tm.tm_wday + 1;
}

namespace
{
const char* const g_aszDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const g_aszMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// nDigits is a minimum: longer numbers go in whole. The sign is not counted, so -5 in two digits
// is "-05".
void PutNumber(std::string& str, long long n, int nDigits, bool bTrim)
{
    std::string strDigits = std::to_string(n < 0 ? -n : n);
    if (!bTrim)
        while (static_cast<int>(strDigits.size()) < nDigits)
            strDigits.insert(strDigits.begin(), '0');
    if (n < 0)
        str += '-';
    str += strDigits;
}

// Week of the year with weeks starting on nFirstDay (0 Sunday, 1 Monday), as strftime's %U / %W.
int WeekOfYear(const std::tm& tm, int nFirstDay)
{
    // Days before the year's first nFirstDay are week 0. A 1st of January on a Sunday gives 7 / 7
    // = 1 for Sunday weeks and 1 / 7 = 0 for Monday weeks.
    return (tm.tm_yday + 7 - (tm.tm_wday + 7 - nFirstDay) % 7) / 7;
}

// Composite specifiers call back in here with bTrim, so %#x drops the zeros of each of its parts.
void PutSpec(std::string& str, const std::tm& tm, unsigned short ch, bool bTrim)
{
    switch (ch)
    {
    case 'a':
        str.append(g_aszDays[tm.tm_wday % 7], 3);
        break;
    case 'A':
        str += g_aszDays[tm.tm_wday % 7];
        break;
    case 'b':
        str.append(g_aszMonths[tm.tm_mon % 12], 3);
        break;
    case 'B':
        str += g_aszMonths[tm.tm_mon % 12];
        break;
    case 'c':
        PutSpec(str, tm, 'x', bTrim);
        str += ' ';
        PutSpec(str, tm, 'X', bTrim);
        break;
    case 'd':
        PutNumber(str, tm.tm_mday, 2, bTrim);
        break;
    case 'H':
        PutNumber(str, tm.tm_hour, 2, bTrim);
        break;
    case 'I':
        // Hours 0 and 12 both show as 12.
        PutNumber(str, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2, bTrim);
        break;
    case 'j':
        PutNumber(str, tm.tm_yday + 1, 3, bTrim);
        break;
    case 'm':
        PutNumber(str, tm.tm_mon + 1, 2, bTrim);
        break;
    case 'M':
        PutNumber(str, tm.tm_min, 2, bTrim);
        break;
    case 'p':
        str += tm.tm_hour < 12 ? "AM" : "PM";
        break;
    case 'S':
        PutNumber(str, tm.tm_sec, 2, bTrim);
        break;
    case 'U':
        PutNumber(str, WeekOfYear(tm, 0), 2, bTrim);
        break;
    case 'w':
        PutNumber(str, tm.tm_wday, 1, bTrim);
        break;
    case 'W':
        PutNumber(str, WeekOfYear(tm, 1), 2, bTrim);
        break;
    case 'x':
        PutSpec(str, tm, 'm', bTrim);
        str += '/';
        PutSpec(str, tm, 'd', bTrim);
        str += '/';
        PutSpec(str, tm, 'y', bTrim);
        break;
    case 'X':
        PutSpec(str, tm, 'H', bTrim);
        str += ':';
        PutSpec(str, tm, 'M', bTrim);
        str += ':';
        PutSpec(str, tm, 'S', bTrim);
        break;
    case 'y':
        PutNumber(str, (tm.tm_year + 1900) % 100, 2, bTrim);
        break;
    case 'Y':
        PutNumber(str, tm.tm_year + 1900LL, 4, bTrim);
        break;
    case 'z':
    case 'Z': {
        const long nOffset = tm.tm_gmtoff;
        if (ch == 'Z' && tm.tm_zone)
        {
            str += tm.tm_zone;
            break;
        }
        str += nOffset < 0 ? '-' : '+';
        const long nMinutes = (nOffset < 0 ? -nOffset : nOffset) / 60;
        // Hours and minutes are packed into one decimal number: 19800 seconds are 330 minutes,
        // giving 530 and "+0530". The zeros stay even with '#', to keep four digits.
        PutNumber(str, nMinutes / 60 * 100 + nMinutes % 60, 4, false);
        break;
    }
    default:
        break;
    }
}

// Must list the same letters as PutSpec's cases: one listed here without a case would vanish from
// the output.
bool IsTimeSpec(unsigned short ch)
{
    for (const char* p = "aAbBcdHIjmMpSUwWxXyYzZ"; *p; ++p)
        if (ch == static_cast<unsigned char>(*p))
            return true;
    return false;
}
} // namespace

CString CTime::Format(const unsigned short* szFormat) const
{
    std::tm tm{};
    if (!szFormat || !GetLocalTm(&tm))
        return CString();
    CString sResult;
    std::string str;
    for (const unsigned short* p = szFormat; *p; ++p)
    {
        const bool bTrim = p[0] == '%' && p[1] == '#';
        // p[2] is read only after a '#', so a format ending in '%' is not read past its
        // terminator.
        const unsigned short chSpec = bTrim ? p[2] : p[1];
        if (p[0] == '%' && chSpec == '%' && !bTrim)
        {
            sResult += static_cast<unsigned short>('%');
            ++p;
        }
        else if (p[0] == '%' && IsTimeSpec(chSpec))
        {
            str.clear();
            PutSpec(str, tm, chSpec, bTrim);
            sResult += CString(str.c_str());
            // Stops on the specifier's last character; the loop's own step moves past it.
            p += bTrim ? 2 : 1;
        }
        else
            sResult += *p;
    }
    return sResult;
}
