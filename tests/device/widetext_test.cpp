// The device's wide routines, in a program built as a device program is (16-bit wchar_t), held
// against a plain model of each written over char16_t here.

#include <gtest/gtest.h>

#include <cwchar>

// The host's own wcslen, taken before the device headers take its name over.
static std::size_t (*const g_pfnHostWcslen)(const wchar_t*) = &::wcslen;

#include <tchar.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Converts unit by unit to a std::u16string, so the expected side of each comparison rests on the
// standard string class and not on the wide routines being tested. A null pointer gives an empty
// string.
std::u16string U(const wchar_t* sz)
{
    std::u16string str;
    for (; sz && *sz; ++sz)
        str += static_cast<char16_t>(*sz);
    return str;
}

// The plain models.
std::size_t ModelLength(const std::u16string& str)
{
    return str.size();
}
// Cuts both texts to at most n units and compares those. With n of 0 both are empty and equal;
// substr stops at the end of a shorter text, so 99 means the whole of these short samples.
int ModelCompare(const std::u16string& s1, const std::u16string& s2, std::size_t n)
{
    const int c = s1.substr(0, n).compare(s2.substr(0, n));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// The compare routines promise only the sign of their result, not its size, so both sides are
// reduced to -1, 0 or 1 before they are compared.
int Sign(long long n)
{
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
} // namespace

TEST(WideTextTest, HostWcslenWouldCountPairsOfUnits)
{
    static_assert(sizeof(wchar_t) == 2 && sizeof(TCHAR) == 2 && sizeof(L"hello") == 12);
    // The host's routine reads 32-bit units: over "hello" and zeros it sees three, the last of
    // them 'o' and a zero together.
    alignas(4) const wchar_t szHello[8] = L"hello";
    // The pairs are "he", "ll" and "o" with a zero. Units 6 and 7 are zero as well, and together
    // they form the fourth 32-bit unit, which ends the count.
    EXPECT_EQ(3u, g_pfnHostWcslen(szHello));
    EXPECT_EQ(5u, wcslen(L"hello"));
    EXPECT_EQ(5u, _tcslen(_T("hello")));
}

TEST(WideTextTest, LengthCopyAndCompareAgreeWithThePlainModel)
{
    // The samples share prefixes on purpose: "abc" and "abd" are equal for n of 2 but not as a
    // whole. 0xFFFF has to sort after the letters, which holds only if units compare as unsigned;
    // as a signed 16-bit value it would be -1.
    const wchar_t* aszTexts[] = {
        L"", L"a", L"abc", L"abd", L"ab", L"\u00e9t\u00e9", L"\xFFFF\x0001", L"ABC"};
    for (const wchar_t* sz1 : aszTexts)
    {
        SCOPED_TRACE(testing::Message() << "length " << ModelLength(U(sz1)));
        EXPECT_EQ(ModelLength(U(sz1)), wcslen(sz1));
        wchar_t szCopy[16];
        // The copy returns its target, which is what the address comparison checks. Sixteen units
        // are ample: the longest sample has three, and the + and the zero follow.
        EXPECT_EQ(szCopy, wcscpy(szCopy, sz1));
        EXPECT_EQ(U(sz1), U(szCopy));
        wcscat(szCopy, L"+");
        EXPECT_EQ(U(sz1) + u"+", U(szCopy));
        for (const wchar_t* sz2 : aszTexts)
        {
            // A bound of 0 compares nothing and so calls any two texts equal; 1 and 2 cut inside
            // the samples, and 99 is longer than each of them.
            for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{99}})
                EXPECT_EQ(ModelCompare(U(sz1), U(sz2), n), Sign(wcsncmp(sz1, sz2, n)));
            EXPECT_EQ(ModelCompare(U(sz1), U(sz2), 99), Sign(wcscmp(sz1, sz2)));
            EXPECT_EQ(ModelCompare(U(sz1), U(sz2), 99), Sign(_tcscmp(sz1, sz2)));
        }
    }
}

