// orlix-profile: the timer statistics of a log of the library, as one table, CSV or a bar chart.
// The log is read once, a block at a time; what is kept is one record per title.

#include "toolsupport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{
using nmsTools::CUsageError;
using nmsTools::ShownAnsi;
using nmsTools::ShownName;

constexpr int kExitFound = 0;
constexpr int kExitNone = 1; // no statistics line to report; 2 comes from nmsTools::Main
// A longer line is not one the library writes for a timer; it is skipped, not kept.
constexpr std::size_t kLongestLine = std::size_t{64} * 1024;
// Lines need not fit a block: CReader keeps an unfinished line, and even a CR parted from its LF,
// from one block to the next, so this size affects speed and not the result.
constexpr std::size_t kBlock = std::size_t{256} * 1024;

// Printed as it stands by main for --help. The option names here must match those given to
// CCommandLine in ParseOptions, and the 64 KiB stated here is kLongestLine.
const char USAGE[] =
    R"(Usage: orlix-profile [--csv | --svg FILE] [--since HH:MM:SS] [--title TEXT] LOGFILE
       orlix-profile --help

Reads a log file of the library (\Halvoren.log) and reports, per timer title, its latest
statistics line: count, total time, own time, child time (total minus own), average and last
time, in milliseconds, sorted by total time, as an aligned table.

  --csv            the same as CSV (a header line, then one line per title)
  --svg FILE       draws it into FILE as a bar chart: own and child time stacked per title
  --since HH:MM:SS only what the timers did from that time on (on the day of the first
                   statistics line): the latest line less the last line before that time
  --title TEXT     only titles that contain TEXT (letter case counts)

Lines that are not log lines (no time stamp, cut off, longer than 64 KiB) are counted and
reported in one line on standard error. Characters that could steer a terminal are shown as \xNN;
a CSV field that a spreadsheet would take for a formula starts with '.

Exit status: 0 a report was made, 1 the log holds no statistics line to report, 2 a wrong command
line or a file that cannot be read or written.
)";

// The seven numbers of a statistics line, as the library wrote them.
struct CStatLine
{
    // The order follows the line: one count, then three pairs with the total first and the own
    // time second. "count 4, time 100 60, average 25 15, last 30 20" gives dwTime 100 and dwOwn
    // 60.
    std::uint32_t dwCount = 0, dwTime = 0, dwOwn = 0, dwAverage = 0, dwAverageOwn = 0, dwLast = 0,
                  dwLastOwn = 0;
};

// The counts and times in the log are running totals, so the newest line stands for all earlier
// ones, and a second line is enough to take a difference. Memory therefore grows with the number
// of titles and not with the length of the log.
struct CTitle
{
    // Overwritten by every line of a wanted title, also by those before --since. It is worth
    // reporting only when bInWindow is set, which Rows checks first.
    CStatLine latest;
    std::optional<CStatLine> before; // the last line before --since
    bool bInWindow = false;          // a line at or after --since was seen
    bool bWanted = true;             // --title lets it through
};

// One row of the report.
struct CRow
{
    std::string strTitle; // shown as UTF-8, control characters escaped
    // Rows fills this struct by position, so a change of the order here must be made there too.
    std::uint32_t dwCount, dwTime, dwOwn, dwChild, dwAverage, dwLast;
};

// Day, month, year, hour, minute, second as one comparable number.
using CStamp = std::uint64_t;

// Takes between nMin and nMax decimal digits off the front of str. It stops at nMax even if more
// digits follow, so a caller who minds must look at the next character. On failure str is
// unchanged but rn may have been overwritten. rn is not checked for overflow; the largest nMax
// used is 10, which fits 64 bits easily.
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

