// orlix-profile: the timer statistics of a log of the library, as one table, CSV or a bar chart.
// The log is read once, a block at a time; what is kept is one record per title.

#include "profilereport.h"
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
using nmsProfile::CRow;
using nmsProfile::Numbers;
using nmsTools::CUsageError;
using nmsTools::ShownAnsi;
using nmsTools::ShownName;

// Makes a report from the rows that nmsProfile::ReadLog gathers from a log. Profile drives it: it
// checks the start time, refuses a chart that would overwrite the log, reads the log, reports
// damaged lines on standard error, and hands the same rows to the table, the CSV or the SVG
// writer. The overwrite check must come before WriteSvg, which empties its target on opening.
// Refused arguments and failed writes leave as CUsageError, and the exit status tells whether
// there were rows.
constexpr int kExitFound = 0;
constexpr int kExitNone = 1; // no statistics line to report; 2 comes from nmsTools::Main

const char USAGE[] =
    R"(Usage: orlix-profile [--csv | --svg FILE] [--since HH:MM:SS] [--title TEXT] LOGFILE
       orlix-profile --help | --version

Reads a log file of the library (\Halvoren.log) and reports, per timer title, its latest
statistics line: count, total time, own time, child time (total minus own), average and last
time, in milliseconds, sorted by total time, as an aligned table.

  --csv            the same as CSV (a header line, then one line per title)
  --svg FILE       draws it into FILE as a bar chart: own and child time stacked per title
  --since HH:MM:SS only what the timers did from that time on (on the day of the first
                   statistics line): the latest line less the last line before that time. A
                   line whose count or times went down, or that cannot follow the line before
                   (a reset of the statistics), starts a new run, which counts from zero; a
                   title whose count did not change is left out
  --title TEXT     only titles that contain TEXT (letter case counts)

Lines that are not log lines (no time stamp, cut off, longer than 64 KiB) are counted and
reported in one line on standard error. Characters that could steer a terminal are shown as \xNN;
a CSV field that a spreadsheet would take for a formula starts with '.

--svg onto LOGFILE itself (by any name or link) is refused. With no row to report, nothing is
printed but the one line on standard error.

Exit status: 0 a report was made, 1 the log holds no statistics line to report, 2 a wrong command
line or a file that cannot be read or written.
)";

// RFC 4180 quoting; a leading = + - @ would make a spreadsheet run the field as a formula.
std::string CsvField(const std::string& str)
{
    // Built whole rather than inserted into: g++ 12 at -O2 takes an insert at 0 for an overlap.
    const bool bFormula = !str.empty() && std::strchr("=+-@", str[0]);
    // The apostrophe makes a spreadsheet take the field as text: "=A1" becomes "'=A1". It is added
    // before the quoting test, so a field can get both.
    std::string strField = bFormula ? "'" + str : str;
    if (strField.find_first_of(",\"") == std::string::npos)
        return strField;
    std::string strQuoted = "\"";
    for (char c : strField)
    {
        // A quote inside a quoted field is doubled: a"b,c goes out as "a""b,c".
        if (c == '"')
            strQuoted += '"';
        strQuoted += c;
    }
    return strQuoted + "\"";
}

// One record per row, ended by CR LF as the CSV standard has it. The column names must stay in the
// order in which Numbers yields its values, since nothing else ties the two together.
void PrintCsv(const std::vector<CRow>& vRows)
{
    std::cout << "title,count,total_ms,own_ms,child_ms,average_ms,last_ms\r\n";
    for (const CRow& row : vRows)
    {
        std::cout << CsvField(row.strTitle);
        for (std::uint64_t n : Numbers(row))
            std::cout << "," << n;
        std::cout << "\r\n";
    }
}

// Escapes the five characters XML reserves, so the result fits both element text and quoted
// attributes. Working character by character keeps the "&" of an entity just written from being
// escaped again.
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
    // Only bytes that start a character are counted; UTF-8 continuation bytes look like 10xxxxxx
    // and are passed over, so the cut never splits a character. With nMax 2, "aéb" counts a and é,
    // meets b with the count at 2 and returns "aé…". Text of exactly nMax characters comes back
    // unchanged.
    for (std::size_t i = 0; i < str.size(); ++i)
        if ((static_cast<unsigned char>(str[i]) & 0xC0) != 0x80 && nChars++ == nMax)
            return str.substr(0, i) + "\u2026";
    return str;
}

