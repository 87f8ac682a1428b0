// orlix-ini: shows an INI file as the library reads it, answers one lookup as CIniFile does, or
// tells which files CKYIniFile loads. The parse is the library's own, watched line by line; this
// program only describes what it saw.

#include "ini/inidocument.h"
#include "ini/iniobserver.h"
#include "kaluproduct.h"
#include "kyinifile.h"
#include "toolsupport.h"

#include "coresys.h"
#include "fwstring.h"
#include "nmssystest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace
{
using nmsIniTrace::ELine;
using nmsTools::CUsageError;
using nmsTools::Shown;
using nmsTools::ShownAnsi;
using nmsTools::ShownName;

constexpr int kExitLoads = 0;
constexpr int kExitFails = 1;          // the load fails, or the key is missing
constexpr std::size_t kShownMax = 200; // characters of a key, value or line in the listing

const char USAGE[] = R"(Usage:
  orlix-ini [--device [--root DIR]] FILE
  orlix-ini [--device [--root DIR]] FILE SECTION KEY [--int | --bool] [--default VALUE]
  orlix-ini --product [--root DIR] [--exe DEVICEPATH] [--name DEVICEPATH]
  orlix-ini --help | --version

Shows FILE exactly as the library reads it: each section in file order with its entries (key,
value and the line each came from), then what a writer of INI files would not expect: lines that
fail (no "=", an entry before any header), line feeds without carriage returns (they end no line),
a carriage return that swallows the byte after it, byte-order marks and 16-bit text, a zero byte
that ends the text, repeated sections and keys (the first in file order wins), names that differ
only in letter case, blanks inside brackets, a file of 4 GiB or more (of which the library reads
only as many bytes as the low 32 bits of the size say). These INI files have no comments.

With SECTION and KEY, prints what CIniFile::GetString (--int: GetInt, --bool: GetBool) returns
for them, with the default VALUE ("" or 0 or false when not given).

--product resolves the product INI file as CKYIniFile does: the name set (--name, as
SetIniFileName would set it), else Orlix.ini beside the executable (--exe, else this program),
with its fall-back; it says which files were loaded and why, then shows them.

FILE is a host path; with --device it is a device path below the device root (--root, else
ORLIX_DEVICE_ROOT, else /). --product always takes device paths. Characters that could steer a
terminal are shown as \xNN.

Exit status: 0 the load succeeds (or the key is found), 1 the load fails (or the key is missing),
2 a wrong command line or a file that cannot be read.
)";

// One line as the parse reported it; offsets count bytes from the start of the file.
struct CLine
{
    std::size_t nStart;
    std::size_t nEnd;
    ELine eLine;
    const CIniSection* pSection;
    const CIniEntry* pEntry; // the entry this line made
};

// One load of one file, as watched.
struct CLoad
{
    CString sFileName;
    bool bOpened = false;
    DWORD dwOpenError = ERROR_SUCCESS;
    bool bRead = false;
    std::optional<std::uintmax_t> nHostSize; // the file's whole size, as the host tells it
    std::string strText;                     // the bytes as read, before the parse overwrote any
    std::vector<CLine> vLines;
    std::vector<std::size_t> vSkipped;
    std::size_t nEnded = 0;
    bool bLoaded = false;
    HRESULT hr = S_OK;
    std::vector<std::size_t> vBreaks; // where an editor ends a line: LF, or CR without LF

    // The line an editor shows the byte at nOffset on, counting from 1.
    std::size_t Number(std::size_t nOffset) const
    {
        return 1 + static_cast<std::size_t>(
                       std::lower_bound(vBreaks.begin(), vBreaks.end(), nOffset) - vBreaks.begin());
    }
};

class CRecorder final : public nmsIniTrace::CObserver
{
  public:
    std::vector<CLoad> m_vLoads;

