/*
 * Prints a listing of one or more loaded ini files and then the findings about them, such as lines
 * that fail the load or values that no lookup returns. The report's constructor walks all loads
 * and collects the findings and the winning entries; printing only reads these results. The maps
 * of first sections and first keys are shared by the loads, so an entry in an earlier file hides
 * one with the same section and key in a later file, and the order of the loads matters.
 */
#include "inireport.h"

#include "toolsupport.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <string_view>

namespace nmsIniReport
{
namespace
{
using nmsTools::Shown;
using nmsTools::ShownAnsi;

constexpr std::size_t kShownMax = 200; // characters of a key, value or line in the listing

// Built by appending: "[" + a temporary string makes g++ 12 warn (-Wrestrict) at -O2 and above.
std::string Bracketed(const CString& sName)
{
    std::string str = "[";
    str += Shown(sName, kShownMax);
    str += ']';
    return str;
}

// nLoad and nOffset, a byte offset into that load's text, give the place and the sort order; the
// offset becomes a line number only when printed.
struct CFinding
{
    std::size_t nLoad;
    std::size_t nOffset;
    const char* szKind; // error: fails the load; warning: probably not meant; note: worth knowing
    std::string strText;
};

std::string LineText(const CLoad& load, const CLine& line)
{
    return ShownAnsi(std::string_view(load.strText).substr(line.nStart, line.nEnd - line.nStart),
                     60);
}

// Net and net are neither less than the other, so a map with this order holds one node for both,
// under the spelling that came first.
struct CCaselessLess
{
    bool operator()(const CString& s1, const CString& s2) const
    {
        return _wcsicmp(s1, s2) < 0;
    }
};

// Where each entry stands, and which entry a lookup of its section and key returns (the first in
// file order, sections of one name taken as one). The loads' records live in the reader that made
// them, which must outlive the report.
class CReport
{
  public:
    // Keeps a reference to vLoads and pointers to its lines, so the vector must stay as it is
    // while the report lives. vNames is read with the same index and needs a name for each load.
    CReport(const std::vector<CLoad>& vLoads, std::vector<std::string> vNames)
        : m_vLoads(vLoads), m_vNames(std::move(vNames)), m_vWinners(vLoads.size())
    {
        Collect();
    }

    // The listing and the findings; true when every load succeeded.
    bool Print()
    {
        bool bSucceeded = true;
        for (std::size_t nLoad = 0; nLoad < m_vLoads.size(); ++nLoad)
        {
            const CLoad& load = m_vLoads[nLoad];
            if (m_vLoads.size() > 1)
                std::cout << "== " << m_vNames[nLoad] << "\n";
            PrintListing(nLoad);
            // hr counts only when bLoaded is set. A failure turns the result false, but the later
            // loads are still listed.
            if (load.bLoaded && load.hr < 0)
                bSucceeded = false;
        }
        // Findings were added check by check, not in file order. Those at one offset compare
        // equal, and std::sort gives them no fixed order.
        std::sort(m_vFindings.begin(), m_vFindings.end(),
                  [](const CFinding& f1, const CFinding& f2) {
                      return f1.nLoad != f2.nLoad ? f1.nLoad < f2.nLoad : f1.nOffset < f2.nOffset;
                  });
        if (!m_vFindings.empty())
            std::cout << "\n";
        for (const CFinding& finding : m_vFindings)
            std::cout << Where(finding.nLoad, finding.nOffset) << ": " << finding.szKind << ": "
                      << finding.strText << "\n";
        return bSucceeded;
    }

  private:
    struct CEntryAt
    {
        std::size_t nLoad;
        const CLine* pLine;
    };

