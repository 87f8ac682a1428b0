#pragma once

// The timer statistics of a log of the library, per title: what orlix-profile reports and
// orlix-run shows after a run. The log is read once, a block at a time; what is kept is one record
// per title.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nmsProfile
{
// One row of the report.
struct CRow
{
    std::string strTitle; // shown as UTF-8, control characters escaped
    // Summed over the runs of the counters that a window spans, so wider than a line's figures.
    std::uint64_t nCount, nTime, nOwn, nChild, nAverage, nLast;
};

struct CProfile
{
    std::vector<CRow> vRows;       // by total time, the longest first
    std::size_t nDamaged = 0;      // lines that are no log lines
    std::size_t nFirstDamaged = 0; // the number of the first of them
};

// "HH:MM:SS" as HHMMSS; none when it is not such a time.
std::optional<std::uint32_t> ParseSince(const std::string& str);

// The rows of the log file strFile (a host path): per title its latest statistics line, or with
// dwSince what its timers did from that time on; with strTitleFilter only titles holding it.
// Throws nmsTools::CUsageError when the file is no regular file or cannot be read.
CProfile ReadLog(const std::string& strFile, std::optional<std::uint32_t> dwSince,
                 const std::string& strTitleFilter);

// The one line on the damaged lines, when there are any.
void ReportDamaged(const CProfile& profile, const std::string& strShownFile, std::ostream& out);

// The aligned table; nothing when there is no row.
void PrintTable(const std::vector<CRow>& vRows, std::ostream& out);

// The six numbers of a row, in the table's order.
std::vector<std::uint64_t> Numbers(const CRow& row);
} // namespace nmsProfile