    void Opened(const unsigned short* szFileName, bool bOpened) override
    {
        CLoad& load = m_vLoads.emplace_back();
        load.dwOpenError = bOpened ? ERROR_SUCCESS : GetLastError();
        load.sFileName = szFileName;
        load.bOpened = bOpened;
        std::error_code ec;
        const std::uintmax_t nSize =
            std::filesystem::file_size(nmsSysTest::HostPath(szFileName), ec);
        if (bOpened && !ec)
            load.nHostSize = nSize;
    }
    void Read(const char* pText, unsigned int nCount) override
    {
        CLoad& load = m_vLoads.back();
        m_pText = pText;
        load.bRead = true;
        load.strText.assign(pText, nCount);
        for (std::size_t i = 0; i < nCount; ++i)
            if (pText[i] == '\n' || (pText[i] == '\r' && (i + 1 == nCount || pText[i + 1] != '\n')))
                load.vBreaks.push_back(i);
        load.nEnded = nCount;
    }
    void Line(const char* pStart, const char* pEnd, ELine eLine,
              const CIniSection* pSection) override
    {
        const CIniEntry* pEntry = nullptr;
        if (eLine == ELine::Entry)
            pEntry = pSection->LastEntry();
        m_vLoads.back().vLines.push_back({Offset(pStart), Offset(pEnd), eLine, pSection, pEntry});
    }
    void Skipped(const char* p) override
    {
        m_vLoads.back().vSkipped.push_back(Offset(p));
    }
    void Ended(const char* p) override
    {
        m_vLoads.back().nEnded = Offset(p);
    }
    void Loaded(HRESULT hr) override
    {
        m_vLoads.back().bLoaded = true;
        m_vLoads.back().hr = hr;
    }

  private:
    std::size_t Offset(const char* p) const
    {
        return static_cast<std::size_t>(p - m_pText);
    }

    const char* m_pText = nullptr; // the text of the load under way
};

struct CFinding
{
    std::size_t nLoad;
    std::size_t nOffset;
    const char* szKind; // error: fails the load; warning: probably not meant; note: worth knowing
    std::string strText;
};

std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

std::string LineText(const CLoad& load, const CLine& line)
{
    return ShownAnsi(std::string_view(load.strText).substr(line.nStart, line.nEnd - line.nStart),
                     60);
}

