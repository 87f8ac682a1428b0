#include "coresys.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
int Sign(int n)
{
    return (n > 0) - (n < 0);
}
} // namespace

TEST(CodePageTest, EveryByteRoundTrips)
{
    char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<char>(i);
    unsigned short wide[256] = {};
    ASSERT_EQ(256, MultiByteToWideChar(CP_ACP, 0, bytes, 256, wide, 256));
    char back[256] = {};
    BOOL bUsedDefault = TRUE;
    ASSERT_EQ(256, WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, &bUsedDefault));
    EXPECT_FALSE(bUsedDefault);
    for (int i = 0; i < 256; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytes[i], back[i]);
    }
}

TEST(CodePageTest, BytesMapByTheWindows1252Table)
{
    const struct
    {
        unsigned char ch;
        unsigned short u;
    } cases[] = {{0x41, 0x0041}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
                 {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F},
                 {0x90, 0x0090}, {0x92, 0x2019}, {0x99, 0x2122}, {0x9D, 0x009D},
                 {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xC9, 0x00C9}, {0xFF, 0x00FF}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ch);
        const char ch = static_cast<char>(c.ch);
        unsigned short u = 0;
        EXPECT_EQ(1, MultiByteToWideChar(CP_ACP, 0, &ch, 1, &u, 1));
        EXPECT_EQ(c.u, u);
    }
}

TEST(CodePageTest, UnitsTheCodePageLacksBecomeTheDefaultCharacter)
{
    const struct
    {
        unsigned short u;
        const char* szDefault;
        char chExpected;
    } cases[] = {{0x0080, nullptr, '?'}, {0x0100, nullptr, '?'},    {0x4E2D, nullptr, '?'},
                 {0xD83D, nullptr, '?'}, {0x20AC, nullptr, '\x80'}, {0x4E2D, "*", '*'},
                 {0x00E9, "*", '\xE9'}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.u);
        const unsigned short source[] = {'a', c.u, 'b', 0};
        char target[4] = {1, 1, 1, 1};
        BOOL bUsedDefault = 7;
        EXPECT_EQ(
            4, WideCharToMultiByte(CP_ACP, 0, source, -1, target, 4, c.szDefault, &bUsedDefault));
        EXPECT_EQ((std::string{'a', c.chExpected, 'b', '\0'}), std::string(target, 4));
        EXPECT_EQ(c.chExpected == '?' || c.chExpected == '*', bUsedDefault != FALSE);
    }
}

TEST(CodePageTest, AUnitAnywhereInALongTextIsConvertedByItself)
{
    // Runs of plain units before and after the one that changes or is lacking.
    for (int nAt : {0, 7, 8, 15, 16, 38})
        for (unsigned short u : {0x20AC, 0x4E2D, 0x00E9})
        {
            SCOPED_TRACE(::testing::Message() << nAt << " " << u);
            std::vector<unsigned short> vSource(39);
            std::string strExpected(39, ' ');
            for (int i = 0; i < 39; ++i)
            {
                vSource[static_cast<std::size_t>(i)] = static_cast<unsigned short>('a' + i % 26);
                strExpected[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
            }
            vSource[static_cast<std::size_t>(nAt)] = u;
            strExpected[static_cast<std::size_t>(nAt)] = u == 0x20AC   ? '\x80'
                                                         : u == 0x00E9 ? '\xE9'
                                                                       : '?';
            std::string strTarget(39, '\1');
            BOOL bUsedDefault = 7;
            EXPECT_EQ(39, WideCharToMultiByte(CP_ACP, 0, vSource.data(), 39, strTarget.data(), 39,
                                              nullptr, &bUsedDefault));
            EXPECT_EQ(strExpected, strTarget);
            EXPECT_EQ(u == 0x4E2D, bUsedDefault != FALSE);
        }
}

TEST(CodePageTest, AByteAnywhereInATextOfAnyLengthIsWidenedByItself)
{
    // Every length that ends a group of bytes early or late, with one byte anywhere that changes,
    // lies next to those that do or lies above 0x7F, or none; nothing is written past the text.
    const struct
    {
        unsigned char ch;
        unsigned short u;
    } bytes[] = {{0x80, 0x20AC}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0x7F, 0x007F}, {0xE9, 0x00E9}};
    for (int nCount = 1; nCount <= 40; ++nCount)
        for (int nAt = -1; nAt < nCount; ++nAt)
            for (const auto& b : bytes)
            {
                SCOPED_TRACE(::testing::Message() << nCount << " " << nAt << " " << int(b.ch));
                std::string strSource;
                std::vector<unsigned short> vExpected;
                for (int i = 0; i < nCount; ++i)
                {
                    const bool bHere = i == nAt;
                    strSource += bHere ? static_cast<char>(b.ch) : static_cast<char>('a' + i % 26);
                    vExpected.push_back(bHere ? b.u : static_cast<unsigned short>('a' + i % 26));
                }
                std::vector<unsigned short> vTarget(static_cast<std::size_t>(nCount) + 8, 0xBEEF);
                ASSERT_EQ(nCount, MultiByteToWideChar(CP_ACP, 0, strSource.data(), nCount,
                                                      vTarget.data(), nCount));
                vExpected.resize(vTarget.size(), 0xBEEF);
                ASSERT_EQ(vExpected, vTarget);
            }
}

