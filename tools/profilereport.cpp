#include "profilereport.h"

#include "toolsupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

namespace
{
using nmsProfile::CRow;
using nmsTools::CUsageError;
using nmsTools::ShownAnsi;
using nmsTools::ShownName;

// A longer line is not one the library writes for a timer; it is skipped, not kept.
constexpr std::size_t kLongestLine = std::size_t{64} * 1024;
constexpr std::size_t kBlock = std::size_t{256} * 1024;

// The seven numbers of a statistics line, as the library wrote them.
struct CStatLine
{
    std::uint32_t dwCount = 0, dwTime = 0, dwOwn = 0, dwAverage = 0, dwAverageOwn = 0, dwLast = 0,
                  dwLastOwn = 0;
};

// What the timers of a title did in the window: counts and times of one run or more, summed.
struct CSum
{
    std::uint64_t nCount = 0, nTime = 0, nOwn = 0;
};

struct CTitle
{
    CStatLine latest;
    // With --since: the current run of the title's counters, from base (the last line before the
    // time; none when the run began with a reset in the window) to last, its latest line in the
    // window, and what the runs that a reset ended had done in the window before it.
    std::optional<CStatLine> base;
    std::optional<CStatLine> last;
    CSum ended;
    bool bInWindow = false; // a line at or after --since was seen
    bool bWanted = true;    // --title lets it through
};

// Whether line may follow line prev in one run of the counters: nothing went down, and what was
// added fits the line's own last time. A reset between them (the registry emptied, the counters
// climbing back from zero) breaks one of these.
bool SameRun(const CStatLine& prev, const CStatLine& line)
{
    if (line.dwCount < prev.dwCount || line.dwTime < prev.dwTime || line.dwOwn < prev.dwOwn)
        return false;
    const std::uint32_t dwTime = line.dwTime - prev.dwTime, dwOwn = line.dwOwn - prev.dwOwn;
    if (dwOwn > dwTime) // the child time went down
        return false;
    if (line.dwCount == prev.dwCount) // no timer ended: the line says again what prev said
        return dwTime == 0 && line.dwLast == prev.dwLast && line.dwLastOwn == prev.dwLastOwn;
    return dwTime >= line.dwLast && dwOwn >= line.dwLastOwn;
}

// What a run did from base (none: from zero) to line.
CSum Since(const std::optional<CStatLine>& base, const CStatLine& line)
{
    const CStatLine zero;
    const CStatLine& from = base ? *base : zero;
    return {std::uint64_t{line.dwCount} - from.dwCount, std::uint64_t{line.dwTime} - from.dwTime,
            std::uint64_t{line.dwOwn} - from.dwOwn};
}

// Day, month, year, hour, minute, second as one comparable number.
using CStamp = std::uint64_t;

bool Digits(std::string_view& str, std::size_t nMin, std::size_t nMax, std::uint64_t& rn)
{
    std::size_t n = 0;
    rn = 0;
    while (n < str.size() && n < nMax && str[n] >= '0' && str[n] <= '9')
        rn = rn * 10 + static_cast<unsigned>(str[n++] - '0');
    if (n < nMin)
        return false;
    str.remove_prefix(n);
    return true;
}

bool Expect(std::string_view& str, std::string_view strWhat)
{
    if (!str.starts_with(strWhat))
        return false;
    str.remove_prefix(strWhat.size());
    return true;
}

// "8.04.2005 9:05:07" and the TAB after it; the text after them stays in str.
std::optional<CStamp> ParseStamp(std::string_view& str)
{
    std::uint64_t nDay, nMonth, nYear, nHour, nMinute, nSecond;
    if (!Digits(str, 1, 2, nDay) || !Expect(str, ".") || !Digits(str, 2, 2, nMonth) ||
        !Expect(str, ".") || !Digits(str, 1, 5, nYear) || !Expect(str, " ") ||
        !Digits(str, 1, 2, nHour) || !Expect(str, ":") || !Digits(str, 2, 2, nMinute) ||
        !Expect(str, ":") || !Digits(str, 2, 2, nSecond) || !Expect(str, "\t"))
        return std::nullopt;
    if (nDay < 1 || nDay > 31 || nMonth < 1 || nMonth > 12 || nHour > 23 || nMinute > 59 ||
        nSecond > 59)
        return std::nullopt;
    return ((((nYear * 100 + nMonth) * 100 + nDay) * 100 + nHour) * 100 + nMinute) * 100 + nSecond;
}

bool Number(std::string_view& str, std::uint32_t& rdw)
{
    std::uint64_t n = 0;
    if (!Digits(str, 1, 10, n) || n > UINT32_MAX ||
        (!str.empty() && str[0] >= '0' && str[0] <= '9'))
        return false;
    rdw = static_cast<std::uint32_t>(n);
    return true;
}

// "count 4, time 100 60, average 25 15, last 30 20", the whole of str.
bool ParseNumbers(std::string_view str, CStatLine& stat)
{
    return Expect(str, "count ") && Number(str, stat.dwCount) && Expect(str, ", time ") &&
           Number(str, stat.dwTime) && Expect(str, " ") && Number(str, stat.dwOwn) &&
           Expect(str, ", average ") && Number(str, stat.dwAverage) && Expect(str, " ") &&
           Number(str, stat.dwAverageOwn) && Expect(str, ", last ") && Number(str, stat.dwLast) &&
           Expect(str, " ") && Number(str, stat.dwLastOwn) && str.empty();
}

enum class EKind
{
    Statistics, // a timer's statistics line
    Other,      // a log line with some other message
    Damaged,    // not a line of the log's format
};

class CReader
{
  public:
    CReader(std::optional<std::uint32_t> dwSince, std::string strTitleFilter)
        : m_dwSince(dwSince), m_strTitleFilter(std::move(strTitleFilter))
    {
    }