// Removes strWhat from the front of str, or leaves str alone. Together with Digits it lets a
// format be written as one && chain that stops at the first mismatch.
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
    // Day and hour may have one digit, while month, minute and second must have two. The chain
    // sets all six numbers or returns, so the range check below never reads an unset one. After a
    // failure str may be partly consumed.
    if (!Digits(str, 1, 2, nDay) || !Expect(str, ".") || !Digits(str, 2, 2, nMonth) ||
        !Expect(str, ".") || !Digits(str, 1, 5, nYear) || !Expect(str, " ") ||
        !Digits(str, 1, 2, nHour) || !Expect(str, ":") || !Digits(str, 2, 2, nMinute) ||
        !Expect(str, ":") || !Digits(str, 2, 2, nSecond) || !Expect(str, "\t"))
        return std::nullopt;
    // These ranges also keep each field below the year within two decimal digits, without which
    // the packed number would not compare in order of time.
    if (nDay < 1 || nDay > 31 || nMonth < 1 || nMonth > 12 || nHour > 23 || nMinute > 59 ||
        nSecond > 59)
        return std::nullopt;
    // "8.04.2005 9:05:07" becomes 20050408090507. The last six digits are the time of day, which
    // is what CReader::Since relies on. A year of five digits still fits 64 bits.
    return ((((nYear * 100 + nMonth) * 100 + nDay) * 100 + nHour) * 100 + nMinute) * 100 + nSecond;
}

bool Number(std::string_view& str, std::uint32_t& rdw)
{
    std::uint64_t n = 0;
    // UINT32_MAX has ten digits, so ten are read into 64 bits and then compared. A digit still
    // left in str means the number is longer, and it is refused rather than split: "12345678901"
    // must not pass as 1234567890 followed by other text.
    if (!Digits(str, 1, 10, n) || n > UINT32_MAX ||
        (!str.empty() && str[0] >= '0' && str[0] <= '9'))
        return false;
    rdw = static_cast<std::uint32_t>(n);
    return true;
}

// "count 4, time 100 60, average 25 15, last 30 20", the whole of str.
bool ParseNumbers(std::string_view str, CStatLine& stat)
{
    // The final str.empty() refuses trailing text. On failure stat may be half filled, so it must
    // be used only after true.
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

// Reads one log from start to end: Read passes blocks to Feed, Feed splits them into lines with
// Append and EndLine, and Take turns each complete line into an update of m_mapTitles. The state
// between blocks lives in members that are never reset, so each log needs its own object.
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
        // On the heap because a quarter of a megabyte is much for a stack frame.
        std::unique_ptr<char[]> pBlock(new char[kBlock]);
        for (;;)
        {
            const std::size_t nRead = std::fread(pBlock.get(), 1, kBlock, pFile);
            // fread gives 0 at the end of the file as well as on an error; ferror below tells them
            // apart.
            if (nRead == 0)
                break;
            Feed(std::string_view(pBlock.get(), nRead));
        }
        if (std::ferror(pFile))
            return false;
        // The three conditions cover bytes kept, bytes dropped as too long, and a CR still waiting
        // for its LF. Such a last line is not parsed even if it looks whole, since its last number
        // may be cut: "last 30 2" could be the start of "last 30 20".
        if (!m_strLine.empty() || m_bTooLong || m_bCarriageReturn)
            Damaged(); // the log ends in the middle of a line
        return true;
    }

    // The reference is into this reader, so the reader must outlive its use.
    const std::map<std::string, CTitle>& Titles() const
    {
        return m_mapTitles;
    }
    std::size_t DamagedLines() const
    {
        return m_nDamaged;
    }
    // Counts from 1; 0 while no line was damaged.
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
            // Settled before the search for the next CR, because the CR may have been the last
            // byte of the previous block. With "a\r\r\n" the first CR turns out to be text and is
            // appended, the second one ends the line, and the line is "a\r".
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
            // The CR is held back and not appended, as only the next byte tells whether it belongs
            // to the message.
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

    // Adds to the current line until it would exceed kLongestLine; a line of exactly that length
    // is kept. Past it the bytes are dropped and the flag makes later calls do nothing until
    // EndLine, so a file without line ends cannot fill the memory.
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

    // The line number goes up last, since Damaged, called here or from Take, records m_nLine as
    // the number of the line just ended.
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

    // Handles one complete line without its CR LF. Other messages with a good time stamp are
    // passed over without being counted as damaged.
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
        // Set before the title filter is applied, so --title does not change which day --since
        // refers to.
        if (!m_firstStamp)
            m_firstStamp = *stamp;
        // A copy is needed as the map's key, because str only views m_strLine, which EndLine
        // clears. The indentation is already gone, so a title logged at different depths has one
        // record.
        const std::string strTitle(str.substr(0, nCount));
        auto [it, bNew] = m_mapTitles.try_emplace(strTitle);
        CTitle& title = it->second;
        // The filter runs once per title and its answer is kept. It searches the shown form of the
        // title, so TEXT is matched against what the report prints. An empty filter lets every
        // title through.
        if (bNew)
            title.bWanted = m_strTitleFilter.empty() ||
                            ShownAnsi(strTitle).find(m_strTitleFilter) != std::string::npos;
        // The record of an unwanted title stays in the map to remember this answer; its bInWindow
        // stays false, so Rows leaves it out.
        if (!title.bWanted)
            return;
        // Each earlier line replaces the one before it, which leaves the last line before the
        // window as the base for the difference. Without --since every line is in the window.
        if (m_dwSince && *stamp < Since())
            title.before = stat;
        else
            title.bInWindow = true;
        title.latest = stat;
    }

    // Needs both m_firstStamp and m_dwSince; Take calls it only once they are set.
    CStamp Since() const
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

