#pragma once

// What orlix-ini tells of an INI file: the loads the library made, as its parse reported them line
// by line, and the report of them (each section with its entries, then the findings: lines that
// fail, line ends, byte-order marks, hidden keys and the like).

#include "ini/inidocument.h"
#include "ini/iniobserver.h"

#include "coresys.h"
#include "fwstring.h"
#include "nmshost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace nmsIniReport
{
using nmsIniTrace::ELine;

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

// Records every load made while it watches (nmsIniTrace::CWatch).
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
        const std::uintmax_t nSize = std::filesystem::file_size(nmsHost::HostPath(szFileName), ec);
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

// str between double quotes.
std::string Quoted(const std::string& str);

// The listing of each load (under its name from vNames when there are several) and the findings;
// true when every load succeeded. The lines' records live in the reader that made them.
bool PrintReport(const std::vector<CLoad>& vLoads, std::vector<std::string> vNames);
} // namespace nmsIniReport
