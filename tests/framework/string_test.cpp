/*
 * Pins down the string class through its visible results and through the address of its text,
 * which shows whether two strings share a block. Copies share until one is changed, empty strings
 * share a common block, and strings made by a store must outlive it. The threaded tests copy and
 * release shared blocks at the same time and check the outcome after joining. The rest covers
 * conversion to and from 8-bit text, formatting, searching, cutting, direct buffer access,
 * appending and comparing, mostly as tables of cases with limits such as INT_MAX among them.
 */
#include "fwstring.h"
#include "nmssystest.h"
#include "services.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Accepts the format as a char16_t literal and passes the arguments on with their types intact,
// since Format picks the output by argument type.
template <class... TArgs> CString Formatted(const char16_t* szFormat, const TArgs&... args)
{
    CString s;
    s.Format(W(szFormat).GetString(), args...);
    return s;
}

// Units as they stand, zeros included, for messages and comparisons.
std::u16string Units(const CString& s)
{
    std::u16string str;
    for (int i = 0; i < s.GetLength(); ++i)
        str += static_cast<char16_t>(s[i]);
    return str;
}
} // namespace

TEST(StringTest, CopySharesTheTextUntilOneSideChangesAndTheOtherNeverSeesIt)
{
    // Each entry changes a string that shares its block with another, so the change must first
    // move to a block of its own. Some entries read from the very text they replace, such as
    // assigning the string's own tail: offset 4 of "abcdef" gives "ef".
    const struct
    {
        const char* szName;
        std::function<void(CString&)> fnChange;
        const char16_t* szChanged;
    } cases[] = {
        {"SetAt", [](CString& s) { s.SetAt(0, 'X'); }, u"Xbcdef"},
        {"append string", [](CString& s) { s += W(u"!"); }, u"abcdef!"},
        {"append pointer", [](CString& s) { s += u"!"_w; }, u"abcdef!"},
        {"append unit", [](CString& s) { s += static_cast<unsigned short>('!'); }, u"abcdef!"},
        {"append itself", [](CString& s) { s += s; }, u"abcdefabcdef"},
        {"assign pointer", [](CString& s) { s = u"new"_w; }, u"new"},
        {"assign own tail", [](CString& s) { s = s.GetString() + 4; }, u"ef"},
        {"assign 8-bit", [](CString& s) { s = "8bit"; }, u"8bit"},
        {"Format", [](CString& s) { s.Format(u"<%s>"_w, s); }, u"<abcdef>"},
        {"GetBuffer",
         [](CString& s) {
             // Asking for 2 units does not cut the text: all of "abcdef" is still there, and
             // ReleaseBuffer finds the end at its closing zero.
             s.GetBuffer(2)[0] = 'X';
             s.ReleaseBuffer();
         },
         u"Xbcdef"},
        {"ReleaseBuffer alone", [](CString& s) { s.ReleaseBuffer(2); }, u"ab"},
        {"Empty", [](CString& s) { s.Empty(); }, u""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CString sOriginal = W(u"abcdef");
        // The address is kept as the mark of the original block; equal addresses later mean shared
        // or unchanged storage.
        const unsigned short* pOriginal = sOriginal.GetString();
        CString sCopy = sOriginal;
        EXPECT_EQ(pOriginal, sCopy.GetString());

        c.fnChange(sCopy);
        EXPECT_EQ(W(c.szChanged), sCopy);
        EXPECT_EQ(pOriginal, sOriginal.GetString());
        EXPECT_EQ(W(u"abcdef"), sOriginal);
        // the original now holds its block alone and changes it in place
        sOriginal.SetAt(1, 'B');
        EXPECT_EQ(pOriginal, sOriginal.GetString());
        EXPECT_EQ(W(c.szChanged), sCopy);
    }
}

TEST(StringTest, EmptyStringsShareOneBlockThatNoChangeWrites)
{
    // Its address stands for the common empty block in the comparisons below. Null pointers, zero
    // or negative counts and empty parts must all end up there instead of allocating.
    const CString sEmpty;
    EXPECT_EQ(sEmpty.GetString(), CString(static_cast<const unsigned short*>(nullptr)).GetString());
    EXPECT_EQ(sEmpty.GetString(), CString(u"abc"_w, 0).GetString());
    EXPECT_EQ(sEmpty.GetString(), CString(u"abc"_w, -1).GetString());
    EXPECT_EQ(sEmpty.GetString(), CString(nullptr, 5).GetString());
    EXPECT_EQ(sEmpty.GetString(), CString("").GetString());
    EXPECT_EQ(sEmpty.GetString(), CString(static_cast<const char*>(nullptr)).GetString());
    EXPECT_EQ(sEmpty.GetString(), W(u"abc").Mid(1, 0).GetString());

    CString s;
    // The caller may write through this pointer, so it must not lead to the common empty block, or
    // the other empty strings would change too.
    unsigned short* p = s.GetBuffer(3);
    EXPECT_NE(sEmpty.GetString(), p);
    p[0] = 'x';
    p[1] = 0;
    s.ReleaseBuffer();
    s.SetAt(0, 'y');
    EXPECT_EQ(W(u"y"), s);
    EXPECT_EQ(0, sEmpty.GetLength());
    EXPECT_EQ(0, sEmpty.GetString()[0]);

    CString sMoved = W(u"abc");
    CString sTarget = std::move(sMoved);
    EXPECT_EQ(W(u"abc"), sTarget);
    // Moving leaves the source on the common empty block, so it stays a valid string that can be
    // appended to.
    EXPECT_EQ(sEmpty.GetString(), sMoved.GetString()); // NOLINT(bugprone-use-after-move)
    sMoved += u"reused"_w;
    EXPECT_EQ(W(u"reused"), sMoved);
}

TEST(StringTest, ThreadsCopyAndDestroyOneStringAtOnce)
{
    CString sShared = W(u"shared between threads");
    const unsigned short* pShared = sShared.GetString();
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    // One slot per thread, so no two threads write the same counter. The slots are read only after
    // the joins.
    std::vector<int> vMismatches(kThreads, 0);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t)
        vThreads.emplace_back([&, t] {
            std::vector<CString> vKept;
            for (int i = 0; i < kRounds; ++i)
            {
                // Copying, assigning and moving all work on the block of sShared, whose count the
                // threads raise and lower together.
                CString sCopy = sShared;
                CString sAssigned;
                sAssigned = sCopy;
                vKept.push_back(std::move(sAssigned));
                vMismatches[t] += vKept.back().GetString() != pShared;
                // In these rounds the change must detach sCopy, because sShared still uses the
                // block. Clearing then gives back up to 64 references at once; those kept after
                // the last such round go when the thread's vector is destroyed.
                if (i % 64 == 0)
                {
                    // a change of one copy stays in that copy
                    sCopy.SetAt(0, 'S');
                    vMismatches[t] += sCopy.GetString() == pShared || sCopy[0] != 'S';
                    vKept.clear();
                }
            }
        });
    for (auto& thread : vThreads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, vMismatches[t]) << "thread " << t;
    EXPECT_EQ(W(u"shared between threads"), sShared);
    // every copy has given its count back: the string holds its block alone again
    sShared.SetAt(0, 'S');
    // An unchanged address proves the count is back to one. A lost decrement would make SetAt copy
    // the text to a new block.
    EXPECT_EQ(pShared, sShared.GetString());
}