TEST(WideTextTest, BoundedCopiesAndCaseFreeCompares)
{
    wchar_t sz[8];
    // The filler makes untouched units visible: a # that is still there was not written by the
    // call under test.
    for (wchar_t& ch : sz)
        ch = L'#';
    wcsncpy(sz, L"ab", 4);
    EXPECT_EQ(0, sz[2]); // the rest of n is zeros
    EXPECT_EQ(0, sz[3]);
    EXPECT_EQ(L'#', sz[4]);
    wcsncpy(sz, L"abcdef", 3);
    EXPECT_EQ(L'c', sz[2]); // no zero when the source is n units or longer
    // This zero is left over from the wcsncpy before; the call with a count of 3 wrote a, b and c
    // and nothing after them.
    EXPECT_EQ(0, sz[3]);
    wcscpy(sz, L"ab");
    // Here the count limits the units taken from the source, and a zero is added after them: "ab"
    // plus "cd" plus the zero fill five of the eight units.
    wcsncat(sz, L"cdef", 2);
    EXPECT_EQ(u"abcd", U(sz));

    // The pair "abc" and "abd" shows the bound: equal for 2 units, less for 3. The accented pairs
    // check case folding beyond ASCII, and 0x0178 with 0x00FF checks a pair whose capital lies
    // above 0xFF.
    const struct
    {
        const wchar_t* sz1;
        const wchar_t* sz2;
        std::size_t n;
        int nSign; // of _wcsnicmp(sz1, sz2, n)
    } aCases[] = {
        {L"Orlix", L"oRLIX", 99, 0}, {L"\u00c9t\u00c9", L"\u00e9T\u00e9", 99, 0},
        {L"abc", L"abd", 2, 0},      {L"abc", L"abd", 3, -1},
        {L"b", L"A", 99, 1},         {L"\u0178", L"\u00ff", 99, 0},
        {L"ab", L"abc", 99, -1},     {L"", L"", 99, 0},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "n " << c.n);
        EXPECT_EQ(c.nSign, Sign(_wcsnicmp(c.sz1, c.sz2, c.n)));
        EXPECT_EQ(c.nSign, Sign(_tcsnicmp(c.sz1, c.sz2, c.n)));
        // A bound of 99 covers the whole text, so only those rows also hold for the form without a
        // count.
        if (c.n == 99)
        {
            EXPECT_EQ(c.nSign, Sign(_tcsicmp(c.sz1, c.sz2)));
        }
    }
}

TEST(WideTextTest, SearchesAgreeWithThePlainModel)
{
    const std::u16string model = u"a/b\\c/d";
    const wchar_t* sz = L"a/b\\c/d";
    // Turns a found pointer into its index and null into -1, so results can be set against the
    // positions the model finds.
    auto at = [&](const wchar_t* p) { return p ? static_cast<long long>(p - sz) : -1LL; };
    for (wchar_t ch : {L'/', L'\\', L'a', L'd', L'x', L'\0'})
    {
        SCOPED_TRACE(static_cast<int>(ch));
        const auto nFirst = model.find(static_cast<char16_t>(ch));
        const auto nLast = model.rfind(static_cast<char16_t>(ch));
        // Searching for the zero must find the end of the text, index 7 after its seven units. The
        // model string does not count its terminator as content, so that answer is given by hand.
        const long long nWantFirst =
            ch == 0 ? 7 : (nFirst == std::u16string::npos ? -1 : static_cast<long long>(nFirst));
        const long long nWantLast =
            ch == 0 ? 7 : (nLast == std::u16string::npos ? -1 : static_cast<long long>(nLast));
        EXPECT_EQ(nWantFirst, at(wcschr(sz, ch)));
        EXPECT_EQ(nWantLast, at(_tcsrchr(sz, ch)));
    }
    // The empty text is found at index 0, while "dd" starts to match at the last unit and then
    // runs into the end, which is no match.
    for (const wchar_t* szSub : {L"c/", L"/", L"", L"d", L"dd", L"a/b\\c/d"})
    {
        const auto n = model.find(U(szSub));
        EXPECT_EQ(n == std::u16string::npos ? -1 : static_cast<long long>(n),
                  at(wcsstr(sz, szSub)));
    }
    EXPECT_EQ(1u, wcscspn(sz, L"/\\"));
    EXPECT_EQ(3u, wcsspn(L"aaab", L"a"));
    // The earliest unit of the text wins, not the first of the set: the slash at index 1 is
    // returned although the backslash, at index 3, is listed first.
    EXPECT_EQ(sz + 1, wcspbrk(sz, L"\\/"));
}

namespace
{
// The plain model of a tokenizer: the runs of units that are none of szDelimiters.
std::vector<std::u16string> ModelTokens(const std::u16string& str, const std::u16string& delims)
{
    std::vector<std::u16string> v;
    std::size_t n = 0;
    while ((n = str.find_first_not_of(delims, n)) != std::u16string::npos)
    {
        // With no further delimiter find_first_of gives npos, the largest value, and min turns
        // that into the end of the text, so the last token is kept.
        const std::size_t nEnd = std::min(str.find_first_of(delims, n), str.size());
        v.push_back(str.substr(n, nEnd - n));
        n = nEnd;
    }
    return v;
}
} // namespace