    // Reads the whole stream; false when a read fails.
    bool Read(std::FILE* pFile)
    {
        std::unique_ptr<char[]> pBlock(new char[kBlock]);
        for (;;)
        {
            const std::size_t nRead = std::fread(pBlock.get(), 1, kBlock, pFile);
            if (nRead == 0)
                break;
            Feed(std::string_view(pBlock.get(), nRead));
        }
        if (std::ferror(pFile))
            return false;
        if (!m_strLine.empty() || m_bTooLong || m_bCarriageReturn)
            Damaged(); // the log ends in the middle of a line
        return true;
    }

    const std::map<std::string, CTitle>& Titles() const
    {
        return m_mapTitles;
    }
    std::size_t DamagedLines() const
    {
        return m_nDamaged;
    }
    std::size_t FirstDamaged() const
    {
        return m_nFirstDamaged;
    }

  private:
    // Lines end with CR LF; a CR or LF alone is part of the message, as the log writes it.
    void Feed(std::string_view str)
    {
        while (!str.empty())
        {
            if (m_bCarriageReturn)
            {
                m_bCarriageReturn = false;
                if (str[0] == '\n')
                {
                    str.remove_prefix(1);
                    EndLine();
                    continue;
                }
                Append("\r");
            }
            const std::size_t nReturn = str.find('\r');
            if (nReturn == std::string_view::npos)
            {
                Append(str);
                return;
            }
            Append(str.substr(0, nReturn));
            str.remove_prefix(nReturn + 1);
            m_bCarriageReturn = true;
        }
    }

    void Append(std::string_view str)
    {
        if (m_bTooLong)
            return;
        if (m_strLine.size() + str.size() > kLongestLine)
        {
            m_bTooLong = true;
            m_strLine.clear();
            m_strLine.shrink_to_fit();
            return;
        }
        m_strLine += str;
    }

    void EndLine()
    {
        if (m_bTooLong)
            Damaged();
        else
            Take(m_strLine);
        m_strLine.clear();
        m_bTooLong = false;
        ++m_nLine;
    }