TEST(StringTest, EightBitTextConvertsByTheDefaultCodePage)
{
    // Bytes such as 0x80 map to another unit, here 0x20AC, while those without a character in the
    // code page, such as 0x81, keep their own value so that they survive the way back.
    const struct
    {
        unsigned char byte;
        unsigned short unit;
    } cases[] = {{0x41, 'A'},    {0x7F, 0x7F},   {0x80, 0x20AC}, {0x81, 0x81}, {0x82, 0x201A},
                 {0x8A, 0x0160}, {0x8D, 0x8D},   {0x8F, 0x8F},   {0x90, 0x90}, {0x99, 0x2122},
                 {0x9D, 0x9D},   {0x9F, 0x0178}, {0xA0, 0xA0},   {0xE9, 0xE9}, {0xFF, 0xFF}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        const char szText[] = {'<', static_cast<char>(c.byte), '>', 0};
        CString sAssigned = W(u"longer text that is replaced in place");
        sAssigned = szText;
        // Assignment, construction and FromAnsi must agree, so all three results go through the
        // same checks, ending with the conversion back to the original bytes.
        for (const CString& s : {sAssigned, CString(szText), CString::FromAnsi(szText)})
        {
            ASSERT_EQ(3, s.GetLength());
            EXPECT_EQ(c.unit, s[1]);
            EXPECT_EQ('>', s[2]);
            // The assigned string held a longer text before, so this also shows that the shorter
            // one got its own closing zero.
            EXPECT_EQ(0, s.GetString()[3]);
            EXPECT_EQ(std::string(szText), s.ToAnsi());
        }
    }
}

