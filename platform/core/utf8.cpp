/*
 * Converts text between 16-bit units and UTF-8, one code point per turn of a loop. Both directions
 * share the surrogate tests and keep no state between calls. Each clears its target first and
 * appends as it reads, so a call that returns false leaves there whatever was converted before the
 * bad input.
 */
#include "utf8.h"

namespace
{
constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLow(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

void AppendUtf8(std::string& str, char32_t u)
{
    if (u < 0x80)
        str += static_cast<char>(u);
    else if (u < 0x800)
    {
        str += static_cast<char>(0xC0 | (u >> 6));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
    else if (u < 0x10000)
    {
        str += static_cast<char>(0xE0 | (u >> 12));
        str += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
    else
    {
        str += static_cast<char>(0xF0 | (u >> 18));
        str += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
}
} // namespace

bool nmsWide::ToUtf8(const unsigned short* pText, std::size_t nLength, std::string& strOut,
                     EUnpaired eUnpaired)
{
    strOut.clear();
    for (std::size_t i = 0; i < nLength; ++i)
    {
        char32_t u = pText[i];
        if (IsHigh(u) && i + 1 < nLength && IsLow(pText[i + 1]))
        {
            // Each half carries ten bits above the 0x10000 base: 0xD83D 0xDE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. The low half is then skipped.
            u = 0x10000 + ((u - 0xD800) << 10) + (pText[i + 1] - 0xDC00u);
            ++i;
        }
        else if (IsHigh(u) || IsLow(u))
        {
            if (eUnpaired == EUnpaired::Fail)
                return false;
            u = kReplacement;
        }
        AppendUtf8(strOut, u);
    }
    return true;
}

bool nmsWide::FromUtf8(std::string_view str, std::vector<unsigned short>& vOut)
{
    vOut.clear();
    std::size_t i = 0;
    while (i < str.size())
    {
        unsigned char c = static_cast<unsigned char>(str[i]);
        int nMore = 0;
        char32_t u = 0;
        char32_t uMin = 0;
        if (c < 0x80)
            u = c;
        else if ((c & 0xE0) == 0xC0)
            nMore = 1, u = c & 0x1F, uMin = 0x80;
        else if ((c & 0xF0) == 0xE0)
            nMore = 2, u = c & 0x0F, uMin = 0x800;
        else if ((c & 0xF8) == 0xF0)
            nMore = 3, u = c & 0x07, uMin = 0x10000;
        else
            return false;
        // Tested before the loop below reads ahead, so its index stays inside the text: E2 82 at
        // the very end needs two more bytes, and 0 + 2 >= 2 fails.
        if (i + static_cast<std::size_t>(nMore) >= str.size() && nMore > 0)
            return false;
        for (int n = 1; n <= nMore; ++n)
        {
            unsigned char cNext = static_cast<unsigned char>(str[i + static_cast<std::size_t>(n)]);
            if ((cNext & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (cNext & 0x3F);
        }
        // The lead byte's uMin refuses longer forms than needed: C0 80 decodes to 0, below 0x80.
        // F4 90 80 80 decodes to 0x110000, past the last code point.
        if (u < uMin || u > 0x10FFFF || IsHigh(u) || IsLow(u))
            return false;
        i += static_cast<std::size_t>(nMore) + 1;
        if (u >= 0x10000)
        {
            vOut.push_back(static_cast<unsigned short>(0xD800 + ((u - 0x10000) >> 10)));
            vOut.push_back(static_cast<unsigned short>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        }
        else
            vOut.push_back(static_cast<unsigned short>(u));
    }
    return true;
}
