#pragma once

// What both tools share: text shown so that no byte of a file can steer the terminal or the
// reader of their output, and host file names as the platform takes them.

#include "fwstring.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace nmsTools
{
// Wide text as UTF-8. A control character (below 32, 127, 128 to 159) is written \xNN with its
// code, an unpaired surrogate \uNNNN; a tab too, so that columns stay aligned. With nMax, text
// beyond its first nMax characters is left out and "..." says how many.
std::string Shown(const unsigned short* p, std::size_t nLength,
                  std::size_t nMax = std::string_view::npos);
std::string Shown(const CString& s, std::size_t nMax = std::string_view::npos);
// 8-bit text in the default code page, as the library converts it, shown as above.
std::string ShownAnsi(std::string_view str, std::size_t nMax = std::string_view::npos);
// A name from the command line or the host (UTF-8, or else taken as 8-bit text), shown as above.
std::string ShownName(const std::string& str);
// How many characters a terminal gives UTF-8 text (its code points).
std::size_t Width(std::string_view strUtf8);

// UTF-8 (as a command line gives names) as wide text; false when it is not UTF-8.
bool FromUtf8(const std::string& str, CString& s);
} // namespace nmsTools