TEST(StringTest, ToAnsiGivesOneBytePerUnitAndAQuestionMarkForWhatTheCodePageLacks)
{
    // 0x0100, 0x4E2D and 0xFFFF have no byte in the code page and become question marks, while
    // 0x81 passes through as the same byte. Seven units therefore give seven bytes.
    const unsigned short aUnits[] = {'a', 0x20AC, 0x0100, 0x81, 0x4E2D, 0xFFFF, 'z'};
    EXPECT_EQ("a\x80?\x81??z", CString(aUnits, 7).ToAnsi());
    EXPECT_EQ("", CString().ToAnsi());
}

TEST(StringTest, FromAnsiTakesTheGivenCountOfBytes)
{
    EXPECT_EQ(W(u"ab"), CString::FromAnsi("abc", 2));
    EXPECT_EQ(W(u"abc"), CString::FromAnsi("abc"));
    // With an explicit count a zero is ordinary text. The expected string needs its count of 3 as
    // well, or it would stop after "a".
    EXPECT_EQ(std::u16string(u"a\0b", 3), Units(CString::FromAnsi("a\0b", 3)));
    EXPECT_TRUE(CString::FromAnsi("abc", 0).IsEmpty());
    EXPECT_TRUE(CString::FromAnsi("abc", -5).IsEmpty());
    EXPECT_TRUE(CString::FromAnsi(nullptr, 3).IsEmpty());
}

TEST(StringTest, StoreStringsReadAndChangeAsOthersAndOutliveTheirStore)
{
    // Lengths around a block's alignment, enough strings for several chunks, texts too long to be
    // carved, and the counts FromAnsi takes (-1 up to the first zero, other negatives none).
    std::vector<std::pair<std::string, int>> vCases = {
        {"abc", 2}, {"abc", -1}, {std::string("a\0b", 3), 3},
        {"abc", 0}, {"abc", -5}, {"\x80\xE9", 2}};
    // The lengths run from 0 to 12 over and over, so empty strings are mixed in with the short
    // ones.
    for (int i = 0; i < 3000; ++i)
        vCases.emplace_back(std::string(static_cast<std::size_t>(i % 13), 'a' + i % 26), -1);
    // Enough text for the chunks of a large owner too.
    for (int i = 0; i < 4000; ++i)
        vCases.emplace_back(std::string(900, 'A' + i % 26), -1);
    for (std::size_t n : {1000, 4000, 70000})
        vCases.emplace_back(std::string(n, 'L'), static_cast<int>(n));
    std::vector<CString> vKept;
    {
        // vMade is declared after the store and so is destroyed before it, while vKept, declared
        // outside, outlives both.
        CStringStore store;
        std::vector<CString> vMade;
        for (const auto& c : vCases)
        {
            vMade.push_back(store.FromAnsi(c.first.c_str(), c.second));
            // The plain FromAnsi serves as the reference: the store may differ in where the text
            // lies, not in what it says.
            ASSERT_EQ(Units(CString::FromAnsi(c.first.c_str(), c.second)), Units(vMade.back()));
        }
        EXPECT_TRUE(store.FromAnsi(nullptr, 3).IsEmpty());
        EXPECT_EQ(CString().GetString(), store.FromAnsi("", -1).GetString());
        // Copies share the text until one side changes; a string alone changes in place.
        for (std::size_t i = 0; i < vMade.size(); i += 2)
        {
            vKept.push_back(vMade[i]);
            EXPECT_EQ(vMade[i].GetString(), vKept.back().GetString());
        }
        // Place 1 was not copied, so the store's string is the sole user of its text and must
        // change without moving.
        CString& sAlone = vMade[1];
        const unsigned short* pAlone = sAlone.GetString();
        sAlone.SetAt(0, 'X');
        EXPECT_EQ(pAlone, sAlone.GetString());
        EXPECT_EQ(W(u"Xbc"), sAlone);
        // This is the one kept copy that no longer matches its case, which is why the last loop
        // starts at 1.
        vKept[0] += u"d"_w;
        EXPECT_EQ(W(u"abd"), vKept[0]);
        EXPECT_EQ(W(u"ab"), vMade[0]);
        std::reverse(vMade.begin(), vMade.end()); // freed in another order than made
    }
    // The store and its own strings are gone; the copies read as they were made.
    for (std::size_t i = 1; i < vKept.size(); ++i)
        ASSERT_EQ(Units(CString::FromAnsi(vCases[2 * i].first.c_str(), vCases[2 * i].second)),
                  Units(vKept[i]));
}