    void Damaged()
    {
        if (m_nDamaged++ == 0)
            m_nFirstDamaged = m_nLine;
    }

    void Take(std::string_view str)
    {
        const std::optional<CStamp> stamp = ParseStamp(str);
        if (!stamp)
        {
            Damaged();
            return;
        }
        // A writer's indentation: a TAB per level.
        while (!str.empty() && str[0] == '\t')
            str.remove_prefix(1);
        // The title may hold " count " itself: the numbers are the last one's.
        const std::size_t nCount = str.rfind(" count ");
        CStatLine stat;
        if (nCount == std::string_view::npos || !ParseNumbers(str.substr(nCount + 1), stat))
        {
            // A line that starts like statistics but does not end like them was cut or changed.
            if (nCount != std::string_view::npos &&
                str.find(", time ", nCount) != std::string_view::npos)
                Damaged();
            return;
        }
        if (!m_firstStamp)
            m_firstStamp = *stamp;
        const std::string strTitle(str.substr(0, nCount));
        auto [it, bNew] = m_mapTitles.try_emplace(strTitle);
        CTitle& title = it->second;
        if (bNew)
            title.bWanted = m_strTitleFilter.empty() ||
                            ShownAnsi(strTitle).find(m_strTitleFilter) != std::string::npos;
        if (!title.bWanted)
            return;
        title.latest = stat;
        if (!m_dwSince)
            title.bInWindow = true;
        else if (*stamp < SinceStamp() && !title.last)
            title.base = stat;
        else
        {
            title.bInWindow = true;
            const std::optional<CStatLine>& prev = title.last ? title.last : title.base;
            if (prev && !SameRun(*prev, stat))
            {
                if (title.last)
                {
                    const CSum sum = Since(title.base, *title.last);
                    title.ended.nCount += sum.nCount;
                    title.ended.nTime += sum.nTime;
                    title.ended.nOwn += sum.nOwn;
                }
                title.base.reset();
            }
            title.last = stat;
        }
    }

    CStamp SinceStamp() const
    {
        // The day of the first statistics line, at the time asked for.
        return *m_firstStamp / 1000000 * 1000000 + *m_dwSince;
    }

    std::optional<std::uint32_t> m_dwSince; // HHMMSS
    std::string m_strTitleFilter;
    std::optional<CStamp> m_firstStamp;
    std::map<std::string, CTitle> m_mapTitles; // by the title's bytes
    std::string m_strLine;                     // the line so far, at most kLongestLine bytes
    bool m_bTooLong = false;                   // the line so far was longer; its bytes are gone
    bool m_bCarriageReturn = false;            // the last byte fed was a CR
    std::size_t m_nLine = 1;                   // the number of the line being read
    std::size_t m_nDamaged = 0;
    std::size_t m_nFirstDamaged = 0;
};

std::vector<CRow> Rows(const std::map<std::string, CTitle>& mapTitles, bool bSince)
{
    std::vector<CRow> vRows;
    for (const auto& [strTitle, title] : mapTitles)
    {
        if (!title.bInWindow)
            continue;
        const CStatLine& latest = title.latest;
        if (!bSince)
        {
            vRows.push_back({ShownAnsi(strTitle), latest.dwCount, latest.dwTime, latest.dwOwn,
                             static_cast<std::uint32_t>(latest.dwTime - latest.dwOwn),
                             latest.dwAverage, latest.dwLast});
            continue;
        }
        CSum sum = Since(title.base, *title.last);
        sum.nCount += title.ended.nCount;
        sum.nTime += title.ended.nTime;
        sum.nOwn += title.ended.nOwn;
        if (sum.nCount == 0)
            continue; // no timer of the title ended in the window
        vRows.push_back({ShownAnsi(strTitle), sum.nCount, sum.nTime, sum.nOwn, sum.nTime - sum.nOwn,
                         sum.nTime / sum.nCount, title.last->dwLast});
    }
    std::stable_sort(vRows.begin(), vRows.end(),
                     [](const CRow& r1, const CRow& r2) { return r1.nTime > r2.nTime; });
    return vRows;
}

const char* const HEADINGS[] = {"title",    "count",      "total ms", "own ms",
                                "child ms", "average ms", "last ms"};

} // namespace