// The SVG is written directly: a few rectangles and texts need no drawing library, and the file
// opens in any browser.
bool WriteSvg(const std::vector<CRow>& vRows, const std::string& strFile, const std::string& strLog)
{
    // Pixel layout: labels end just left of x = 300, the longest bar reaches 760, and the rest of
    // the width is for the figures after it.
    constexpr int kWidth = 1160, kLabel = 300, kBar = 460, kRow = 24, kTop = 56;
    // Labels are anchored at their right end, so a longer title would run off the left edge.
    constexpr std::size_t kLabelChars = 42;
    // Starts at 1 so that scaling never divides by zero when all times are 0.
    std::uint64_t nMax = 1;
    for (const CRow& row : vRows)
        nMax = std::max(nMax, row.nTime);
    // The longest total fills kBar and the others are in proportion: with a maximum of 2000 ms,
    // 500 ms is 115 pixels wide. Converting to double before multiplying avoids 64-bit overflow.
    auto scaled = [&](std::uint64_t n) {
        return static_cast<double>(n) * kBar / static_cast<double>(nMax);
    };
    // Three rows give 56 + 72 + 16 = 144.
    const int nHeight = kTop + kRow * static_cast<int>(vRows.size()) + 16;

    // Opening empties an existing file, so the caller must already have ruled out that it is the
    // log.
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
        // Own time is capped at the total, which keeps the child bar's width from going negative:
        // with own 120 and total 100, the own bar fills the whole length and the child bar has
        // width 0. The figures beside the bar still show the row's values as they are.
        const double dOwn = scaled(row.nOwn <= row.nTime ? row.nOwn : row.nTime);
        const double dChild = scaled(row.nTime) - dOwn;
        // The title element carries the full title, which browsers show as a tooltip, while the
        // visible label is cut.
        out << "<g class=\"bar\"><title>" << Xml(row.strTitle) << "</title>"
            << "<text x=\"" << kLabel - 6 << "\" y=\"" << y + 15 << "\" text-anchor=\"end\">"
            << Xml(Cut(row.strTitle, kLabelChars)) << "</text>";
        // Formatted apart from the stream to get one decimal without changing the stream's own
        // settings. The buffer is reused, so each number has to be written out before the next is
        // formatted; the largest is 766.0.
        std::snprintf(szNumber, sizeof szNumber, "%.1f", dOwn);
        out << "<rect class=\"own\" x=\"" << kLabel << "\" y=\"" << y + 4 << "\" width=\""
            << szNumber << "\" height=\"" << kRow - 8 << "\"/>";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", kLabel + dOwn);
        out << "<rect class=\"child\" x=\"" << szNumber << "\" y=\"" << y + 4 << "\" width=\"";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", dChild);
        out << szNumber << "\" height=\"" << kRow - 8 << "\"/>";
        std::snprintf(szNumber, sizeof szNumber, "%.1f", kLabel + scaled(row.nTime) + 6);
        out << "<text x=\"" << szNumber << "\" y=\"" << y + 15 << "\">" << row.nTime << " ms = own "
            << row.nOwn << " + child " << row.nChild << "; count " << row.nCount << ", average "
            << row.nAverage << "</text></g>\n";
        y += kRow;
    }
    out << "</svg>\n";
    // Closing flushes what is still buffered, so a full disk shows in the state tested next; left
    // to the destructor, that failure would be lost.
    out.close();
    return static_cast<bool>(out);
}

// Whether the two names lead to one file, through links or other paths.
bool SameFile(const std::string& str1, const std::string& str2)
{
    // With the error code nothing is thrown, and a failed comparison counts as "not the same": an
    // SVG file that does not exist yet cannot be the log.
    std::error_code ec;
    return std::filesystem::equivalent(str1, str2, ec) && !ec;
}

// Options as given. strSince is still raw text here; Profile parses it.
struct COptions
{
    bool bCsv = false;
    std::optional<std::string> strSvg, strSince, strTitle;
    std::vector<std::string> vArgs;
};

COptions ParseOptions(int argc, char** argv)
{
    const nmsTools::CCommandLine line(argc, argv, {"--csv"}, {"--svg", "--since", "--title"});
    COptions options;
    options.bCsv = line.Has("--csv");
    options.strSvg = line.Value("--svg");
    options.strSince = line.Value("--since");
    options.strTitle = line.Value("--title");
    options.vArgs = line.m_vOperands;
    if (options.vArgs.size() != 1)
        throw CUsageError{"give one LOGFILE"};
    // Each picks the form of the single report, so together they would contradict each other.
    if (options.bCsv && options.strSvg)
        throw CUsageError{"--csv and --svg exclude each other"};
    return options;
}

int Profile(const COptions& options)
{
    // Stays empty without --since, which ReadLog takes as its second argument either way.
    std::optional<std::uint32_t> dwSince;
    if (options.strSince)
    {
        dwSince = nmsProfile::ParseSince(*options.strSince);
        if (!dwSince)
            throw CUsageError{"--since \"" + ShownName(*options.strSince) + "\" is not HH:MM:SS"};
    }
    const std::string& strFile = options.vArgs[0];
    const std::string strShown = ShownName(strFile);
    // Compared by file rather than by spelling, so another path or a link to the log is caught as
    // well.
    if (options.strSvg && SameFile(*options.strSvg, strFile))
        throw CUsageError{ShownName(*options.strSvg) + ": is the log itself (" + strShown +
                          "), which the chart would overwrite"};
    const nmsProfile::CProfile profile =
        nmsProfile::ReadLog(strFile, dwSince, options.strTitle.value_or(std::string()));
    // Damaged lines are told on standard error, which keeps them out of a table or CSV that is
    // piped on.
    nmsProfile::ReportDamaged(profile, strShown, std::cerr);
    const std::vector<CRow>& vRows = profile.vRows;
    if (options.strSvg)
    {
        // A failed write is thrown as a CUsageError, so it does not end in the "no statistics"
        // status below.
        if (!WriteSvg(vRows, *options.strSvg, strShown))
            throw CUsageError{ShownName(*options.strSvg) + ": cannot be written"};
    }
    else if (options.bCsv)
        PrintCsv(vRows);
    else
        nmsProfile::PrintTable(vRows, std::cout);
    if (vRows.empty())
    {
        // Standard error again, so the notice cannot be mistaken for report data.
        std::cerr << "orlix-profile: " << strShown << ": no statistics line to report\n";
        return kExitNone;
    }
    return kExitFound;
}
} // namespace

// Parsing happens inside the callback too, so a CUsageError from ParseOptions reaches
// nmsTools::Main just as one from Profile does.
int main(int argc, char** argv)
{
    return nmsTools::Main("orlix-profile", USAGE,
                          [&] { return Profile(ParseOptions(argc, argv)); });
}