TEST(StringTest, AStoreWithoutMemoryForAChunkThrowsAndGoesOnOnceThereIsSome)
{
    // A store takes its chunks from AfxAlloc (after any kept ones); from the tenth on there is
    // none, and the strings made from the others stay whole.
    CStringStore store;
    const std::string str(400, 'x');
    std::vector<CString> vMade;
    // Room for the 8000 strings of the loop and the one added afterwards. The vector then never
    // grows, so a bad_alloc in the loop comes from making a string.
    vMade.reserve(8001);
    bool bThrown = false;
    {
        nmsSysTest::CAllocationFault noMemory(10, true);
        try
        {
            // The limit ends the loop if nothing is thrown; bThrown then stays false and the test
            // fails instead of running on.
            while (vMade.size() < 8000)
                vMade.push_back(store.FromAnsi(str.c_str()));
        }
        catch (const std::bad_alloc&)
        {
            bThrown = true;
        }
    }
    ASSERT_TRUE(bThrown);
    // Shows that the failure came only after many strings had been made, so there is something to
    // check for damage below.
    EXPECT_GT(vMade.size(), 100u);
    // The fault ended with its scope, so the same store must be able to go on after having thrown.
    vMade.push_back(store.FromAnsi(str.c_str()));
    for (const CString& s : vMade)
        ASSERT_EQ(str, s.ToAnsi());
}

TEST(StringTest, ThreadsCopyAndFreeStoreStringsAfterTheStoreIsGone)
{
    constexpr int kThreads = 4;
    constexpr int kStrings = 5000;
    std::vector<std::vector<CString>> vvHanded(kThreads);
    {
        CStringStore store;
        for (int i = 0; i < kStrings; ++i)
        {
            // long enough for the chunks of a large owner too
            const std::string str = "value " + std::to_string(i) + std::string(500, '.');
            const CString s = store.FromAnsi(str.c_str());
            // String i goes to thread i % 4 and to its neighbour: number 5 goes to threads 1 and
            // 2. Each text thus has two owners on different threads, and either may be the one to
            // free it.
            vvHanded[static_cast<std::size_t>(i % kThreads)].push_back(s);
            vvHanded[static_cast<std::size_t>((i + 1) % kThreads)].push_back(s);
        }
    }
    std::vector<int> vMismatches(kThreads, 0);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t)
        vThreads.emplace_back([&, t] {
            std::vector<CString>& vStrings = vvHanded[static_cast<std::size_t>(t)];
            for (CString& s : vStrings)
            {
                CString sCopy = s;
                // rfind with position 0 can match only at the start, so this tests the prefix
                // without searching the rest.
                vMismatches[static_cast<std::size_t>(t)] += sCopy.ToAnsi().rfind("value ", 0) != 0;
            }
            // The strings are released inside the thread, so the last references to texts of the
            // vanished store are dropped on several threads at once.
            vStrings.clear();
        });
    for (auto& thread : vThreads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, vMismatches[static_cast<std::size_t>(t)]) << "thread " << t;
}

