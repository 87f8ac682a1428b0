/*
 * Checks the members of CString that search, edit, change case, format and compare. Rows of edits
 * go through RunEdits, which applies a lambda to a string built from the row and then looks at the
 * returned number, the changed text and a copy taken beforehand. The tables for searching and
 * formatting hold results computed while the array was built, so the loops behind them only
 * compare. FormatThroughV turns the arguments of the format rows into the va_list that FormatV
 * takes.
 */
#include "fwstring.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
struct CEditCase
{
    const char* szWhat;
    const char16_t* szBefore;
    std::function<int(CString&)> edit; // the member's result, or 0 for one that gives the string
    const char16_t* szAfter;
    int nResult;
};

// Builds a new string for each row, so no edit sees the outcome of an earlier one. The trace puts
// the row's name into a failure message, since all rows fail at the same lines.
void RunEdits(const std::vector<CEditCase>& cases)
{
    for (const CEditCase& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        CString s = W(c.szBefore);
        const CString sShared = s; // an edit never reaches a copy
        // The edit runs inside this comparison, so the checks of the text and of the copy have to
        // come after it.
        EXPECT_EQ(c.nResult, c.edit(s));
        EXPECT_EQ(W(c.szAfter), s);
        EXPECT_EQ(W(c.szBefore), sShared);
    }
}
} // namespace

TEST(StringEditTest, SearchingMembersGivePositionsAsOnTheDevice)
{
    // Positions are a 0, b 2, c 4 and d 6, with points at 1 and 3, the minus sign at 5 and a
    // length of 7. From start 2 the next point is at 3, start 8 lies past the end and gives -1,
    // and start -5 counts as 0. FindOneOf gives 4 because c comes before the minus sign in the
    // string, whatever the order in the set.
    const CString s = W(u"a.b.c-d");
    const struct
    {
        const char* szWhat;
        int nGot;
        int nWant;
    } aCases[] = {
        {"Find text", s.Find(u".c"_w), 3},
        {"Find text from a start", s.Find(u"."_w, 2), 3},
        {"Find empty text at the start", s.Find(u""_w, 4), 4},
        {"Find past the end", s.Find(u"a"_w, 8), -1},
        {"Find null", s.Find(static_cast<const unsigned short*>(nullptr)), -1},
        {"Find a negative start", s.Find(u"a"_w, -5), 0},
        {"Find text longer than the rest", s.Find(u"c-d-"_w), -1},
        {"Find a character", s.Find(static_cast<unsigned short>('-')), 5},
        {"ReverseFind", s.ReverseFind('.'), 3},
        {"FindOneOf", s.FindOneOf(u"-c"_w), 4},
        {"FindOneOf none", s.FindOneOf(u"xyz"_w), -1},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(c.nWant, c.nGot);
    }
    EXPECT_EQ(W(u"a.b"), W(u"a.b.c").SpanIncluding(u"ab."_w).Left(3));
    // The span stops before c, the first character outside the set; the line above cuts the same
    // four characters to three.
    EXPECT_EQ(W(u"a.b."), W(u"a.b.c").SpanIncluding(u"ab."_w));
    EXPECT_EQ(W(u"a.b"), W(u"a.b-c").SpanExcluding(u"-"_w));
    EXPECT_EQ(W(u""), W(u"-abc").SpanExcluding(u"-"_w));
}