TEST(WideTextTest, TokensAgreeWithThePlainModel)
{
    // Delimiters in a row, at the start or at the end give no empty tokens: "a,b;;c" yields a, b
    // and c, and " , ," yields none. With an empty delimiter set "one" comes back whole.
    const struct
    {
        const wchar_t* sz;
        const wchar_t* szDelimiters;
    } aCases[] = {
        {L"/interval:500 /verbose", L" "},
        {L"  a  b ", L" "},
        {L"", L" "},
        {L" , ,", L" ,"},
        {L"one", L""},
        {L"a,b;;c", L",;"},
        {L"xéyé", L"é"},
        {L"end,", L","},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "case of " << ModelLength(U(c.sz)) << " units");
        const std::vector<std::u16string> vWant = ModelTokens(U(c.sz), U(c.szDelimiters));
        // The device's form, with its place kept for the thread, and the standard one.
        std::vector<wchar_t> vText(c.sz, c.sz + wcslen(c.sz) + 1);
        std::vector<std::u16string> vGot;
        // The first call passes the text, the later ones NULL to go on where the last stopped. The
        // tokenizer writes zeros over delimiters, so it gets the copy in vText and not the
        // constant sample.
        for (wchar_t* p = _tcstok(vText.data(), c.szDelimiters); p;
             p = _tcstok(NULL, c.szDelimiters))
            vGot.push_back(U(p));
        EXPECT_EQ(vWant, vGot);
        EXPECT_EQ(NULL, _tcstok(NULL, c.szDelimiters)); // and stays at the end
        // The first pass has cut the copy up with zeros, so the text is filled in again before the
        // second tokenizer reads it.
        vText.assign(c.sz, c.sz + wcslen(c.sz) + 1);
        vGot.clear();
        wchar_t* pPlace = nullptr;
        for (wchar_t* p = wcstok(vText.data(), c.szDelimiters, &pPlace); p;
             p = wcstok(nullptr, c.szDelimiters, &pPlace))
            vGot.push_back(U(p));
        EXPECT_EQ(vWant, vGot);
    }
}

TEST(WideTextTest, NumbersSaturateAtTheDevicesLongLimits)
{
    // Limits are those of a 32-bit long: 2147483648 saturates as signed but fits as unsigned. For
    // the unsigned form a minus sign negates modulo 2^32, so -17 gives 0xFFFFFFEF. In base 36 "zz"
    // is 35 * 36 + 35 = 1295. "0x" without a digit reads just the 0, and base 1 is invalid and
    // reads nothing.
    const struct
    {
        const wchar_t* sz;
        int nBase;
        long nWant;
        unsigned long nWantUnsigned;
        int nEnd; // units read
    } aCases[] = {
        {L"  42xyz", 10, 42, 42, 4},
        {L"-17", 10, -17, 0xFFFFFFEFul, 3},
        {L"0x1F", 0, 31, 31, 4},
        {L"0x1F", 16, 31, 31, 4},
        {L"017", 0, 15, 15, 3},
        {L"zz", 36, 1295, 1295, 2},
        {L"2147483647", 10, 2147483647L, 2147483647ul, 10},
        {L"2147483648", 10, 2147483647L, 2147483648ul, 10},
        {L"-2147483649", 10, -2147483647L - 1, 2147483647ul, 11}, // negated in 32 bits
        {L"99999999999999999999", 10, 2147483647L, 0xFFFFFFFFul, 20},
        {L"4294967295", 10, 2147483647L, 0xFFFFFFFFul, 10},
        {L"abc", 10, 0, 0, 0},
        {L"12", 1, 0, 0, 0},
        {L"0x", 16, 0, 0, 1},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "case with end " << c.nEnd << " value " << c.nWant);
        wchar_t* pEnd = nullptr;
        EXPECT_EQ(c.nWant, wcstol(c.sz, &pEnd, c.nBase));
        // The end counts leading spaces and the sign, as in 4 for "  42xyz". On overflow the
        // digits are still read to their end, 20 for the row of nines.
        EXPECT_EQ(c.nEnd, pEnd - c.sz);
        EXPECT_EQ(c.nWantUnsigned, _tcstoul(c.sz, &pEnd, c.nBase));
        EXPECT_EQ(c.nEnd, pEnd - c.sz);
    }
    EXPECT_EQ(-12, _ttoi(L"  -12abc"));
    EXPECT_EQ(2147483647, _wtoi(L"99999999999"));
    EXPECT_EQ(7L, _ttol(L"7"));
    wchar_t sz[40];
    EXPECT_EQ(u"-123", U(_itot(-123, sz, 10)));
    // Only base 10 writes a minus sign; in other bases the 32-bit pattern is written as unsigned,
    // so -1 becomes eight f.
    EXPECT_EQ(u"ffffffff", U(_itow(-1, sz, 16)));
    EXPECT_EQ(u"101", U(_ultow(5, sz, 2)));
    EXPECT_EQ(u"-9000000000", U(_i64tow(-9000000000LL, sz, 10)));
}