TEST(StringTest, FormatWritesTheLibrarysLines)
{
    const CString sTitle = W(u"Parse");
    // A precision of 2 pads with a zero, as in 01 and 07, but does not shorten 23. A plain %d
    // prints LLONG_MIN in full, so the size comes from the argument and not from the specifier.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%u.%.2u.%u %u:%.2u:%.2u", 1, 1, 2005, 0, 0, 0), u"1.01.2005 0:00:00"},
        {Formatted(u"%u.%.2u.%u %u:%.2u:%.2u", 31, 12, 1999, 23, 59, 7), u"31.12.1999 23:59:07"},
        {Formatted(u"%s count %u, time %u %u, average %u %u, last %u %u", sTitle, 3u, 150u, 2u, 50u,
                   1u, 40u, 0u),
         u"Parse count 3, time 150 2, average 50 1, last 40 0"},
        {Formatted(u"%s : no information", sTitle), u"Parse : no information"},
        {Formatted(u"%s : no information", u"Raw"_w), u"Raw : no information"},
        {Formatted(u"%d", -1), u"-1"},
        {Formatted(u"%d", INT_MIN), u"-2147483648"},
        {Formatted(u"%d", INT_MAX), u"2147483647"},
        {Formatted(u"%d", LLONG_MIN), u"-9223372036854775808"},
        {Formatted(u"%u", ULLONG_MAX), u"18446744073709551615"},
        {Formatted(u"%i|%d", 0, 7u), u"0|7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
}

TEST(StringTest, FormatHonoursFlagsWidthsAndPrecisions)
{
    // Several rules meet here. A precision switches off zero padding, so %08.3d of 7 gives five
    // spaces and 007, and a precision of 0 prints nothing for the value 0. A star width of -4
    // means left-aligned in 4, while a star precision of -1 counts as none given. The signs asked
    // for by + or a space do not apply to %u. A null text prints as (null) and is padded like any
    // other text.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"[%5d][%-5d][%05d][%+d][% d][%+d]", 42, 42, -42, 42, 42, -42),
         u"[   42][42   ][-0042][+42][ 42][-42]"},
        {Formatted(u"[%x][%X][%#x][%#X][%#x][%08x]", 255u, 255u, 255u, 255u, 0u, 0xBEEFu),
         u"[ff][FF][0xff][0XFF][0][0000beef]"},
        {Formatted(u"[%.3d][%8.3d][%-8.3d][%08.3d][%.0d][%.0u]", 7, -7, 7, 7, 0, 0u),
         u"[007][    -007][007     ][     007][][]"},
        {Formatted(u"[%+u][% u][%.2u][%.2u]", 5u, 5u, 5u, 123u), u"[5][5][05][123]"},
        {Formatted(u"[%*d][%-*d][%*d][%.*u][%.*u]", 4, 1, 4, 2, -4, 3, 3, 9u, -1, 9u),
         u"[   1][2   ][3   ][009][9]"},
        {Formatted(u"[%5s][%-5s][%.2s][%.9s][%s]", u"ab"_w, u"ab"_w, u"abc"_w, u"abc"_w, CString()),
         u"[   ab][ab   ][ab][abc][]"},
        {Formatted(u"[%s][%8s]", nullptr, static_cast<const unsigned short*>(nullptr)),
         u"[(null)][  (null)]"},
        {Formatted(u"[%c][%3c][%-3c][%c]", static_cast<unsigned short>('A'), u'b', 'c', u'\u00e9'),
         u"[A][  b][c  ][\u00e9]"},
        {Formatted(u"[%ld][%lld][%hd][%lu][%hhu][%lx]", 1L, 2LL, short(-3), 4UL, 5u, 255UL),
         u"[1][2][-3][4][5][ff]"},
        // a negative number under %u, %x or %X: its two's complement at its size after promotion
        {Formatted(u"[%u][%x][%08X][%X][%llx]", -1, -2, static_cast<std::int32_t>(0x80004005u),
                   short(-1), -1LL),
         u"[4294967295][fffffffe][80004005][FFFFFFFF][ffffffffffffffff]"},
        {Formatted(u"100%% [%%] %d%%", 50), u"100% [%] 50%"},
        {Formatted(u"no specifiers"), u"no specifiers"},
        {Formatted(u"%u", true), u"1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
}

TEST(StringTest, FormatWritesASpecifierThatDoesNotFitItsArgumentAsItStands)
{
    // A misfit is copied out with its flags, width and precision. A star needs an argument of its
    // own: with only 3 given, %*d takes it as the width and has no number left to print. For %c,
    // 0x10000 and -1 lie outside what one unit can hold. Surplus arguments are ignored, and a
    // specifier cut off by the end of the format stays as written.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%d", u"text"_w), u"%d"},
        {Formatted(u"%-5.2d!", W(u"text")), u"%-5.2d!"},
        {Formatted(u"%s", 5), u"%s"},
        {Formatted(u"%s|%x", 5u, u"x"_w), u"%s|%x"},
        {Formatted(u"%u %u", 1u), u"1 %u"},
        {Formatted(u"%s"), u"%s"},
        {Formatted(u"%*d", 3), u"%*d"},
        {Formatted(u"%*d", u"x"_w, 3), u"%*d"},
        {Formatted(u"%c|%c", 0x10000u, -1), u"%c|%c"},
        {Formatted(u"%c", u"x"_w), u"%c"},
        // a misfit still uses up its argument, so the later ones stay in place
        {Formatted(u"%d %s", u"x"_w, u"y"_w), u"%d y"},
        {Formatted(u"%d", 1, 2, u"extra"_w), u"1"},
        {Formatted(u"[%q][%f][%5%]", 1), u"[%q][%f][%5%]"},
        {Formatted(u"end %"), u"end %"},
        {Formatted(u"end %-0"), u"end %-0"},
        {Formatted(u"end %l"), u"end %l"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
}

TEST(StringTest, FormatReplacesTheTextAndTakesLongResults)
{
    CString s = W(u"old");
    // Both arguments are the string being written, so the result has to be complete before the old
    // text is let go.
    s.Format(u"%s|%s"_w, s, s);
    EXPECT_EQ(W(u"old|old"), s);
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());

    const std::u16string strLong(700, u'x');
    // 700 units, the dash and a field of 600 make 1301; the field is 599 spaces and the digit.
    s.Format(u"%s-%600d"_w, W(strLong.c_str()), 1);
    ASSERT_EQ(1301, s.GetLength());
    EXPECT_EQ(std::u16string(strLong) + u"-" + std::u16string(599, u' ') + u"1", Units(s));
}

TEST(StringTest, HugeSizesThrowBadAllocAndLeaveTheStringAsItWas)
{
    CString s = W(u"kept");
    // The sizes arrive by different routes: a width of INT_MAX, one too large for 32 bits, a
    // precision from an argument and an unsigned width above INT_MAX. Each must be refused before
    // it wraps to a small or negative number.
    EXPECT_THROW(s.Format(u"%2147483647d"_w, 1), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%99999999999u"_w, 1u), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%.*d"_w, INT_MAX, 1), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%*s"_w, UINT_MAX, u"x"_w), std::bad_alloc);
    EXPECT_THROW(s.GetBuffer(INT_MAX), std::bad_alloc);
    // One check after all five failures is enough, as a change by any of them would still show
    // here.
    EXPECT_EQ(W(u"kept"), s);
}

TEST(StringTest, SearchesAndPartsStayInsideTheText)
{
    const CString s = W(u"abcabc");
    // A negative start for Find counts as 0 and one past the end finds nothing. The closing zero
    // is not part of the text, so ReverseFind(0) gives -1. Reading outside the text gives 0
    // instead of touching memory there.
    const struct
    {
        const char* szName;
        int nGot;
        int nExpected;
    } positions[] = {
        {"ReverseFind c", s.ReverseFind('c'), 5},
        {"ReverseFind a", s.ReverseFind('a'), 3},
        {"ReverseFind absent", s.ReverseFind('z'), -1},
        {"ReverseFind zero", s.ReverseFind(0), -1},
        {"ReverseFind in empty", CString().ReverseFind('a'), -1},
        {"Find", s.Find('b'), 1},
        {"Find from 2", s.Find('b', 2), 4},
        {"Find from 5", s.Find('b', 5), -1},
        {"Find from negative", s.Find('b', -5), 1},
        {"Find from past the end", s.Find('a', INT_MAX), -1},
        {"GetAt -1", s.GetAt(-1), 0},
        {"GetAt length", s.GetAt(6), 0},
        {"GetAt INT_MIN", s[INT_MIN], 0},
        {"GetAt last", s[5], 'c'},
    };
    for (const auto& c : positions)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(c.nExpected, c.nGot);
    }

    // A negative start moves to 0 while the count stays whole: Mid(-2, 3) gives "abc", not "a".
    // Start and count must not simply be added, since 2 + INT_MAX overflows; the count is cut to
    // the four units that remain.
    const struct
    {
        const char* szName;
        CString sGot;
        const char16_t* szExpected;
    } parts[] = {
        {"Left -1", s.Left(-1), u""},
        {"Left 0", s.Left(0), u""},
        {"Left 2", s.Left(2), u"ab"},
        {"Left length", s.Left(6), u"abcabc"},
        {"Left past the end", s.Left(INT_MAX), u"abcabc"},
        {"Mid INT_MIN", s.Mid(INT_MIN), u"abcabc"},
        {"Mid -3", s.Mid(-3), u"abcabc"},
        {"Mid 4", s.Mid(4), u"bc"},
        {"Mid length", s.Mid(6), u""},
        {"Mid past the end", s.Mid(INT_MAX), u""},
        {"Mid 1 0", s.Mid(1, 0), u""},
        {"Mid 1 -1", s.Mid(1, -1), u""},
        {"Mid 1 INT_MIN", s.Mid(1, INT_MIN), u""},
        {"Mid -2 3", s.Mid(-2, 3), u"abc"},
        {"Mid 2 INT_MAX", s.Mid(2, INT_MAX), u"cabc"},
        {"Mid 4 100", s.Mid(4, 100), u"bc"},
        {"Mid 7 1", s.Mid(7, 1), u""},
        {"Mid INT_MAX INT_MAX", s.Mid(INT_MAX, INT_MAX), u""},
        {"Mid INT_MIN INT_MAX", s.Mid(INT_MIN, INT_MAX), u"abcabc"},
        {"Right -1", s.Right(-1), u""},
        {"Right 2", s.Right(2), u"bc"},
        {"Right past the end", s.Right(100), u"abcabc"},
    };
    for (const auto& c : parts)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(W(c.szExpected), c.sGot);
    }

    CString sChanged = s;
    // Writes outside the text are ignored. Index 6 matters most, because the closing zero stands
    // there.
    sChanged.SetAt(-1, 'x');
    sChanged.SetAt(6, 'x');
    EXPECT_EQ(W(u"abcabc"), sChanged);
    // the whole text is shared, not copied
    EXPECT_EQ(s.GetString(), s.Mid(0).GetString());
}