// Turns the records into report rows, largest total time first. With --since a row holds the
// difference between two lines, otherwise the latest line as logged.
std::vector<CRow> Rows(const std::map<std::string, CTitle>& mapTitles, bool bSince)
{
    std::vector<CRow> vRows;
    for (const auto& [strTitle, title] : mapTitles)
    {
        // Leaves out titles whose lines all came before --since, and those the filter refused.
        if (!title.bInWindow)
            continue;
        CStatLine stat = title.latest;
        std::uint32_t dwAverage = stat.dwAverage;
        // Counters restart after a reset: a count that went down is taken whole.
        if (bSince && title.before && title.before->dwCount <= stat.dwCount)
        {
            stat.dwCount -= title.before->dwCount;
            stat.dwTime -= title.before->dwTime;
            stat.dwOwn -= title.before->dwOwn;
            // Also keeps the division below from dividing by zero.
            if (stat.dwCount == 0)
                continue; // no timer of the title ended in the window
            // The logged average covers the time before the window as well, so it is worked out
            // again, rounded down to whole milliseconds. The last time needs no such step.
            dwAverage = stat.dwTime / stat.dwCount;
        }
        vRows.push_back({ShownAnsi(strTitle), stat.dwCount, stat.dwTime, stat.dwOwn,
                         static_cast<std::uint32_t>(stat.dwTime - stat.dwOwn), dwAverage,
                         stat.dwLast});
    }
    // The map yields titles in byte order and the sort is stable, so titles with equal times keep
    // that order and the output is the same on each run.
    std::stable_sort(vRows.begin(), vRows.end(),
                     [](const CRow& r1, const CRow& r2) { return r1.dwTime > r2.dwTime; });
    return vRows;
}

// The numeric headings must stay in the order of Numbers, as must the header line in PrintCsv.
const char* const HEADINGS[] = {"title",    "count",      "total ms", "own ms",
                                "child ms", "average ms", "last ms"};

std::array<std::uint32_t, 6> Numbers(const CRow& row)
{
    return {row.dwCount, row.dwTime, row.dwOwn, row.dwChild, row.dwAverage, row.dwLast};
}