std::string OpenFailure(DWORD dwError)
{
    switch (dwError)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return "access is denied (or it is not a regular file)";
    case ERROR_SHARING_VIOLATION:
        return "it is held open elsewhere";
    case ERROR_INVALID_NAME:
        return "the name is not valid";
    default:
        return "error " + std::to_string(dwError);
    }
}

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
            if (load.bLoaded && load.hr < 0)
                bSucceeded = false;
        }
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
            m_pFirstHeader = itHeader == load.vLines.end() ? nullptr : &*itHeader;
            for (const CLine& line : load.vLines)
                CollectLine(nLoad, line);
            for (std::size_t nSkipped : load.vSkipped)
            {
                const unsigned char c = static_cast<unsigned char>(load.strText[nSkipped]);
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
        if (str.starts_with("\xFF\xFE") || str.starts_with("\xFE\xFF") ||
            (str.size() >= 2 && (str[0] == 0 || str[1] == 0)))
            Add(nLoad, 0, "warning",
                "this looks like 16-bit text: it is read as 8-bit text, which ends at its first "
                "zero byte");
        constexpr std::uintmax_t k4GiB = std::uintmax_t{1} << 32;
        if (load.nHostSize && *load.nHostSize >= k4GiB)
            Add(nLoad, 0, "warning",
                "the file is " + std::to_string(*load.nHostSize) +
                    " bytes, 4 GiB or more: the library takes the low 32 bits of a file's size "
                    "only, so it reads the first " +
                    std::to_string(*load.nHostSize % k4GiB) + " bytes and no more");
        if (load.nEnded < str.size())
        {
            const std::size_t nLeft = str.size() - load.nEnded;
            Add(nLoad, load.nEnded, "warning",
                "a zero byte ends the text here: the " + std::to_string(nLeft) +
                    " bytes from it on are not read");
        }
        for (std::size_t i = 0; i < load.nEnded; ++i)
        {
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
        auto [it, bNew] = m_mapSections.try_emplace(sName, CEntryAt{nLoad, &line});
        if (bNew)
            return;
        const CString& sFirst = it->second.pLine->pSection->m_sName;
        const std::string strFirst = WhereShort(it->second, nLoad);
        if (sFirst == sName)
            Add(nLoad, line.nStart, "note",
                "[" + Shown(sName, kShownMax) + "] again (first at " + strFirst +
                    "): sections of one name act as one, searched in file order");
        else
            Add(nLoad, line.nStart, "warning",
                "[" + Shown(sName, kShownMax) + "] and [" + Shown(sFirst, kShownMax) + "] (" +
                    strFirst + ") differ only in letter case: lookups take them as one section");
    }

    void CollectEntry(std::size_t nLoad, const CLine& line)
    {
        auto& mapKeys = m_mapKeys[line.pSection->m_sName];
        auto [it, bNew] = mapKeys.try_emplace(line.pEntry->m_sKey, CEntryAt{nLoad, &line});
        const CLoad& load = m_vLoads[nLoad];
        m_vWinners[nLoad].resize(load.vLines.size());
        m_vWinners[nLoad][static_cast<std::size_t>(&line - load.vLines.data())] = it->second;
        if (bNew)
            return;
        const CLine& first = *it->second.pLine;
        const std::string strKey = Quoted(Shown(line.pEntry->m_sKey, kShownMax));
        const std::string strFirstKey = Quoted(Shown(first.pEntry->m_sKey, kShownMax));
        const std::string strSection = "[" + Shown(first.pSection->m_sName, kShownMax) + "]";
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
            std::snprintf(szNumber, sizeof szNumber, "%6zu  ", load.Number(line.nStart));
            switch (line.eLine)
            {
            case ELine::Header:
                std::cout << szNumber << "[" << Shown(line.pSection->m_sName, kShownMax) << "]\n";
                break;
            case ELine::Entry: {
                std::cout << szNumber << "    " << Shown(line.pEntry->m_sKey, kShownMax) << " = "
                          << Shown(line.pEntry->m_sValue, kShownMax);
                const CEntryAt& winner =
                    m_vWinners[nLoad][static_cast<std::size_t>(&line - load.vLines.data())];
                if (winner.pLine != &line)
                    std::cout << "    (hidden: " << WhereShort(winner, nLoad) << " wins)";
                std::cout << "\n";
                break;
            }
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
    std::map<CString, std::map<CString, CEntryAt, CCaselessLess>, CCaselessLess> m_mapKeys;
    std::vector<std::vector<CEntryAt>> m_vWinners; // per load and line: the entry a lookup finds
};

std::string Counted(std::size_t n, const char* szOne, const char* szMore = nullptr)
{
    return std::to_string(n) + " " +
           (n == 1   ? std::string(szOne)
            : szMore ? std::string(szMore)
                     : std::string(szOne) + "s");
}

std::string Summary(const CLoad& load)
{
    if (!load.bOpened)
        return "cannot be opened (" + OpenFailure(load.dwOpenError) +
               "): it adds nothing, and the load succeeds";
    if (!load.bRead)
        return "could not be read: the load fails";
    std::size_t nSections = 0, nEntries = 0, nFailed = 0;
    for (const CLine& line : load.vLines)
    {
        nSections += line.eLine == ELine::Header;
        nEntries += line.eLine == ELine::Entry;
        nFailed += line.eLine == ELine::NoEquals || line.eLine == ELine::NoSection ||
                   line.eLine == ELine::NoMemory;
    }
    std::string str = Counted(load.strText.size(), "byte") + ", " + Counted(nSections, "section") +
                      ", " + Counted(nEntries, "entry", "entries") + ": ";
    if (load.hr >= 0)
        return str + "the load succeeds";
    if (nFailed)
        return str + "the load fails (" + Counted(nFailed, "line") + " could not be used)";
    return str + "the load fails";
}

struct COptions
{
    bool bHelp = false;
    bool bVersion = false;
    bool bDevice = false;
    bool bProduct = false;
    bool bInt = false;
    bool bBool = false;
    std::optional<std::string> strRoot, strExe, strName, strDefault;
    std::vector<std::string> vArgs;
};

COptions ParseOptions(int argc, char** argv)
{
    const nmsTools::CCommandLine line(argc, argv, {"--device", "--product", "--int", "--bool"},
                                      {"--root", "--exe", "--name", "--default"});
    COptions options;
    options.bHelp = line.m_bHelp;
    options.bVersion = line.m_bVersion;
    options.bDevice = line.Has("--device");
    options.bProduct = line.Has("--product");
    options.bInt = line.Has("--int");
    options.bBool = line.Has("--bool");
    options.strRoot = line.Value("--root");
    options.strExe = line.Value("--exe");
    options.strName = line.Value("--name");
    options.strDefault = line.Value("--default");
    options.vArgs = line.m_vOperands;
    if (options.bHelp || options.bVersion)
        return options;
    if (options.bInt && options.bBool)
        throw CUsageError{"--int and --bool exclude each other"};
    if (options.bProduct)
    {
        if (!options.vArgs.empty() || options.bDevice || options.bInt || options.bBool ||
            options.strDefault)
            throw CUsageError{"--product takes only --root, --exe and --name"};
    }
    else
    {
        if (options.vArgs.size() != 1 && options.vArgs.size() != 3)
            throw CUsageError{"give FILE, or FILE SECTION KEY"};
        if (options.strExe || options.strName)
            throw CUsageError{"--exe and --name go with --product"};
        if (options.strRoot && !options.bDevice)
            throw CUsageError{"--root goes with --device or --product"};
        if (options.vArgs.size() == 1 && (options.bInt || options.bBool || options.strDefault))
            throw CUsageError{"--int, --bool and --default go with SECTION and KEY"};
    }
    return options;
}

CString Wide(const std::string& str, const char* szWhat)
{
    CString s;
    if (!nmsTools::FromUtf8(str, s))
        throw CUsageError{std::string(szWhat) + " " + Quoted(ShownAnsi(str)) + " is not UTF-8"};
    return s;
}

// The device root the options ask for; the host's own file system for host paths.
void SetRoot(const COptions& options)
{
    if (!options.bDevice && !options.bProduct)
        nmsSysTest::SetDeviceRoot("/");
    else if (options.strRoot)
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(*options.strRoot, ec))
            throw CUsageError{"the root " + Quoted(ShownName(*options.strRoot)) +
                              " is not a directory"};
        nmsSysTest::SetDeviceRoot(*options.strRoot);
    }
}