TEST(StringTest, ReleaseBufferKeepsTheTextUpToTheFirstZero)
{
    CString s = W(u"abc");
    unsigned short* p = s.GetBuffer(10);
    // The larger buffer still begins with the old text, so a caller may extend it as well as
    // overwrite it.
    EXPECT_EQ(W(u"abc"), CString(p));
    // The zero after "hello" ends the text; what follows it in the buffer must not count.
    const unsigned short aWritten[] = {'h', 'e', 'l', 'l', 'o', 0, 'j', 'u', 'n', 'k', 0};
    std::copy(std::begin(aWritten), std::end(aWritten), p);
    s.ReleaseBuffer();
    EXPECT_EQ(5, s.GetLength());
    EXPECT_EQ(W(u"hello"), s);

    s.GetBuffer(0);
    // A count sets the length directly, cutting "hello" to "hel". Only -1, the default, looks for
    // the zero, so -7 below empties the string.
    s.ReleaseBuffer(3);
    EXPECT_EQ(W(u"hel"), s);
    s.GetBuffer(0);
    s.ReleaseBuffer(-7);
    EXPECT_TRUE(s.IsEmpty());

    // GetBuffer(-5) is GetBuffer(0): the text, still zero-terminated
    CString sText = W(u"xyz");
    EXPECT_EQ(W(u"xyz"), CString(sText.GetBuffer(-5)));
    sText.ReleaseBuffer();
    EXPECT_EQ(W(u"xyz"), sText);
}