    std::string Where(std::size_t nLoad, std::size_t nOffset) const
    {
        return m_vNames[nLoad] + ":" + std::to_string(m_vLoads[nLoad].Number(nOffset));
    }
    std::string WhereShort(const CEntryAt& at, std::size_t nLoad) const
    {
        const std::string strLine = std::to_string(m_vLoads[at.nLoad].Number(at.pLine->nStart));
        return at.nLoad == nLoad ? "line " + strLine : m_vNames[at.nLoad] + ":" + strLine;
    }
    void Add(std::size_t nLoad, std::size_t nOffset, const char* szKind, std::string strText)
    {
        m_vFindings.push_back({nLoad, nOffset, szKind, std::move(strText)});
    }

    void Collect()
    {
        for (std::size_t nLoad = 0; nLoad < m_vLoads.size(); ++nLoad)
        {
            const CLoad& load = m_vLoads[nLoad];
            if (!load.bRead)
                continue;
            CollectText(nLoad);
            const auto itHeader =
                std::find_if(load.vLines.begin(), load.vLines.end(),
                             [](const CLine& line) { return line.eLine == ELine::Header; });
            // Set anew for each load, and null when the file has no header; CollectLine reads it,
            // so it must be set before the first line is collected.
            m_pFirstHeader = itHeader == load.vLines.end() ? nullptr : &*itHeader;
            for (const CLine& line : load.vLines)
                CollectLine(nLoad, line);
            for (std::size_t nSkipped : load.vSkipped)
            {
                const unsigned char c = static_cast<unsigned char>(load.strText[nSkipped]);
                // The usual pair of carriage return and line feed is no finding. In the text a,
                // carriage return, b, the skipped byte is b at offset 2, and the warning goes to
                // offset 1.
                if (c == '\n')
                    continue;
                Add(nLoad, nSkipped - 1, "warning",
                    std::string("a carriage return without a line feed swallows the byte after "
                                "it (") +
                        (c == 0 ? "a zero byte" : Quoted(ShownAnsi(std::string(1, char(c))))) +
                        ")");
            }
        }
    }

    void CollectText(std::size_t nLoad)
    {
        const CLoad& load = m_vLoads[nLoad];
        const std::string& str = load.strText;
        if (str.starts_with("\xEF\xBB\xBF"))
            Add(nLoad, 0, "warning",
                "the file begins with a UTF-8 byte-order mark, which is read as text: the first "
                "line begins with it (a header there is not one)");
        // A zero among the first two bytes gives away 16-bit text without a mark: [a in
        // little-endian order is 5B 00 61 00.
        if (str.starts_with("\xFF\xFE") || str.starts_with("\xFE\xFF") ||
            (str.size() >= 2 && (str[0] == 0 || str[1] == 0)))
            Add(nLoad, 0, "warning",
                "this looks like 16-bit text: it is read as 8-bit text, which ends at its first "
                "zero byte");
        constexpr std::uintmax_t k4GiB = std::uintmax_t{1} << 32;
        // A file of 4294967306 bytes leaves a remainder of 10, so 10 bytes are read; one of
        // exactly 4 GiB leaves 0.
        if (load.nHostSize && *load.nHostSize >= k4GiB)
            Add(nLoad, 0, "warning",
                "the file is " + std::to_string(*load.nHostSize) +
                    " bytes, 4 GiB or more: the library takes the low 32 bits of a file's size "
                    "only, so it reads the first " +
                    std::to_string(*load.nHostSize % k4GiB) + " bytes and no more");
        // nEnded is the offset of the zero byte: with 100 bytes and nEnded 40, the 60 reported
        // include the zero itself.
        if (load.nEnded < str.size())
        {
            const std::size_t nLeft = str.size() - load.nEnded;
            Add(nLoad, load.nEnded, "warning",
                "a zero byte ends the text here: the " + std::to_string(nLeft) +
                    " bytes from it on are not read");
        }
        for (std::size_t i = 0; i < load.nEnded; ++i)
        {
            // Unsigned, so that bytes from 0x80 up do not turn into negative values below 0x20.
            // The first hit ends the scan, which gives at most one such note per file.
            const unsigned char c = static_cast<unsigned char>(str[i]);
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            {
                Add(nLoad, i, "note",
                    "a control byte (" + ShownAnsi(std::string(1, char(c))) +
                        ") stands in the text: is this a text file?");
                break;
            }
        }
    }