// The file's device name, after the checks that make a file error of what the library would read
// as an empty file.
CString CheckedFile(const COptions& options, const std::string& strFile)
{
    std::string strDevice = strFile;
    if (!options.bDevice)
    {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(strFile, ec);
        if (ec)
            throw CUsageError{Quoted(ShownName(strFile)) + ": " + ec.message()};
        strDevice = path.string();
    }
    CString sFile = Wide(strDevice, "the file name");
    if (sFile.GetLength() > static_cast<int>(MAX_PATH))
        throw CUsageError{ShownName(strFile) + ": the name is longer than the device's " +
                          std::to_string(MAX_PATH) + " characters"};
    const DWORD dwAttributes = GetFileAttributesW(sFile);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        throw CUsageError{ShownName(strFile) + ": no such file"};
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw CUsageError{ShownName(strFile) + ": is a directory"};
    return sFile;
}

// A load that could not open or read its file is a file error here.
void CheckRead(const CLoad& load, const std::string& strFile)
{
    if (!load.bOpened)
        throw CUsageError{ShownName(strFile) +
                          ": cannot be opened: " + OpenFailure(load.dwOpenError)};
    if (!load.bRead)
        throw CUsageError{ShownName(strFile) + ": could not be read"};
}

int ParseInt(const std::string& str)
{
    int n = 0;
    const auto [p, ec] = std::from_chars(str.data(), str.data() + str.size(), n);
    if (ec != std::errc() || p != str.data() + str.size())
        throw CUsageError{"--default " + Quoted(ShownAnsi(str)) + " is not a 32-bit number"};
    return n;
}

int Show(const COptions& options)
{
    const std::string& strFile = options.vArgs[0];
    const CString sFile = CheckedFile(options, strFile);
    CRecorder recorder;
    CIniFile ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        (void)ini.Init(sFile); // the result is the load's status, which the recorder has
    }
    CheckRead(recorder.m_vLoads.at(0), strFile);
    CReport report(recorder.m_vLoads, {ShownName(strFile)});
    const bool bSucceeded = report.Print();
    std::cout << "\n" << ShownName(strFile) << ": " << Summary(recorder.m_vLoads[0]) << "\n";
    return bSucceeded ? kExitLoads : kExitFails;
}

int LookUp(const COptions& options)
{
    const std::string& strFile = options.vArgs[0];
    const CString sFile = CheckedFile(options, strFile);
    const CString sSection = Wide(options.vArgs[1], "the section");
    const CString sKey = Wide(options.vArgs[2], "the key");
    CRecorder recorder;
    CIniFile ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        (void)ini.Init(sFile);
    }
    const CLoad& load = recorder.m_vLoads.at(0);
    CheckRead(load, strFile);
    if (load.hr < 0)
    {
        const auto itFailed =
            std::find_if(load.vLines.begin(), load.vLines.end(), [](const CLine& line) {
                return line.eLine == ELine::NoEquals || line.eLine == ELine::NoSection ||
                       line.eLine == ELine::NoMemory;
            });
        std::cerr << "orlix-ini: " << ShownName(strFile);
        if (itFailed != load.vLines.end())
            std::cerr << ":" << load.Number(itFailed->nStart);
        std::cerr << ": the load fails; what the other lines hold is still read\n";
    }

    CString sFound;
    const bool bFound = ini.get(sSection, sKey, sFound);
    if (options.bInt)
    {
        const int nDefault = options.strDefault ? ParseInt(*options.strDefault) : 0;
        std::cout << ini.GetInt(sSection, sKey, nDefault) << "\n";
    }
    else if (options.bBool)
    {
        bool bDefault = false;
        if (options.strDefault)
        {
            if (*options.strDefault == "true")
                bDefault = true;
            else if (*options.strDefault != "false")
                bDefault = ParseInt(*options.strDefault) != 0;
        }
        std::cout << (ini.GetBool(sSection, sKey, bDefault) ? "true" : "false") << "\n";
    }
    else
    {
        const CString sDefault =
            options.strDefault ? Wide(*options.strDefault, "--default") : CString();
        std::cout << Shown(ini.GetString(sSection, sKey, sDefault)) << "\n";
    }
    if (!bFound)
        std::cerr << "orlix-ini: " << ShownName(strFile) << ": no key " << Quoted(Shown(sKey))
                  << " in section [" << Shown(sSection) << "]: the default is returned\n";
    return bFound ? kExitLoads : kExitFails;
}