void PrintTable(const std::vector<CRow>& vRows)
{
    // Starting from the heading's length keeps the subtractions below from going under zero, which
    // for std::size_t would ask for a huge string.
    std::size_t nTitle = std::strlen(HEADINGS[0]);
    for (const CRow& row : vRows)
        nTitle = std::max(nTitle, nmsTools::Width(row.strTitle));
    auto pad = [](std::size_t n) { return std::string(n, ' '); };
    std::cout << HEADINGS[0] << pad(nTitle - std::strlen(HEADINGS[0]));
    // A column is 12 wide. The longest heading, "average ms", has 10 characters and so has the
    // largest 32-bit number, so at least two spaces remain; a heading of more than 12 would make
    // the subtraction wrap.
    for (std::size_t i = 1; i < std::size(HEADINGS); ++i)
        std::cout << pad(12 - std::strlen(HEADINGS[i])) << HEADINGS[i];
    std::cout << "\n";
    for (const CRow& row : vRows)
    {
        std::cout << row.strTitle << pad(nTitle - nmsTools::Width(row.strTitle));
        for (std::uint32_t dw : Numbers(row))
        {
            const std::string str = std::to_string(dw);
            std::cout << pad(12 - str.size()) << str;
        }
        std::cout << "\n";
    }
}

// RFC 4180 quoting; a leading = + - @ would make a spreadsheet run the field as a formula.
std::string CsvField(const std::string& str)
{
    std::string strField = str;
    // Done before the test for quoting, so that the apostrophe ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1".
    if (!strField.empty() && std::strchr("=+-@", strField[0]))
        strField.insert(0, "'");
    if (strField.find_first_of(",\"") == std::string::npos)
        return strField;
    std::string strQuoted = "\"";
    for (char c : strField)
    {
        // A quote within a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            strQuoted += '"';
        strQuoted += c;
    }
    return strQuoted + "\"";
}

void PrintCsv(const std::vector<CRow>& vRows)
{
    std::cout << "title,count,total_ms,own_ms,child_ms,average_ms,last_ms\r\n";
    for (const CRow& row : vRows)
    {
        std::cout << CsvField(row.strTitle);
        for (std::uint32_t dw : Numbers(row))
            std::cout << "," << dw;
        std::cout << "\r\n";
    }
}

// Escapes the characters that have a meaning in XML markup. Other bytes pass unchanged, so UTF-8
// text stays intact.
std::string Xml(std::string_view str)
{
    std::string strXml;
    for (char c : str)
    {
        switch (c)
        {
        case '&':
            strXml += "&amp;";
            break;
        case '<':
            strXml += "&lt;";
            break;
        case '>':
            strXml += "&gt;";
            break;
        case '"':
            strXml += "&quot;";
            break;
        case '\'':
            strXml += "&apos;";
            break;
        default:
            strXml += c;
        }
    }
    return strXml;
}

// The first nMax characters of UTF-8 text, and "…" when some were left out.
std::string Cut(const std::string& str, std::size_t nMax)
{
    std::size_t nChars = 0;
    for (std::size_t i = 0; i < str.size(); ++i)
        if ((static_cast<unsigned char>(str[i]) & 0xC0) != 0x80 && nChars++ == nMax)
            return str.substr(0, i) + "\u2026";
    return str;
}