    void CollectLine(std::size_t nLoad, const CLine& line)
    {
        const CLoad& load = m_vLoads[nLoad];
        auto strLine = [&] { return LineText(load, line); }; // only findings need it
        switch (line.eLine)
        {
        case ELine::NoEquals: {
            // The search may run past the line's end, so nFirst is tested against nEnd; npos fails
            // that test too. A ; or # only adds a hint, the line stays an error.
            const std::size_t nFirst = load.strText.find_first_not_of(" \t", line.nStart);
            const bool bComment =
                nFirst < line.nEnd && (load.strText[nFirst] == ';' || load.strText[nFirst] == '#');
            Add(nLoad, line.nStart, "error",
                Quoted(strLine()) + " is neither a header nor \"key = value\": the load fails" +
                    (bComment ? " (there are no comments)" : "") +
                    "; the other lines are still read");
            break;
        }
        case ELine::NoSection:
            Add(nLoad, line.nStart, "error",
                Quoted(strLine()) + " comes before any [section] header and has no section to go "
                                    "into: the load fails");
            break;
        case ELine::NoMemory:
            Add(nLoad, line.nStart, "error",
                Quoted(strLine()) + " could not be kept (out of memory): the load fails");
            break;
        case ELine::Header: {
            const CString& sName = line.pSection->m_sName;
            const int n = sName.GetLength();
            if (n > 0 && (sName[0] == ' ' || sName[0] == '\t' || sName[n - 1] == ' ' ||
                          sName[n - 1] == '\t'))
                Add(nLoad, line.nStart, "warning",
                    "the section name " + Quoted(Shown(sName, kShownMax)) +
                        " keeps the blanks inside its brackets: a lookup must give them too");
            CollectSection(nLoad, line);
            break;
        }
        case ELine::Entry: {
            // Lines of one load lie in one vector, so the order of their addresses is their order
            // in the file. An entry with no header before it can only have its section from an
            // earlier load.
            if (!m_pFirstHeader || m_pFirstHeader > &line)
                Add(nLoad, line.nStart, "warning",
                    Quoted(strLine()) + " comes before this file's first header: it goes into [" +
                        Shown(line.pSection->m_sName, kShownMax) +
                        "], the last section of the file loaded before");
            CollectEntry(nLoad, line);
            break;
        }
        case ELine::Blank:
            break;
        }
        // Stands outside the switch because it concerns every kind of line. An empty line has no
        // line feed to find, so nEnd - 1 is taken only where the line has a byte.
        if (std::string_view(load.strText)
                .substr(line.nStart, line.nEnd - line.nStart)
                .find('\n') != std::string_view::npos)
            Add(nLoad, line.nStart, "warning",
                "a line feed alone ends no line: lines " +
                    std::to_string(load.Number(line.nStart)) + " to " +
                    std::to_string(load.Number(line.nEnd - 1)) +
                    " are read as one line (lines end at a carriage return)");
    }

    void CollectSection(std::size_t nLoad, const CLine& line)
    {
        const CString& sName = line.pSection->m_sName;
        // try_emplace keeps the first header, and later ones are compared with that one alone:
        // after [Net], each [net] gives the letter-case warning, even the second.
        auto [it, bNew] = m_mapSections.try_emplace(sName, CEntryAt{nLoad, &line});
        if (bNew)
            return;
        const CString& sFirst = it->second.pLine->pSection->m_sName;
        const std::string strFirst = WhereShort(it->second, nLoad);
        if (sFirst == sName)
            Add(nLoad, line.nStart, "note",
                Bracketed(sName) + " again (first at " + strFirst +
                    "): sections of one name act as one, searched in file order");
        else
            Add(nLoad, line.nStart, "warning",
                Bracketed(sName) + " and " + Bracketed(sFirst) + " (" + strFirst +
                    ") differ only in letter case: lookups take them as one section");
    }

