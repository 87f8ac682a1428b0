#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nmsWide::EUnpaired;

namespace
{
std::string Hex(const std::string& str)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string strHex;
    for (unsigned char c : str)
        strHex += std::string(" ") + kDigits[c >> 4] + kDigits[c & 0xF];
    return strHex;
}
} // namespace

TEST(Utf8Test, UnitsBecomeTheShortestFormAndComeBackUnchanged)
{
    const struct
    {
        const char* szWhat;
        std::u16string strUnits;
        std::string strUtf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"a/b.txt", "a/b.txt"},
        {"a zero unit", std::u16string(1, u'\0'), std::string(1, '\0')},
        {"last of one byte", u"\u007F", "\x7F"},
        {"first of two bytes", u"\u0080", "\xC2\x80"},
        {"last of two bytes", u"\u07FF", "\xDF\xBF"},
        {"first of three bytes", u"\u0800", "\xE0\xA0\x80"},
        {"just below the surrogates", u"\uD7FF", "\xED\x9F\xBF"},
        {"just above the surrogates", u"\uE000", "\xEE\x80\x80"},
        {"last unit", u"\uFFFF", "\xEF\xBF\xBF"},
        {"first pair", u"\U00010000", "\xF0\x90\x80\x80"},
        {"a pair", u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
        {"last pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"two pairs in a row", u"\U0001F600\U0001F601", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        const std::vector<unsigned short> vUnits(c.strUnits.begin(), c.strUnits.end());
        std::string strUtf8 = "old";
        for (EUnpaired eUnpaired : {EUnpaired::Fail, EUnpaired::Replace})
        {
            ASSERT_TRUE(nmsWide::ToUtf8(vUnits.data(), vUnits.size(), strUtf8, eUnpaired));
            EXPECT_EQ(Hex(c.strUtf8), Hex(strUtf8));
        }
        std::vector<unsigned short> vBack{1, 2, 3};
        ASSERT_TRUE(nmsWide::FromUtf8(c.strUtf8, vBack));
        EXPECT_EQ(vUnits, vBack);
    }
}

TEST(Utf8Test, UnpairedSurrogatesFailOrBecomeTheReplacementCharacter)
{
    const struct
    {
        const char* szWhat;
        std::vector<unsigned short> vUnits;
        std::string strReplaced;
    } cases[] = {
        {"a high one at the end", {'a', 0xD800}, "a\xEF\xBF\xBD"},
        {"a low one alone",
         {0xDC00, 'b'},
         "\xEF\xBF\xBD"
         "b"},
        {"a high one before a letter",
         {0xDBFF, 'c'},
         "\xEF\xBF\xBD"
         "c"},
        {"a pair the wrong way round", {0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two high ones, then a low one", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        std::string str;
        EXPECT_FALSE(nmsWide::ToUtf8(c.vUnits.data(), c.vUnits.size(), str, EUnpaired::Fail));
        ASSERT_TRUE(nmsWide::ToUtf8(c.vUnits.data(), c.vUnits.size(), str, EUnpaired::Replace));
        EXPECT_EQ(Hex(c.strReplaced), Hex(str));
    }
}

TEST(Utf8Test, BytesThatAreNotUtf8AreRefused)
{
    const struct
    {
        const char* szWhat;
        std::string strBytes;
    } cases[] = {
        {"a continuation byte alone", "a\x80"},
        {"a cut two-byte form", "\xC3"},
        {"a cut four-byte form", "\xF0\x9F\x98"},
        {"a letter inside a form", "\xE2\x28\xA1"},
        {"an overlong two-byte zero", "\xC0\x80"},
        {"an overlong three-byte form", "\xE0\x80\xAF"},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF"},
        {"an encoded high surrogate", "\xED\xA0\x80"},
        {"an encoded low surrogate", "\xED\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"the byte FF", "\xFF"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        std::vector<unsigned short> vUnits;
        EXPECT_FALSE(nmsWide::FromUtf8(c.strBytes, vUnits));
    }
}