TEST(StringEditTest, ReplaceRemoveInsertDelete)
{
    // nResult has two meanings here: Replace and Remove give how many places changed, Insert and
    // Delete the new length. Deleting 10 from position 4 of abcdef stops at the end and gives 4;
    // inserting cd at 9 into ab counts as position 2 and gives 4. Replacing aa in aaa takes the
    // first two, leaves one a over and gives 1.
    RunEdits({
        {"Replace a character", u"a-b-c", [](CString& s) { return s.Replace('-', '+'); }, u"a+b+c",
         2},
        {"Replace an absent character", u"abc", [](CString& s) { return s.Replace('-', '+'); },
         u"abc", 0},
        {"Replace text by longer text", u"a--b--",
         [](CString& s) { return s.Replace(u"--"_w, u"<->"_w); }, u"a<->b<->", 2},
        {"Replace never looks into what it put", u"aa",
         [](CString& s) { return s.Replace(u"a"_w, u"aa"_w); }, u"aaaa", 2},
        {"Replace overlapping text left to right", u"aaa",
         [](CString& s) { return s.Replace(u"aa"_w, u"b"_w); }, u"ba", 1},
        {"Replace by null removes", u"x1x2", [](CString& s) { return s.Replace(u"x"_w, nullptr); },
         u"12", 2},
        {"Replace empty text does nothing", u"abc",
         [](CString& s) { return s.Replace(u""_w, u"x"_w); }, u"abc", 0},
        {"Remove", u"a b  c ", [](CString& s) { return s.Remove(' '); }, u"abc", 4},
        {"Insert a character", u"ac", [](CString& s) { return s.Insert(1, 'b'); }, u"abc", 3},
        {"Insert past the end appends", u"ab", [](CString& s) { return s.Insert(9, u"cd"_w); },
         u"abcd", 4},
        {"Insert before the start prepends", u"cd",
         [](CString& s) { return s.Insert(-3, u"ab"_w); }, u"abcd", 4},
        {"Delete one", u"abc", [](CString& s) { return s.Delete(1); }, u"ac", 2},
        {"Delete past the end", u"abcdef", [](CString& s) { return s.Delete(4, 10); }, u"abcd", 4},
        {"Delete nothing", u"abc", [](CString& s) { return s.Delete(1, 0); }, u"abc", 3},
        {"Delete from past the end", u"abc", [](CString& s) { return s.Delete(7, 2); }, u"abc", 3},
    });
}

TEST(StringEditTest, TrimCaseAndReverse)
{
    // The comma in these lambdas drops the member's own result and returns 0, so only the text is
    // compared. The case rows hold letters outside ASCII: U+00FF becomes U+0178, while U+0131,
    // U+0130 and U+00DF stay as they are.
    RunEdits({
        {"Trim blanks", u" \t a b \r\n", [](CString& s) { return s.Trim(), 0; }, u"a b", 0},
        {"TrimLeft blanks", u"  a ", [](CString& s) { return s.TrimLeft(), 0; }, u"a ", 0},
        {"TrimRight blanks", u"  a ", [](CString& s) { return s.TrimRight(), 0; }, u"  a", 0},
        {"Trim a character", u"xxaxx", [](CString& s) { return s.Trim('x'), 0; }, u"a", 0},
        {"TrimLeft a character", u"xxaxx", [](CString& s) { return s.TrimLeft('x'), 0; }, u"axx",
         0},
        {"TrimRight a set", u"a.,;", [](CString& s) { return s.TrimRight(u";,."_w), 0; }, u"a", 0},
        {"Trim everything", u"   ", [](CString& s) { return s.Trim(), 0; }, u"", 0},
        {"Trim a set of none", u"abc", [](CString& s) { return s.Trim(u""_w), 0; }, u"abc", 0},
        {"MakeUpper by the table", u"abc\u00e9\u00ff\u0153\u0131z",
         [](CString& s) { return s.MakeUpper(), 0; }, u"ABC\u00c9\u0178\u0152\u0131Z", 0},
        {"MakeLower by the table", u"ABC\u00c9\u0178\u0152\u0130\u00dfZ",
         [](CString& s) { return s.MakeLower(), 0; }, u"abc\u00e9\u00ff\u0153\u0130\u00dfz", 0},
        {"MakeReverse", u"abcd", [](CString& s) { return s.MakeReverse(), 0; }, u"dcba", 0},
    });
}

TEST(StringEditTest, LetterCaseRoundTripsOverEveryLetterOfTheTable)
{
    // Every unit that has a lower case gets itself back from its lower case's upper case.
    for (unsigned u = 1; u < 0x250; ++u)
    {
        unsigned short ch = static_cast<unsigned short>(u);
        unsigned short chLower = ch;
        (void)CharLowerBuffW(&chLower, 1);
        // A unit that lowering leaves alone, such as a digit or a small letter, has no pair to
        // test.
        if (chLower == ch)
            continue;
        unsigned short chUpper = chLower;
        (void)CharUpperBuffW(&chUpper, 1);
        EXPECT_EQ(ch, chUpper) << std::hex << u;
    }
    // A null buffer converts nothing and reports 0, even with a count of 4.
    EXPECT_EQ(0u, CharUpperBuffW(nullptr, 4));
}