    void CollectEntry(std::size_t nLoad, const CLine& line)
    {
        // Sections whose names differ only in letter case share one key map, across loads too.
        auto& mapKeys = m_mapKeys[line.pSection->m_sName];
        auto [it, bNew] = mapKeys.try_emplace(line.pEntry->m_sKey, CEntryAt{nLoad, &line});
        const CLoad& load = m_vLoads[nLoad];
        m_vWinners[nLoad].resize(load.vLines.size());
        // Every entry gets a winner; a new one is its own. The index comes from the line's
        // address, so line must be a reference into vLines and not a copy.
        m_vWinners[nLoad][static_cast<std::size_t>(&line - load.vLines.data())] = it->second;
        if (bNew)
            return;
        const CLine& first = *it->second.pLine;
        const std::string strKey = Quoted(Shown(line.pEntry->m_sKey, kShownMax));
        const std::string strFirstKey = Quoted(Shown(first.pEntry->m_sKey, kShownMax));
        const std::string strSection = Bracketed(first.pSection->m_sName);
        Add(nLoad, line.nStart, "warning",
            "key " + strKey + " of " + strSection +
                (strKey == strFirstKey ? " again"
                                       : " differs only in letter case from " + strFirstKey) +
                ": the one at " + WhereShort(it->second, nLoad) +
                " wins, this value is never "
                "returned");
    }

    void PrintListing(std::size_t nLoad) const
    {
        const CLoad& load = m_vLoads[nLoad];
        for (const CLine& line : load.vLines)
        {
            char szNumber[24];
            // The buffer has room for the largest 64-bit number: 20 digits, 2 blanks and the
            // closing zero make 23.
            std::snprintf(szNumber, sizeof szNumber, "%6zu  ", load.Number(line.nStart));
            switch (line.eLine)
            {
            case ELine::Header:
                std::cout << szNumber << "[" << Shown(line.pSection->m_sName, kShownMax) << "]\n";
                break;
            case ELine::Entry: {
                std::cout << szNumber << "    " << Shown(line.pEntry->m_sKey, kShownMax) << " = "
                          << Shown(line.pEntry->m_sValue, kShownMax);
                // The row exists, as CollectEntry sized it when it met this entry. Lines are
                // compared by address, so a later entry with the same value still counts as
                // hidden.
                const CEntryAt& winner =
                    m_vWinners[nLoad][static_cast<std::size_t>(&line - load.vLines.data())];
                if (winner.pLine != &line)
                    std::cout << "    (hidden: " << WhereShort(winner, nLoad) << " wins)";
                std::cout << "\n";
                break;
            }
            // These lines left no entry to show, so their raw text is printed.
            case ELine::NoEquals:
            case ELine::NoSection:
            case ELine::NoMemory:
                std::cout << szNumber << "    ! " << LineText(load, line) << "    (fails)\n";
                break;
            case ELine::Blank:
                break;
            }
        }
    }

    const std::vector<CLoad>& m_vLoads;
    std::vector<std::string> m_vNames;
    std::vector<CFinding> m_vFindings;
    const CLine* m_pFirstHeader = nullptr; // of the load being collected
    std::map<CString, CEntryAt, CCaselessLess> m_mapSections;
    // Section name, then key, to the first entry that has both, over all loads.
    std::map<CString, std::map<CString, CEntryAt, CCaselessLess>, CCaselessLess> m_mapKeys;
    std::vector<std::vector<CEntryAt>> m_vWinners; // per load and line: the entry a lookup finds
};
} // namespace

std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

bool PrintReport(const std::vector<CLoad>& vLoads, std::vector<std::string> vNames)
{
    // The constructor has gone through all loads before Print starts, so the listing already knows
    // which entries are hidden.
    CReport report(vLoads, std::move(vNames));
    return report.Print();
}
} // namespace nmsIniReport