TEST(CodePageTest, CountsFollowTheSourceAndTargetSizes)
{
    const char* szSource = "caf\xE9";
    const std::vector<unsigned short> vWide = Wz(u"café");
    unsigned short wide[8];
    char narrow[8];
    // With the zero when the source is told by -1; the count needed for a target size of 0.
    EXPECT_EQ(5, MultiByteToWideChar(CP_ACP, 0, szSource, -1, nullptr, 0));
    EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, szSource, 4, nullptr, 0));
    EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, vWide.data(), -1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(5, MultiByteToWideChar(CP_ACP, 0, szSource, -1, wide, 8));
    EXPECT_EQ(vWide, std::vector<unsigned short>(wide, wide + 5));
    EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, vWide.data(), -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ(szSource, narrow);

    // A target too small gets nothing.
    unsigned short wideSmall[4] = {9, 9, 9, 9};
    char narrowSmall[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, szSource, -1, wideSmall, 4));
    EXPECT_EQ(0,
              WideCharToMultiByte(CP_ACP, 0, vWide.data(), -1, narrowSmall, 4, nullptr, nullptr));
    EXPECT_EQ(9, wideSmall[0]);
    EXPECT_EQ(9, narrowSmall[0]);

    // Bad arguments.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 8));
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, szSource, 0, wide, 8));
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, szSource, -2, wide, 8));
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, szSource, 4, nullptr, 8));
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, szSource, 4, wide, -1));
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, szSource, 4, wide, 8));
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, nullptr, -1, narrow, 8, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, vWide.data(), 4, nullptr, 8, nullptr, nullptr));
}

TEST(CompareTest, IgnoresLetterCaseByTheFixedTable)
{
    const struct
    {
        const char16_t* sz1;
        const char16_t* sz2;
        int nSign;
    } cases[] = {
        {u"Orlix", u"oRLIX", 0}, {u"É", u"é", 0},  {u"ÀÖØÞ", u"àöøþ", 0},   {u"Š", u"š", 0},
        {u"Œ", u"œ", 0},         {u"Ž", u"ž", 0},  {u"Ÿ", u"ÿ", 0},         {u"Ā", u"ā", 0},
        {u"Ł", u"ł", 0},         {u"", u"", 0},    {u"×", u"÷", -1},        {u"ß", u"SS", 1},
        {u"µ", u"Μ", -1},        {u"a", u"B", -1}, {u"B", u"a", 1},         {u"abc", u"ABCD", -1},
        {u"abcd", u"ABC", 1},    {u"_", u"A", -1}, {u"Ñandú", u"ñANDÚ", 0}, {u"e", u"é", -1},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned short> v1 = Wz(c.sz1);
        const std::vector<unsigned short> v2 = Wz(c.sz2);
        SCOPED_TRACE(Utf8(v1.data()) + " vs " + Utf8(v2.data()));
        EXPECT_EQ(c.nSign, Sign(_wcsicmp(v1.data(), v2.data())));
        EXPECT_EQ(-c.nSign, Sign(_wcsicmp(v2.data(), v1.data())));
    }
}

TEST(CompareTest, NullTextIsNeverEqual)
{
    EXPECT_NE(0, _wcsicmp(nullptr, u""_w));
    EXPECT_NE(0, _wcsicmp(u""_w, nullptr));
    EXPECT_NE(0, _wcsicmp(nullptr, nullptr));
}

TEST(DecimalTest, ReadsTheLeadingDecimalNumber)
{
    const struct
    {
        const char16_t* sz;
        int nExpected;
    } cases[] = {
        {u"12abc", 12},
        {u"0x10", 0},
        {u"010", 10},
        {u"-7", -7},
        {u"", 0},
        {u"  +5", 5},
        {u"\t\r\n 42", 42},
        {u"+", 0},
        {u"-", 0},
        {u"+-3", 0},
        {u"- 3", 0},
        {u"abc", 0},
        {u"2147483647", INT_MAX},
        {u"2147483648", INT_MAX},
        {u"99999999999999999999", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"-2147483649", INT_MIN},
        {u"-99999999999999999999", INT_MIN},
        {u"00000000000000000012", 12},
        {u"１２", 0},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned short> v = Wz(c.sz);
        SCOPED_TRACE('"' + Utf8(v.data()) + '"');
        EXPECT_EQ(c.nExpected, _wtoi(v.data()));
    }
    EXPECT_EQ(0, _wtoi(nullptr));
}
