#include "toolsupport.h"

#include "orlix/orlixversion.h"
#include "utf8.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
bool IsControl(unsigned short u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// Writes exactly nDigits hex digits, highest first: u = 0x1B with nDigits = 2 shifts by 4, then 0,
// and appends "1B".
void AppendCode(std::string& str, const char* szPrefix, unsigned int u, int nDigits)
{
    static const char s_szHex[] = "0123456789ABCDEF";
    str += szPrefix;
    for (int i = nDigits - 1; i >= 0; --i)
        str += s_szHex[(u >> (4 * i)) & 0xF];
}

void AppendUtf8(std::string& str, const unsigned short* p, std::size_t n)
{
    std::string strRun;
    // The run holds no unpaired surrogate, so the conversion cannot fail.
    (void)nmsWide::ToUtf8(p, n, strRun);
    str += strRun;
}

// The line --version prints: the tool's name and the project's version.
std::string VersionLine(const char* szTool)
{
    return std::string(szTool) + " (OrlixService) " ORLIX_VERSION "\n";
}
} // namespace

std::string nmsTools::Shown(const unsigned short* p, std::size_t nLength, std::size_t nMax)
{
    std::string str;
    std::size_t nRun = 0; // where the run of characters shown as they are began
    std::size_t nShown = 0;
    std::size_t i = 0;
    for (; i < nLength && nShown < nMax; ++i, ++nShown)
    {
        const unsigned short u = p[i];
        const bool bHigh = u >= 0xD800 && u <= 0xDBFF;
        if (bHigh && i + 1 < nLength && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF)
        {
            ++i;
            continue;
        }
        if (!IsControl(u) && !(u >= 0xD800 && u <= 0xDFFF))
            continue;
        AppendUtf8(str, p + nRun, i - nRun);
        nRun = i + 1;
        if (IsControl(u))
            AppendCode(str, "\\x", u, 2);
        else
            AppendCode(str, "\\u", u, 4);
    }
    AppendUtf8(str, p + nRun, i - nRun);
    if (i < nLength)
        str += "... (" + std::to_string(nLength - i) + " more)";
    return str;
}

std::string nmsTools::Shown(const CString& s, std::size_t nMax)
{
    return Shown(s.GetString(), static_cast<std::size_t>(s.GetLength()), nMax);
}

std::string nmsTools::ShownAnsi(std::string_view str, std::size_t nMax)
{
    // Converted in pieces, so a long line never needs a second copy of itself.
    constexpr std::size_t kPiece = 4096;
    std::string strShown;
    std::size_t nDone = 0;
    while (nDone < str.size() && nDone < nMax)
    {
        // With 10000 bytes and no limit the pieces are 4096, 4096 and 1808. The cap also keeps the
        // cast to int in range.
        const std::size_t nPiece = std::min({kPiece, str.size() - nDone, nMax - nDone});
        strShown += Shown(CString::FromAnsi(str.data() + nDone, static_cast<int>(nPiece)));
        nDone += nPiece;
    }
    if (nDone < str.size())
        strShown += "... (" + std::to_string(str.size() - nDone) + " more)";
    return strShown;
}

std::string nmsTools::ShownLogLine(std::string_view str)
{
    std::string strShown;
    for (std::size_t nTab; (nTab = str.find('\t')) != std::string_view::npos;)
    {
        strShown += ShownAnsi(str.substr(0, nTab)) + "\t";
        str.remove_prefix(nTab + 1);
    }
    return strShown + ShownAnsi(str);
}

std::string nmsTools::ShownName(const std::string& str)
{
    CString s;
    return FromUtf8(str, s) ? Shown(s) : ShownAnsi(str);
}

std::size_t nmsTools::Width(std::string_view strUtf8)
{
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped: for C3 A9 only C3 counts, giving
    // 1.
    for (char c : strUtf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// On failure s is left untouched.
bool nmsTools::FromUtf8(const std::string& str, CString& s)
{
    std::vector<unsigned short> v;
    if (!nmsWide::FromUtf8(str, v))
        return false;
    s = CString(v.data(), static_cast<int>(v.size()));
    return true;
}

nmsTools::CCommandLine::CCommandLine(int argc, char** argv,
                                     std::initializer_list<const char*> lstFlags,
                                     std::initializer_list<const char*> lstValued,
                                     bool bFirstOperandEnds)
{
    auto listed = [](std::initializer_list<const char*> lst, const std::string& str) {
        return std::any_of(lst.begin(), lst.end(), [&](const char* sz) { return str == sz; });
    };
    bool bOptions = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::string strArg = argv[i];
        if (!bOptions || strArg.size() < 2 || strArg[0] != '-')
        {
            m_vOperands.push_back(strArg);
            bOptions = bOptions && !bFirstOperandEnds;
        }
        else if (strArg == "--")
            bOptions = false;
        else if (strArg == "--help" || strArg == "--version")
            throw CInfoRequest{strArg == "--help"};
        else if (listed(lstFlags, strArg))
            m_mapGiven[strArg];
        else if (!listed(lstValued, strArg))
            throw CUsageError{"unknown option \"" + ShownName(strArg) + "\""};
        else if (i + 1 >= argc)
            throw CUsageError{strArg + " needs a value"};
        else
            m_mapGiven[strArg] = argv[++i];
    }
}

bool nmsTools::CCommandLine::Has(const std::string& strOption) const
{
    return m_mapGiven.contains(strOption);
}

// An option not given yields nullopt, a given flag an empty string.
std::optional<std::string> nmsTools::CCommandLine::Value(const std::string& strOption) const
{
    const auto it = m_mapGiven.find(strOption);
    return it == m_mapGiven.end() ? std::nullopt : std::optional<std::string>(it->second);
}

int nmsTools::Main(const char* szTool, const char* szUsage, const std::function<int()>& fnRun)
{
    try
    {
        return fnRun();
    }
    catch (const CInfoRequest& request)
    {
        std::cout << (request.bHelp ? std::string(szUsage) : VersionLine(szTool));
        return 0;
    }
    catch (const CUsageError& error)
    {
        std::cerr << szTool << ": " << error.strText << "\n";
        if (error.strText.find(": ") == std::string::npos)
            std::cerr << "Try '" << szTool << " --help'.\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << szTool << ": " << e.what() << "\n";
    }
    return 2;
}