// Why the first file loaded was the one it was: told from the name set and what was loaded.
std::string Why(const std::optional<CString>& sNameSet, const std::vector<CLoad>& vLoads)
{
    if (!sNameSet)
        return "no name is set, so the product INI file is read";
    if (!vLoads.empty() && vLoads[0].sFileName == *sNameSet && !sNameSet->IsEmpty())
        return "the name set is read";
    std::string strWhy = "the name set is not usable (";
    const DWORD dwAttributes =
        sNameSet->IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(*sNameSet);
    if (sNameSet->IsEmpty())
        strWhy += "it is empty";
    else if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        strWhy += "no such file";
    else
        strWhy += "a plain directory";
    return strWhy + "), so the product INI file is read instead";
}

int Product(const COptions& options)
{
    std::optional<nmsSysTest::CModuleFileName> exe;
    if (options.strExe)
        exe.emplace(Wide(*options.strExe, "--exe"));
    std::optional<CString> sNameSet;
    if (options.strName)
    {
        sNameSet = Wide(*options.strName, "--name");
        CKYIniFile::SetIniFileName(*sNameSet);
    }
    const CString sProduct = kaluGetProductIniFileName();
    const CString sExe = kaluGetProductFileName();
    std::cout << "executable:       "
              << (sExe.IsEmpty() ? "(none: it lies outside the device root)" : Shown(sExe)) << "\n"
              << "product INI file: " << Shown(sProduct) << "\n";
    if (sNameSet)
        std::cout << "name set:         " << Shown(*sNameSet) << "\n";

    CRecorder recorder;
    std::optional<CKYIniFile> ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        ini.emplace();
    }
    const std::vector<CLoad>& vLoads = recorder.m_vLoads;
    std::cout << Why(sNameSet, vLoads) << ".\n";
    std::vector<std::string> vNames;
    bool bFailed = false;
    for (std::size_t n = 0; n < vLoads.size(); ++n)
    {
        const CLoad& load = vLoads[n];
        vNames.push_back(Shown(load.sFileName));
        std::cout << "loaded " << vNames.back() << ": " << Summary(load) << "\n";
        const bool bLoadFailed = load.bLoaded && load.hr < 0;
        bFailed = bFailed || bLoadFailed;
        if (bLoadFailed && n + 1 < vLoads.size())
            std::cout << "  so the product INI file is read into the same object after it; this "
                         "file's values win where both hold a key\n";
        else if (bLoadFailed)
            std::cout << "  it is the product INI file itself, so there is nothing to fall back "
                         "to; what it did load stays\n";
        else if (!load.bOpened && n == 0 && sNameSet && load.sFileName == *sNameSet)
            std::cout << "  a file that cannot be opened loads as an empty one: no fall-back, "
                         "every getter returns its default\n";
    }
    std::cout << "\n";
    CReport report(vLoads, vNames);
    (void)report.Print();
    return bFailed ? kExitFails : kExitLoads;
}
} // namespace

int main(int argc, char** argv)
{
    return nmsTools::Main("orlix-ini", [&] {
        const COptions options = ParseOptions(argc, argv);
        if (options.bHelp)
        {
            std::cout << USAGE;
            return kExitLoads;
        }
        if (options.bVersion)
        {
            std::cout << nmsTools::VersionLine("orlix-ini");
            return kExitLoads;
        }
        SetRoot(options);
        if (options.bProduct)
            return Product(options);
        return options.vArgs.size() == 1 ? Show(options) : LookUp(options);
    });
}