// The SVG is written directly: a few rectangles and texts need no drawing library, and the file
// opens in any browser.
bool WriteSvg(const std::vector<CRow>& vRows, const std::string& strFile, const std::string& strLog)
{
    // Across the page, labels end just before x = 300, bars take at most 460 from there, and the
    // 400 left over hold the numbers.
    constexpr int kWidth = 1160, kLabel = 300, kBar = 460, kRow = 24, kTop = 56;
    constexpr std::size_t kLabelChars = 42;
    // Starts at 1 so that scaled never divides by zero, even with no rows or only zero times.
    std::uint32_t dwMax = 1;
    for (const CRow& row : vRows)
        dwMax = std::max(dwMax, row.dwTime);
    // The longest total fills kBar: with dwMax 200, a time of 50 is 115 wide. Converting to double
    // first avoids an overflow of the 32-bit product.
    auto scaled = [&](std::uint32_t dw) { return static_cast<double>(dw) * kBar / dwMax; };
    const int nHeight = kTop + kRow * static_cast<int>(vRows.size()) + 16;

    // An existing file is emptied here, also when there are no rows; the result is then a chart
    // with just its heading and legend.
    std::ofstream out(strFile, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << nHeight << "\" viewBox=\"0 0 " << kWidth << " " << nHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<style>.own{fill:#3465a4}.child{fill:#9fbfdf}text{fill:#222}</style>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"8\" y=\"20\" font-size=\"15\" font-weight=\"bold\">Timers of "
        << Xml(Cut(strLog, 80)) << ", by total time (ms)</text>\n"
        << "<rect class=\"own\" x=\"8\" y=\"32\" width=\"12\" height=\"12\"/>"
        << "<text x=\"24\" y=\"42\">own time</text>"
        << "<rect class=\"child\" x=\"100\" y=\"32\" width=\"12\" height=\"12\"/>"
        << "<text x=\"116\" y=\"42\">child time (in nested timers)</text>\n";
    int y = kTop;
    char szNumber[32];
    for (const CRow& row : vRows)
    {
        // Own time is limited to the total for drawing, because a rectangle must not have a
        // negative width. The text beside the bar prints the row's numbers unchanged.
        const double dOwn = scaled(row.dwOwn <= row.dwTime ? row.dwOwn : row.dwTime);
        const double dChild = scaled(row.dwTime) - dOwn;
        // The title element holds the full title, which browsers show as a tooltip; the visible
        // label is cut to kLabelChars.
        out << "<g class=\"bar\"><title>" << Xml(row.strTitle) << "</title>"
            << "<text x=\"" << kLabel - 6 << "\" y=\"" << y + 15 << "\" text-anchor=\"end\">"
            << Xml(Cut(row.strTitle, kLabelChars)) << "</text>";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", dOwn);
        out << "<rect class=\"own\" x=\"" << kLabel << "\" y=\"" << y + 4 << "\" width=\""
            << szNumber << "\" height=\"" << kRow - 8 << "\"/>";
        // The child part begins where the own part ends, so together they are as long as the
        // scaled total.
        std::snprintf(szNumber, sizeof szNumber, "%.1f", kLabel + dOwn);
        out << "<rect class=\"child\" x=\"" << szNumber << "\" y=\"" << y + 4 << "\" width=\"";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", dChild);
        out << szNumber << "\" height=\"" << kRow - 8 << "\"/>";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", kLabel + scaled(row.dwTime) + 6);
        out << "<text x=\"" << szNumber << "\" y=\"" << y + 15 << "\">" << row.dwTime
            << " ms = own " << row.dwOwn << " + child " << row.dwChild << "; count " << row.dwCount
            << ", average " << row.dwAverage << "</text></g>\n";
        y += kRow;
    }
    out << "</svg>\n";
    // Closed before the state is tested, because buffered data may be written only now and a full
    // disk would otherwise go unnoticed.
    out.close();
    return static_cast<bool>(out);
}

// "9:05:07" gives 90507, the same layout as the last six digits of a CStamp. Text after the
// seconds is refused.
std::optional<std::uint32_t> ParseSince(const std::string& str)
{
    std::string_view strRest = str;
    std::uint64_t nHour, nMinute, nSecond;
    if (!Digits(strRest, 1, 2, nHour) || !Expect(strRest, ":") || !Digits(strRest, 2, 2, nMinute) ||
        !Expect(strRest, ":") || !Digits(strRest, 2, 2, nSecond) || !strRest.empty() ||
        nHour > 23 || nMinute > 59 || nSecond > 59)
        return std::nullopt;
    return static_cast<std::uint32_t>((nHour * 100 + nMinute) * 100 + nSecond);
}

// Unless bHelp is set, ParseOptions returns it with exactly one element in vArgs, which Profile
// uses without a check.
struct COptions
{
    bool bHelp = false;
    bool bCsv = false;
    std::optional<std::string> strSvg, strSince, strTitle;
    std::vector<std::string> vArgs;
};

COptions ParseOptions(int argc, char** argv)
{
    const nmsTools::CCommandLine line(argc, argv, {"--csv"}, {"--svg", "--since", "--title"});
    COptions options;
    options.bHelp = line.m_bHelp;
    options.bCsv = line.Has("--csv");
    options.strSvg = line.Value("--svg");
    options.strSince = line.Value("--since");
    options.strTitle = line.Value("--title");
    options.vArgs = line.m_vOperands;
    // Returns before the checks, so --help works without a LOGFILE.
    if (options.bHelp)
        return options;
    if (options.vArgs.size() != 1)
        throw CUsageError{"give one LOGFILE"};
    if (options.bCsv && options.strSvg)
        throw CUsageError{"--csv and --svg exclude each other"};
    return options;
}

int Profile(const COptions& options)
{
    // Checked before the log is touched, so a mistyped time is reported without reading a large
    // file first.
    std::optional<std::uint32_t> dwSince;
    if (options.strSince)
    {
        dwSince = ParseSince(*options.strSince);
        if (!dwSince)
            throw CUsageError{"--since \"" + ShownName(*options.strSince) + "\" is not HH:MM:SS"};
    }
    const std::string& strFile = options.vArgs[0];
    const std::string strShown = ShownName(strFile);
    std::error_code ec;
    const auto status = std::filesystem::status(strFile, ec);
    if (ec || !std::filesystem::exists(status))
        throw CUsageError{strShown + ": no such file"};
    if (std::filesystem::is_directory(status))
        throw CUsageError{strShown + ": is a directory"};
    if (!std::filesystem::is_regular_file(status))
        throw CUsageError{strShown + ": not a regular file"}; // a FIFO would block the read
    // The unique_ptr closes the file on every way out, including the exceptions below, and does
    // not call fclose when fopen returned null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(strFile.c_str(), "rb"),
                                                          &std::fclose);
    if (!pFile)
        throw CUsageError{strShown +
                          ": cannot be opened: " + std::generic_category().message(errno)};

    // An absent --title and an empty one both become the empty filter.
    CReader reader(dwSince, options.strTitle.value_or(std::string()));
    if (!reader.Read(pFile.get()))
        throw CUsageError{strShown +
                          ": could not be read: " + std::generic_category().message(errno)};
    // Goes to standard error, so a table or CSV on standard output stays free of messages. Damaged
    // lines do not change the exit status.
    if (reader.DamagedLines())
        std::cerr << "orlix-profile: " << strShown << ":" << reader.FirstDamaged() << ": "
                  << reader.DamagedLines()
                  << (reader.DamagedLines() == 1 ? " unreadable line" : " unreadable lines")
                  << " skipped (the first is here)\n";

    const std::vector<CRow> vRows = Rows(reader.Titles(), dwSince.has_value());
    if (options.strSvg)
    {
        if (!WriteSvg(vRows, *options.strSvg, strShown))
            throw CUsageError{ShownName(*options.strSvg) + ": cannot be written"};
    }
    else if (options.bCsv)
        PrintCsv(vRows);
    else
        PrintTable(vRows);
    // Comes after the output, so even an empty report has its header line or its SVG file, and the
    // exit status tells the difference.
    if (vRows.empty())
    {
        std::cerr << "orlix-profile: " << strShown << ": no statistics line to report\n";
        return kExitNone;
    }
    return kExitFound;
}
} // namespace

int main(int argc, char** argv)
{
    // Both returns in the lambda must have the same type, int, for its return type to be deduced.
    // The exceptions of ParseOptions and Profile leave the lambda and are left to nmsTools::Main.
    return nmsTools::Main("orlix-profile", [&] {
        const COptions options = ParseOptions(argc, argv);
        if (options.bHelp)
        {
            std::cout << USAGE;
            return kExitFound;
        }
        return Profile(options);
    });
}
