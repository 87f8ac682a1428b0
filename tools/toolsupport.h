#pragma once

// What both tools share: text shown so that no byte of a file can steer the terminal or the
// reader of their output, and host file names as the platform takes them.

#include "fwstring.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nmsTools
{
// A wrong command line, or a file that cannot be read or written: exit status 2.
struct CUsageError
{
    std::string strText;
};

// --help or --version among the options: Main prints the tool's usage or its version line, and
// nothing else of the command line counts.
struct CInfoRequest
{
    bool bHelp; // else --version
};

// A command line split into options and operands. Each option is one of lstFlags, or one of
// lstValued with the next argument as its value; "--" ends the options, "-" is an operand.
// With bFirstOperandEnds, the first operand ends the options too (the rest are a program's own
// arguments). Throws CUsageError for an unknown option or a missing value before it, and
// CInfoRequest at --help or --version.
class CCommandLine
{
  public:
    CCommandLine(int argc, char** argv, std::initializer_list<const char*> lstFlags,
                 std::initializer_list<const char*> lstValued, bool bFirstOperandEnds = false);
    bool Has(const std::string& strOption) const;
    std::optional<std::string> Value(const std::string& strOption) const;

    std::vector<std::string> m_vOperands;

  private:
    std::map<std::string, std::string> m_mapGiven; // a flag's value is empty
};

// Runs a tool's work and gives its exit status; a usage error (or any other exception) is one line
// on standard error, with a hint at --help when it names no file, and exit status 2 (a wrong
// command line, or a file that cannot be read or written). --help prints szUsage, --version the
// version line, each with exit status 0.
int Main(const char* szTool, const char* szUsage, const std::function<int()>& fnRun);

// Wide text as UTF-8. A control character (below 32, 127, 128 to 159) is written \xNN with its
// code, an unpaired surrogate \uNNNN; a tab too, so that columns stay aligned. With nMax, text
// beyond its first nMax characters is left out and "..." says how many.
std::string Shown(const unsigned short* p, std::size_t nLength,
                  std::size_t nMax = std::string_view::npos);
std::string Shown(const CString& s, std::size_t nMax = std::string_view::npos);
// 8-bit text in the default code page, as the library converts it, shown as above.
std::string ShownAnsi(std::string_view str, std::size_t nMax = std::string_view::npos);
// A line of the log (8-bit text) shown as above, but with its tabs kept: they are the log's own
// separator and indentation.
std::string ShownLogLine(std::string_view str);
// A name from the command line or the host (UTF-8, or else taken as 8-bit text), shown as above.
std::string ShownName(const std::string& str);
// How many characters a terminal gives UTF-8 text (its code points).
std::size_t Width(std::string_view strUtf8);

// UTF-8 (as a command line gives names) as wide text; false when it is not UTF-8.
bool FromUtf8(const std::string& str, CString& s);
} // namespace nmsTools
