#pragma once

// 16-bit text and UTF-8, the form in which the host names files and reads reports. A surrogate
// pair is one code point of four bytes; UTF-8 is taken only in its shortest form, without encoded
// surrogates and up to U+10FFFF.

#include "platformapi.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nmsWide
{
// What an unpaired surrogate does to ToUtf8: fail the call, or become U+FFFD.
enum class EUnpaired
{
    Fail,
    Replace,
};

// nLength units of pText as UTF-8 in strOut (its old text replaced); a zero unit is a character
// like any other. False for an unpaired surrogate under EUnpaired::Fail.
ORLIX_PLATFORM_API bool ToUtf8(const unsigned short* pText, std::size_t nLength,
                               std::string& strOut, EUnpaired eUnpaired = EUnpaired::Fail);
// UTF-8 as 16-bit units in vOut (its old units replaced); false for bytes that are not UTF-8.
ORLIX_PLATFORM_API bool FromUtf8(std::string_view str, std::vector<unsigned short>& vOut);
} // namespace nmsWide