TEST(StringTest, ReleaseBufferStopsAtTheEndOfTheBuffer)
{
    CString s;
    unsigned short* p = s.GetBuffer(4);
    // Five units go into a buffer of four, which leaves no zero to find. ReleaseBuffer has to stop
    // at the size asked for and put the closing zero back itself.
    for (int i = 0; i <= 4; ++i) // the zero's place too
        p[i] = 'z';
    s.ReleaseBuffer();
    EXPECT_EQ(W(u"zzzz"), s);

    CString sCounted;
    std::fill_n(sCounted.GetBuffer(4), 5, 'y');
    // A count beyond the buffer is cut to its size, here from 1000 to 4.
    sCounted.ReleaseBuffer(1000);
    EXPECT_EQ(W(u"yyyy"), sCounted);
}

TEST(StringTest, ACopyMadeWhileTheBufferIsOutKeepsItsText)
{
    CString s = W(u"before");
    unsigned short* p = s.GetBuffer(8);
    // The pointer p can still write to the block, so this copy must take its own text instead of
    // sharing. Otherwise the 'B' written next would show up in it.
    const CString sCopy = s;
    p[0] = 'B';
    s.ReleaseBuffer();
    EXPECT_EQ(W(u"before"), sCopy);
    EXPECT_EQ(W(u"Before"), s);
    // shared again once the buffer is back
    const CString sLater = s;
    EXPECT_EQ(s.GetString(), sLater.GetString());
}