TEST(WideTextTest, CharacterClassesAndCaseByTheFixedTable)
{
    // The range runs past ASCII and Latin-1 so that units such as the no-break space 0xA0 or the
    // superscript digit 0xB2 are seen to be neither space nor digit.
    for (unsigned ch = 0; ch < 0x180; ++ch)
    {
        const bool bSpace = ch == ' ' || (ch >= 9 && ch <= 13);
        EXPECT_EQ(bSpace, iswspace(ch) != 0) << ch;
        EXPECT_EQ(ch >= '0' && ch <= '9', _istdigit(ch) != 0) << ch;
        if (ch >= 'a' && ch <= 'z')
        {
            EXPECT_EQ(ch - 32, _totupper(ch));
        }
    }
    EXPECT_EQ(0x00C9u, towupper(0x00E9));
    EXPECT_EQ(0x00FFu, towlower(0x0178));
    EXPECT_EQ(0x0131u, towupper(0x0131)); // dotless i has no single upper-case unit here
    EXPECT_TRUE(iswalpha(0x00DF) && iswalpha(L'Q') && !iswalpha(L'1'));
    wchar_t sz[] = L"Mixed \u00c9t\u00e9";
    // Both calls change sz in place and return it, so the lower-casing starts from the upper-case
    // text that this line leaves behind.
    EXPECT_EQ(u"MIXED \u00c9T\u00c9", U(_tcsupr(sz)));
    EXPECT_EQ(u"mixed \u00e9t\u00e9", U(_wcslwr(sz)));
}

TEST(WideTextTest, PrintfFormsFollowFormatsGrammarAndTheirBounds)
{
    wchar_t sz[64];
    EXPECT_EQ(10, swprintf(sz, L"%s=%04d|%c", L"key", 42, L'z'));
    EXPECT_EQ(u"key=0042|z", U(sz));
    // 2.25 is exact in binary and lies halfway between 2.2 and 2.3; the tie goes to the even
    // digit. The width of 5 then adds two spaces.
    EXPECT_EQ(5, _stprintf(sz, _T("%5.1f"), 2.25));
    EXPECT_EQ(u"  2.2", U(sz));

    // The standard form with a size cuts and says so.
    EXPECT_EQ(-1, swprintf(sz, 4, L"%d", 123456));
    EXPECT_EQ(u"123", U(sz));
    // Three digits and the zero fill the four units exactly, so this is the longest text that is
    // not cut.
    EXPECT_EQ(3, swprintf(sz, 4, L"%d", 123));

    // The device's counted form: a text of exactly the count gets no zero; a longer one gives -1.
    for (wchar_t& ch : sz)
        ch = L'#';
    // A zero in the last unit gives U a place to stop, since the calls below may leave their text
    // without one.
    sz[63] = 0;
    EXPECT_EQ(3, _snwprintf(sz, 3, L"%d", 123));
    EXPECT_EQ(L'#', sz[3]);
    // The previous call put a 3 here. Resetting it shows that the next one, with a count of 2,
    // writes 1 and 2 and does not touch unit 2.
    sz[2] = L'#';
    EXPECT_EQ(-1, _sntprintf(sz, 2, L"%d", 123));
    EXPECT_EQ(u"12#", U(sz).substr(0, 3));
    // In a wide format %S takes narrow text. Two units leave room within the count of 5, so a zero
    // is written and U needs no cutting.
    EXPECT_EQ(2, _snwprintf(sz, 5, L"%S", "ab"));
    EXPECT_EQ(u"ab", U(sz));

    // wsprintf never writes more than 1024 units.
    std::vector<wchar_t> vBig(2000, L'#');
    const std::vector<wchar_t> vArg(1500, L'x');
    std::vector<wchar_t> vArgZ = vArg;
    vArgZ.push_back(0);
    // The limit includes the zero: of the 1500 units asked for, 1023 are written, the zero goes to
    // index 1023, and the filler at 1024 is untouched.
    EXPECT_EQ(1023, wsprintf(vBig.data(), L"%s", vArgZ.data()));
    EXPECT_EQ(0, vBig[1023]);
    EXPECT_EQ(L'#', vBig[1024]);

    // A mismatched argument is written out, the later ones keep their places.
    EXPECT_EQ(u"%d b", U((swprintf(sz, L"%d %s", L"a", L"b"), sz)));
}

TEST(WideTextTest, ConsoleOutputIsUtf8)
{
    testing::internal::CaptureStdout();
    // The result counts 16-bit units, not the bytes sent: the text has 9 units with its line feed,
    // while in UTF-8 the accented e takes two bytes and the euro sign three.
    const int n = _tprintf(_T("caf\u00e9 %d \u20ac\n"), 7);
    // Half of a surrogate pair has no UTF-8 form of its own, so U+FFFD (EF BF BD) is written in
    // its place and the bar after it survives.
    wprintf(L"%s", L"\xD800|");
    const std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(9, n);
    EXPECT_EQ("caf\xc3\xa9 7 \xe2\x82\xac\n\xef\xbf\xbd|", strOut);
}