std::optional<std::uint32_t> nmsProfile::ParseSince(const std::string& str)
{
    std::string_view strRest = str;
    std::uint64_t nHour, nMinute, nSecond;
    if (!Digits(strRest, 1, 2, nHour) || !Expect(strRest, ":") || !Digits(strRest, 2, 2, nMinute) ||
        !Expect(strRest, ":") || !Digits(strRest, 2, 2, nSecond) || !strRest.empty() ||
        nHour > 23 || nMinute > 59 || nSecond > 59)
        return std::nullopt;
    return static_cast<std::uint32_t>((nHour * 100 + nMinute) * 100 + nSecond);
}

nmsProfile::CProfile nmsProfile::ReadLog(const std::string& strFile,
                                         std::optional<std::uint32_t> dwSince,
                                         const std::string& strTitleFilter)
{
    const std::string strShown = ShownName(strFile);
    std::error_code ec;
    const auto status = std::filesystem::status(strFile, ec);
    if (ec || !std::filesystem::exists(status))
        throw CUsageError{strShown + ": no such file"};
    if (std::filesystem::is_directory(status))
        throw CUsageError{strShown + ": is a directory"};
    if (!std::filesystem::is_regular_file(status))
        throw CUsageError{strShown + ": not a regular file"}; // a FIFO would block the read
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(strFile.c_str(), "rb"),
                                                          &std::fclose);
    if (!pFile)
        throw CUsageError{strShown +
                          ": cannot be opened: " + std::generic_category().message(errno)};
    CReader reader(dwSince, strTitleFilter);
    if (!reader.Read(pFile.get()))
        throw CUsageError{strShown +
                          ": could not be read: " + std::generic_category().message(errno)};
    return {Rows(reader.Titles(), dwSince.has_value()), reader.DamagedLines(),
            reader.FirstDamaged()};
}

void nmsProfile::ReportDamaged(const CProfile& profile, const std::string& strShownFile,
                               std::ostream& out)
{
    if (profile.nDamaged)
        out << "orlix-profile: " << strShownFile << ":" << profile.nFirstDamaged << ": "
            << profile.nDamaged
            << (profile.nDamaged == 1 ? " unreadable line" : " unreadable lines")
            << " skipped (the first is here)\n";
}

std::vector<std::uint64_t> nmsProfile::Numbers(const CRow& row)
{
    return {row.nCount, row.nTime, row.nOwn, row.nChild, row.nAverage, row.nLast};
}

void nmsProfile::PrintTable(const std::vector<CRow>& vRows, std::ostream& out)
{
    if (vRows.empty())
        return; // a header over nothing would only hide the message that follows
    std::size_t nTitle = std::strlen(HEADINGS[0]);
    for (const CRow& row : vRows)
        nTitle = std::max(nTitle, nmsTools::Width(row.strTitle));
    auto pad = [](std::size_t n) { return std::string(n, ' '); };
    out << HEADINGS[0] << pad(nTitle - std::strlen(HEADINGS[0]));
    for (std::size_t i = 1; i < std::size(HEADINGS); ++i)
        out << pad(12 - std::strlen(HEADINGS[i])) << HEADINGS[i];
    out << "\n";
    for (const CRow& row : vRows)
    {
        out << row.strTitle << pad(nTitle - nmsTools::Width(row.strTitle));
        for (std::uint64_t n : Numbers(row))
        {
            const std::string str = std::to_string(n);
            out << pad(str.size() < 12 ? 12 - str.size() : 1) << str;
        }
        out << "\n";
    }
}