TEST(StringEditTest, RepeatedCharacterAndBufferSetLength)
{
    EXPECT_EQ(W(u"---"), CString(static_cast<unsigned short>('-'), 3));
    EXPECT_TRUE(CString(static_cast<unsigned short>('-'), 0).IsEmpty());
    EXPECT_TRUE(CString(static_cast<unsigned short>('-'), -2).IsEmpty());

    CString s = W(u"ab");
    const CString sCopy = s;
    // Up to here s and sCopy hold the same text. The buffer grows from 2 to 4 units with ab kept,
    // and writing through p must not show in sCopy.
    unsigned short* p = s.GetBufferSetLength(4);
    EXPECT_EQ(4, s.GetLength());
    EXPECT_EQ('a', p[0]);
    EXPECT_EQ(0, p[2]); // new units are zeros
    p[2] = 'c';
    p[3] = 'd';
    s.ReleaseBuffer(4);
    EXPECT_EQ(W(u"abcd"), s);
    EXPECT_EQ(W(u"ab"), sCopy);
}

TEST(StringEditTest, OperatorsInEveryMixOfStringPointerAndCharacter)
{
    const CString sB = W(u"b");
    const unsigned short* szA = u"a"_w;
    const unsigned short* szC = u"c"_w;
    EXPECT_TRUE(szA < sB && sB < szC && sB > szA && szC > sB);
    EXPECT_TRUE(sB <= W(u"b") && sB >= W(u"b") && sB <= szC && szA <= sB && sB >= szA);
    EXPECT_FALSE(sB < W(u"b") || sB > W(u"b"));
    // Order goes by the first differing unit, and a string that is the start of another comes
    // before it.
    EXPECT_TRUE(W(u"ab") < W(u"b") && W(u"a") < W(u"ab"));
    EXPECT_TRUE(sB == static_cast<unsigned short>('b') && static_cast<unsigned short>('b') == sB);
    EXPECT_TRUE(W(u"bb") != static_cast<unsigned short>('b'));
    EXPECT_EQ(W(u"xb"), static_cast<unsigned short>('x') + sB);
    EXPECT_EQ(W(u"bx"), sB + static_cast<unsigned short>('x'));
    EXPECT_EQ(W(u"ab"), szA + sB);
    EXPECT_EQ(W(u"ba"), sB + szA);
}

namespace
{
// A program's own variadic function, as device code passes its arguments on.
CString FormatThroughV(const unsigned short* szFormat, ...)
{
    std::va_list args;
    va_start(args, szFormat);
    CString s;
    s.FormatV(szFormat, args);
    va_end(args);
    return s;
}
} // namespace

TEST(StringEditTest, FormatVTakesEachArgumentAsItsSpecifierNames)
{
    // Later conversions show whether earlier ones took the right number of arguments: after %y,
    // which takes none, 4 must reach %d, and after %n, which uses up a pointer, 2 must. A star
    // takes its width from the arguments, so 4 and 9 give three blanks and 9. 1.25 lies exactly
    // between 1.2 and 1.3 and goes to the even digit.
    const struct
    {
        const char* szWhat;
        CString sGot;
        const char16_t* szWant;
    } aCases[] = {
        {"integers and text", FormatThroughV(u"%d %u %s|%5.2f"_w, -3, 7u, u"ab"_w, 2.5),
         u"-3 7 ab| 2.50"},
        {"widths from arguments", FormatThroughV(u"[%*d|%-*s]"_w, 4, 9, 3, u"x"_w), u"[   9|x  ]"},
        {"64-bit and long", FormatThroughV(u"%lld %I64x %ld"_w, -5LL, 255ULL, 12L), u"-5 ff 12"},
        {"characters and 8-bit text", FormatThroughV(u"%c%C%S"_w, 'w', 'n', "arrow"), u"wnarrow"},
        {"%% and an unknown conversion take nothing", FormatThroughV(u"%% %y %d"_w, 4), u"% %y 4"},
        {"%n is written out and its pointer skipped",
         FormatThroughV(u"%d%n %d"_w, 1, static_cast<int*>(nullptr), 2), u"1%n 2"},
        {"a null text", FormatThroughV(u"%s"_w, static_cast<const unsigned short*>(nullptr)),
         u"(null)"},
        {"long double", FormatThroughV(u"%.1Lf"_w, 1.25L), u"1.2"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(W(c.szWant), c.sGot);
    }
}