TEST(StringTest, AppendingTakesTheStringsOwnText)
{
    CString s = W(u"ab");
    s += s;
    EXPECT_EQ(W(u"abab"), s);
    // The source lies inside the string's own block: from offset 1 "abab" reads "bab". If the
    // append needs a larger block, the old one must last until those units are copied.
    s += s.GetString() + 1;
    EXPECT_EQ(W(u"ababbab"), s);

    // with room to spare, so the text is appended in place
    s.GetBuffer(100);
    s.ReleaseBuffer();
    const unsigned short* p = s.GetString();
    s += s;
    // The string has 14 units by now, and offset 10 reads "bbab", giving 18. Appending in place
    // writes over the zero that ends this source, so its length has to be known before the copying
    // starts.
    s += s.GetString() + 10;
    EXPECT_EQ(p, s.GetString());
    EXPECT_EQ(W(u"ababbabababbabbbab"), s);

    CString sUnits;
    // Appending single units makes the block grow many times; the length and the last digit, 999 %
    // 10 = 9, show that nothing was lost on the way.
    for (int i = 0; i < 1000; ++i)
        sUnits += static_cast<unsigned short>('0' + i % 10);
    EXPECT_EQ(1000, sUnits.GetLength());
    EXPECT_EQ('9', sUnits[999]);
    sUnits += static_cast<const unsigned short*>(nullptr);
    EXPECT_EQ(1000, sUnits.GetLength());
}

TEST(StringTest, ConcatenationLeavesBothSidesAlone)
{
    const CString s1 = W(u"ab");
    const CString s2 = W(u"cd");
    EXPECT_EQ(W(u"abcd"), s1 + s2);
    EXPECT_EQ(W(u"abx"), s1 + u"x"_w);
    EXPECT_EQ(W(u"xcd"), u"x"_w + s2);
    EXPECT_EQ(W(u"ab!"), s1 + static_cast<unsigned short>('!'));
    EXPECT_EQ(W(u"ab"), s1 + static_cast<const unsigned short*>(nullptr));
    EXPECT_EQ(W(u"cd"), static_cast<const unsigned short*>(nullptr) + s2);
    // Adding an empty string changes nothing, so the result shares the left side's block instead
    // of copying it.
    EXPECT_EQ(s1.GetString(), (s1 + CString()).GetString());
    EXPECT_EQ(W(u"ab"), s1);
    EXPECT_EQ(W(u"cd"), s2);
}

TEST(StringTest, ComparisonsGoUnitByUnit)
{
    const CString s = W(u"abc");
    EXPECT_TRUE(s == W(u"abc"));
    EXPECT_TRUE(s == u"abc"_w);
    EXPECT_TRUE(u"abc"_w == s);
    EXPECT_TRUE(s != W(u"abd"));
    EXPECT_TRUE(s != u"ab"_w);
    EXPECT_TRUE(u"abcd"_w != s);
    // A null pointer compares like an empty text, so it equals an empty string and differs from
    // "abc".
    EXPECT_TRUE(CString() == static_cast<const unsigned short*>(nullptr));
    EXPECT_TRUE(s != static_cast<const unsigned short*>(nullptr));

    const unsigned short aZeroInside[] = {'a', 0, 'b'};
    // The count of 3 keeps the zero as text. A pointer operand ends at its first zero, so against
    // "a" the longer string must count as different and greater.
    const CString sZeroInside(aZeroInside, 3);
    EXPECT_EQ(3, sZeroInside.GetLength());
    EXPECT_TRUE(sZeroInside != u"a"_w);
    EXPECT_TRUE(sZeroInside != W(u"a"));
    EXPECT_GT(sZeroInside.Compare(u"a"_w), 0);

    // Units compare as unsigned numbers: taken as a signed 16-bit value, 0xFFFF would be -1 and
    // sort before 'a'.
    const unsigned short aHigh[] = {0xFFFF, 0};
    EXPECT_GT(CString(aHigh).Compare(u"a"_w), 0);
    EXPECT_LT(s.Compare(u"abd"_w), 0);
    // When one text is the start of the other, the shorter one sorts first.
    EXPECT_LT(s.Compare(u"abcd"_w), 0);
    EXPECT_GT(s.Compare(u"ab"_w), 0);
    EXPECT_EQ(0, s.Compare(u"abc"_w));

    EXPECT_EQ(0, W(u"Abc\u00c4").CompareNoCase(u"aBC\u00e4"_w));
    EXPECT_NE(0, s.CompareNoCase(u"abd"_w));
    EXPECT_GT(s.CompareNoCase(nullptr), 0);
}
