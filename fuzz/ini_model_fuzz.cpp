// Loads any bytes as the text of an INI file and compares what the document holds, section by
// section and entry by entry, and its result, with a plain model of the line rules written here.
// The first byte says whether the text is loaded once or twice (a second load adds after the
// first and keeps its current section). Any difference aborts.

#include "ini/inidocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct CModelSection
{
    std::string strName;
    std::vector<std::pair<std::string, std::string>> vEntries;
};

struct CModel
{
    std::vector<CModelSection> vSections;
    bool bHasCurrent = false; // the latest header's section is vSections.back()
};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::string Trimmed(const std::string& str)
{
    std::size_t nStart = 0;
    std::size_t nEnd = str.size();
    while (nStart < nEnd && IsBlank(str[nStart]))
        ++nStart;
    while (nEnd > nStart && IsBlank(str[nEnd - 1]))
        --nEnd;
    return str.substr(nStart, nEnd - nStart);
}

// One line: false when it is neither empty, nor a header, nor an entry that has a section.
bool ModelLine(CModel& model, const std::string& strLine)
{
    const std::string strText = Trimmed(strLine);
    if (strText.empty())
        return true;
    if (strText.size() >= 2 && strText.front() == '[' && strText.back() == ']')
    {
        model.vSections.push_back(CModelSection{strText.substr(1, strText.size() - 2), {}});
        model.bHasCurrent = true;
        return true;
    }
    const std::size_t nEquals = strText.find('=');
    if (nEquals == std::string::npos || !model.bHasCurrent)
        return false;
    model.vSections.back().vEntries.emplace_back(Trimmed(strText.substr(0, nEquals)),
                                                 Trimmed(strText.substr(nEquals + 1)));
    return true;
}

// The text is the bytes and a zero after them. A carriage return ends a line and the byte after
// it is skipped, whatever it is; a zero ends the text; every other byte belongs to the line.
HRESULT ModelLoad(CModel& model, const std::string& strBytes)
{
    const std::string strText = strBytes + '\0';
    bool bFailed = false;
    std::string strLine;
    for (std::size_t i = 0; i < strText.size();)
    {
        const char ch = strText[i];
        if (ch == '\r')
        {
            bFailed = !ModelLine(model, strLine) || bFailed;
            strLine.clear();
            i += 2;
        }
        else if (ch == '\0')
        {
            bFailed = !ModelLine(model, strLine) || bFailed;
            break;
        }
        else
        {
            strLine += ch;
            ++i;
        }
    }
    return bFailed ? E_FAIL : S_OK;
}

void Check(bool bSame, const char* szWhat)
{
    if (!bSame)
    {
        std::fprintf(stderr, "document and model differ: %s\n", szWhat);
        std::abort();
    }
}

void Compare(const CIniDocument& doc, const CModel& model)
{
    const CPtrList& lstSections = doc.Sections();
    Check(static_cast<std::size_t>(lstSections.GetCount()) == model.vSections.size(),
          "number of sections");
    POSITION pos = lstSections.GetHeadPosition();
    for (const CModelSection& section : model.vSections)
    {
        const auto* pSection = static_cast<const CIniSection*>(lstSections.GetNext(pos));
        Check(pSection->m_sName == CString::FromAnsi(section.strName.data(),
                                                     static_cast<int>(section.strName.size())),
              "section name");
        Check(static_cast<std::size_t>(pSection->EntryCount()) == section.vEntries.size(),
              "number of entries");
        int nEntry = 0;
        for (const auto& [strKey, strValue] : section.vEntries)
        {
            const CIniEntry* pEntry = pSection->EntryAt(nEntry++);
            Check(pEntry->m_sKey ==
                      CString::FromAnsi(strKey.data(), static_cast<int>(strKey.size())),
                  "key");
            Check(pEntry->m_sValue ==
                      CString::FromAnsi(strValue.data(), static_cast<int>(strValue.size())),
                  "value");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize == 0 || nSize >= std::numeric_limits<unsigned int>::max())
        return -1;
    const int nLoads = (pData[0] & 3) == 0 ? 2 : 1;
    const std::string strBytes(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    CIniDocument doc;
    CModel model;
    for (int i = 0; i < nLoads; ++i)
    {
        const HRESULT hr =
            doc.LoadText(strBytes.data(), static_cast<unsigned int>(strBytes.size()));
        Check(hr == ModelLoad(model, strBytes), "result");
    }
    Compare(doc, model);
    return 0;
}
