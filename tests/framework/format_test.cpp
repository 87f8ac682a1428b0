/*
 * Checks CString::Format mainly by printing the same value through glibc's swprintf and comparing
 * the two texts. Layouts generates flags, widths and precisions, CLayout turns each into a
 * directive, and ExpectAsGlibc runs both sides with the star arguments in place. Where glibc has
 * no counterpart or follows another rule, tables of fixed results take over: device-sized length
 * modifiers, 8-bit text, misfits and %n. The last tests cover results too large for memory,
 * argument types refused at compile time, and the memory that one very wide result needs.
 */
#include "fwstring.h"
#include "testsupport.h"
#include "widestr.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// The CString made by W is a temporary that lives until the end of the full expression, so the
// pointer from GetString stays valid throughout the Format call.
template <class... TArgs> CString Formatted(const char16_t* szFormat, const TArgs&... args)
{
    CString s;
    s.Format(W(szFormat).GetString(), args...);
    return s;
}

// glibc's wide printf in the C locale, as wide units.
template <class... TArgs> std::u16string Glibc(const std::string& strFormat, const TArgs&... args)
{
    const std::wstring wstrFormat(strFormat.begin(), strFormat.end());
    // The buffer holds 65536 units including the terminator, and the longest text asked for here,
    // from %.17000Lf, needs about 17000. Being static, it is reused by later calls of the same
    // instantiation, so the result is copied out before returning.
    static std::vector<wchar_t> s_vBuffer(1 << 16);
    const int n = std::swprintf(s_vBuffer.data(), s_vBuffer.size(), wstrFormat.c_str(), args...);
    // swprintf returns a negative number when the text does not fit or cannot be converted. This
    // marker then makes the comparison fail, rather than letting it read what an earlier call left
    // in the buffer.
    if (n < 0)
        return u"<swprintf failed>";
    // Each wchar_t is narrowed to one 16-bit unit, which loses nothing for the plain ASCII results
    // compared here.
    return std::u16string(s_vBuffer.begin(), s_vBuffer.begin() + n);
}

// Copies by GetLength and not up to a terminator, so a wrong length or a stray null inside the
// result shows up as a difference.
template <class... TArgs> std::u16string Ours(const std::string& strFormat, const TArgs&... args)
{
    CString s;
    s.Format(Wz(strFormat).data(), args...);
    std::u16string str;
    for (int i = 0; i < s.GetLength(); ++i)
        str += static_cast<char16_t>(s[i]);
    return str;
}

// Flags, width and precision of one specifier; a * takes its number from the arguments.
struct CLayout
{
    // strWidth holds digits, a star or nothing, and strPrecision includes its dot. The two star
    // numbers matter only beside "*" and ".*". As in printf, a negative star width means
    // left-justified in its absolute value, and a negative star precision means none was given.
    std::string strFlags;
    std::string strWidth;
    int nStarWidth = 0;
    std::string strPrecision;
    int nStarPrecision = 0;

    // Flags "-", width "7", precision ".4", length "ll" and type 'd' give "[%-7.4lld]". The
    // brackets let a failure message show where the padding begins and ends.
    std::string Directive(const std::string& strLength, char chType) const
    {
        return "[%" + strFlags + strWidth + strPrecision + strLength + chType + "]";
    }
    bool StarWidth() const
    {
        return strWidth == "*";
    }
    bool StarPrecision() const
    {
        return strPrecision == ".*";
    }
};

// Every combination of the given flags, widths and precisions, stars included.
std::vector<CLayout> Layouts(const std::string& strFlags, bool bPrecision)
{
    // Five widths and eight precisions, so a string of n flags yields 2^n * 40 layouts: 80 for "-"
    // and 1280 for "-+ 0#". Without precisions it is 2^n * 5.
    const struct
    {
        const char* sz;
        int nStar;
    } widths[] = {{"", 0}, {"1", 0}, {"7", 0}, {"*", 9}, {"*", -9}},
      precisions[] = {{"", 0},   {".", 0},   {".0", 0}, {".1", 0},
                      {".4", 0}, {".19", 0}, {".*", 3}, {".*", -1}};
    std::vector<CLayout> vLayouts;
    // Each bit of nSet picks one flag: with "-+ 0", nSet 5 has bits 0 and 2 set and gives "- ".
    // Set 0 is the layout without flags.
    for (unsigned nSet = 0; nSet < (1u << strFlags.size()); ++nSet)
    {
        std::string strSet;
        for (std::size_t i = 0; i < strFlags.size(); ++i)
            if (nSet & (1u << i))
                strSet += strFlags[i];
        for (const auto& width : widths)
            for (const auto& precision : precisions)
            {
                // Only the empty precision starts with the terminating null, so it is the one kept
                // for conversions that take no precision.
                if (!bPrecision && *precision.sz)
                    continue;
                vLayouts.push_back({strSet, width.sz, width.nStar, precision.sz, precision.nStar});
            }
    }
    return vLayouts;
}

// Ours with one specifier and argument against glibc with its own, both in the same layout.
template <class TOurs, class TGlibc>
void ExpectAsGlibc(const CLayout& layout, const std::string& strOurs, const std::string& strGlibc,
                   const TOurs& ours, const TGlibc& glibc)
{
    // The number of arguments is fixed when the call is compiled, so each combination of stars
    // needs a call of its own. The order must be width, precision, value, since printf takes them
    // in that order.
    const int nWidth = layout.nStarWidth;
    const int nPrecision = layout.nStarPrecision;
    if (layout.StarWidth() && layout.StarPrecision())
        EXPECT_EQ(Glibc(strGlibc, nWidth, nPrecision, glibc),
                  Ours(strOurs, nWidth, nPrecision, ours))
            << strOurs;
    else if (layout.StarWidth())
        EXPECT_EQ(Glibc(strGlibc, nWidth, glibc), Ours(strOurs, nWidth, ours)) << strOurs;
    else if (layout.StarPrecision())
        EXPECT_EQ(Glibc(strGlibc, nPrecision, glibc), Ours(strOurs, nPrecision, ours)) << strOurs;
    else
        EXPECT_EQ(Glibc(strGlibc, glibc), Ours(strOurs, ours)) << strOurs;
}

// The same argument to both; the length modifier may have another name in glibc.
template <class T>
void ExpectAsGlibc(const CLayout& layout, const char* szOurs, const char* szGlibc, char chType,
                   const T& value)
{
    ExpectAsGlibc(layout, layout.Directive(szOurs, chType), layout.Directive(szGlibc, chType),
                  value, value);
}

// Values that sit on the edges of the integer sizes; each is cast to the type under test.
const unsigned long long kIntegerEdges[] = {0,
                                            1,
                                            7,
                                            42,
                                            127,
                                            128,
                                            255,
                                            256,
                                            32767,
                                            32768,
                                            65535,
                                            65536,
                                            INT_MAX,
                                            0x80000000ull,
                                            UINT_MAX,
                                            0x100000000ull,
                                            LLONG_MAX,
                                            1ull << 63,
                                            0ull - 1,
                                            0ull - 2,
                                            0ull - 128,
                                            0ull - 129,
                                            0ull - 32768,
                                            0ull - 32769,
                                            0ull - 0x80000000ull,
                                            0ull - 0x80000001ull};

// One length modifier: ours, glibc's name for it, and the types it takes.
template <class TSigned, class TUnsigned> struct CIntegerLength
{
    // The struct stores just the two names; the argument types travel in its template parameters,
    // from which ForEachIntegerConversion deduces them.
    const char* szOurs;
    const char* szGlibc;
};

template <class TSigned, class TUnsigned, class F>
void ForEachIntegerConversion(const CIntegerLength<TSigned, TUnsigned>& length, F fn)
{
    // The TSigned{} and TUnsigned{} values carry only a type, which the callbacks recover with
    // decltype. The signed conversions are not offered #, because C defines no result for it
    // there.
    for (char chType : std::string("diuoxX"))
    {
        SCOPED_TRACE(std::string(length.szOurs) + chType);
        if (chType == 'd' || chType == 'i')
            fn(chType, TSigned{}, "-+ 0");
        else
            fn(chType, TUnsigned{}, "-+ 0#");
    }
}

// Every length modifier with the types glibc takes for it: hh and h take an int, whose value
// printf cuts; I64 and I32 are ll and none to glibc.
template <class F> void ForEachIntegerLength(F fn)
{
    // Each call passes a different type, so fn has to be generic, such as a lambda with an auto
    // parameter.
    fn(CIntegerLength<int, unsigned int>{"", ""});
    fn(CIntegerLength<int, unsigned int>{"hh", "hh"});
    fn(CIntegerLength<int, unsigned int>{"h", "h"});
    fn(CIntegerLength<long, unsigned long>{"l", "l"});
    fn(CIntegerLength<long long, unsigned long long>{"ll", "ll"});
    fn(CIntegerLength<long long, unsigned long long>{"I64", "ll"});
    fn(CIntegerLength<int, unsigned int>{"I32", ""});
    fn(CIntegerLength<std::intmax_t, std::uintmax_t>{"j", "j"});
    fn(CIntegerLength<std::make_signed_t<std::size_t>, std::size_t>{"z", "z"});
    fn(CIntegerLength<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>{"t", "t"});
}

// The values include exact ties (0.5, 2.5, 0.125), carries into a new digit (999999.5 under %g
// becomes 1e+06), both sides of %g's change to an exponent below 0.0001, the ends of the range,
// and signed zeros, infinities and NaNs.
const double kDoubleEdges[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               1.5,
                               2.5,
                               0.125,
                               0.375,
                               0.1,
                               1.0 / 3,
                               2.0 / 3,
                               9.5,
                               9.9999995,
                               99.5,
                               999999.5,
                               0.0001,
                               0.00009999995,
                               0.000123456789,
                               1e-5,
                               123456.0,
                               1234567.0,
                               1e15,
                               1e16,
                               1e21,
                               4503599627370497.5,
                               1e300,
                               DBL_MAX,
                               DBL_MIN,
                               std::numeric_limits<double>::denorm_min(),
                               HUGE_VAL,
                               -HUGE_VAL,
                               NAN,
                               -NAN};
} // namespace

TEST(FormatTest, IntegersPrintAsGlibcPrintsThemForEveryLayout)
{
    // Glibc is the yardstick here, so it is probed first; otherwise its own deviation would be
    // reported as a failure of Format.
    if (Glibc("[%0lld]", 0LL) != u"[0]")
        GTEST_SKIP() << "this glibc's wide printf is no measure: it prints %0lld of 0 as nothing";
    ForEachIntegerLength([](auto length) {
        // a layout does not depend on the size; the edges of each size are shown below
        if (std::string(length.szOurs) != "hh" && std::string(length.szOurs) != "ll" &&
            *length.szOurs)
            return;
        // Three of the ten modifiers get this far: the empty one, hh and ll.
        ForEachIntegerConversion(length, [&](char chType, auto zero, const char* szFlags) {
            using T = decltype(zero);
            // The cast gives one value different roles: 1ull << 63 is the minimum of long long but
            // becomes 0 as an int, and 255 under %hhd prints as -1.
            for (const CLayout& layout : Layouts(szFlags, true))
                for (unsigned long long uValue : {0ull, 1ull, 0ull - 1, 255ull, 1ull << 63})
                    ExpectAsGlibc(layout, length.szOurs, length.szGlibc, chType,
                                  static_cast<T>(uValue));
        });
    });
}

TEST(FormatTest, IntegersPrintAsGlibcPrintsThemAtTheEdgesOfEverySize)
{
    // Four layouts are enough here because the values are what varies. Under "+0" with width 12, a
    // signed 42 becomes a plus sign, nine zeros and 42.
    const CLayout layouts[] = {
        {}, {"#", "", 0, "", 0}, {"+0", "12", 0, "", 0}, {"-", "25", 0, ".19", 0}};
    ForEachIntegerLength([&](auto length) {
        ForEachIntegerConversion(length, [&](char chType, auto zero, const char*) {
            using T = decltype(zero);
            for (const CLayout& layout : layouts)
            {
                // C gives # no defined result for these three conversions, so this layout runs
                // with o, x and X only.
                if (layout.strFlags == "#" && (chType == 'd' || chType == 'i' || chType == 'u'))
                    continue;
                for (unsigned long long uValue : kIntegerEdges)
                    ExpectAsGlibc(layout, length.szOurs, length.szGlibc, chType,
                                  static_cast<T>(uValue));
            }
        });
    });
}

TEST(FormatTest, FloatingPointPrintsAsGlibcPrintsItForEveryLayout)
{
    // 1280 layouts by eight conversions by seven values make 71680 comparisons, which is why the
    // values are few here and the many edge values run with fewer layouts in the next test.
    const std::vector<CLayout> vLayouts = Layouts("-+ 0#", true);
    for (char chType : std::string("eEfFgGaA"))
    {
        SCOPED_TRACE(chType);
        for (const CLayout& layout : vLayouts)
            for (double d : {0.0, -1.5, 0.1, 1e-5, 123456.789, -HUGE_VAL, double(NAN)})
                ExpectAsGlibc(layout, "", "", chType, d);
    }
}

TEST(FormatTest, FloatingPointPrintsAsGlibcPrintsItAtTheEdges)
{
    for (char chType : std::string("eEfFgGaA"))
        for (const char* szFlags : {"", "#", "+0"})
            for (int nPrecision = -1; nPrecision <= 20; ++nPrecision)
            {
                // glibc loses a digit of %#g when rounding carries (99.5 under %#.2g gives
                // 1.e+02); that case is shown by its own table
                if (*szFlags == '#' && (chType == 'g' || chType == 'G'))
                    continue;
                SCOPED_TRACE(std::string(szFlags) + chType + std::to_string(nPrecision));
                // A precision of -1 stands for none and leaves the field empty; 0 to 20 go in as a
                // star argument.
                const CLayout layout{szFlags, "", 0, nPrecision < 0 ? "" : ".*", nPrecision};
                for (double d : kDoubleEdges)
                {
                    // One value goes through four routes: as a double without a modifier and with
                    // l, as a float, and as a long double with L. The float keeps its own
                    // rounding, so 0.1 under %.10f must show 0.1000000015.
                    ExpectAsGlibc(layout, "", "", chType, d);
                    ExpectAsGlibc(layout, "l", "l", chType, d);
                    ExpectAsGlibc(layout, "", "", chType, static_cast<float>(d));
                    ExpectAsGlibc(layout, "L", "L", chType, static_cast<long double>(d));
                }
            }
}

TEST(FormatTest, LongDoubleEdgesPrintAsGlibcPrintsThem)
{
    // The last value is parsed at run time because a literal outside the range of long double is
    // ill-formed, which 1e4000L would be where long double is no wider than double.
    const long double values[] = {
        0.1L, 1.0L / 3, LDBL_MAX, LDBL_MIN, std::numeric_limits<long double>::denorm_min(),
        // past double's range where long double is wider; infinity where it is double (armhf)
        std::strtold("1e4000", nullptr)};
    for (char chType : std::string("eEfFgGaA"))
        for (int nPrecision : {-1, 0, 3, 17, 25, 40})
        {
            SCOPED_TRACE(chType + std::to_string(nPrecision));
            // Precisions 25 and 40 go past the roughly 21 digits that tell x86 long doubles apart,
            // so the digits must come from the exact binary value. LDBL_MAX under %f has 4933
            // digits before the point there, still well within Glibc's buffer.
            const CLayout layout{"", "", 0, nPrecision < 0 ? "" : ".*", nPrecision};
            for (long double ld : values)
                ExpectAsGlibc(layout, "L", "L", chType, ld);
        }
}

TEST(FormatTest, PrecisionsPastTheExactDigitsPrintAsGlibcPrintsThem)
{
    // These precisions run past the last nonzero digit, after which only zeros may follow. As a
    // double, 0.1 ends after 55 decimal places, so %.1200f adds 1145 zeros; the smallest denormal
    // ends after 1074. In the last case the number takes 1203 units, and 1797 spaces must stand
    // before the bar.
    const struct
    {
        const char* szFormat;
        double d;
    } cases[] = {{"%.1200f", 0.1},
                 {"%.1100f", std::numeric_limits<double>::denorm_min()},
                 {"%.3000e", std::numeric_limits<double>::denorm_min()},
                 {"%#.2000g", 1.0 / 3},
                 {"%.1500a", 0.1},
                 {"%-3000.1200f|", -2.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szFormat);
        EXPECT_EQ(Glibc(c.szFormat, c.d), Ours(c.szFormat, c.d));
    }
    // On x86 this is 2^-16445, which has 16445 decimal places, so a precision of 17000 reaches 555
    // zeros beyond them.
    const long double ldTiny = std::numeric_limits<long double>::denorm_min();
    EXPECT_EQ(Glibc("%.17000Lf", ldTiny), Ours("%.17000Lf", ldTiny));
}

// %s and %c take wide text, %S and %C 8-bit text; glibc's wide printf names them %ls, %lc, %s
// and %c.
TEST(FormatTest, TextPrintsAsGlibcPrintsIt)
{
    // The lengths 0, 1, 3 and 11 fall on both sides of the precisions and widths: .4 cuts "hello
    // world" to "hell", while .19 is longer than every text and must not read past its end.
    for (const char* sz : {"", "a", "abc", "hello world"})
    {
        SCOPED_TRACE(sz);
        const std::string str = sz;
        const std::u16string str16(str.begin(), str.end());
        const std::wstring wstr(str.begin(), str.end());
        for (const CLayout& layout : Layouts("-", true))
        {
            // The same wide text is passed as a CString and then as a plain pointer, and both must
            // print alike.
            ExpectAsGlibc(layout, layout.Directive("", 's'), layout.Directive("l", 's'),
                          W(str16.c_str()), wstr.c_str());
            ExpectAsGlibc(layout, layout.Directive("", 's'), layout.Directive("l", 's'),
                          str16.c_str(), wstr.c_str());
            ExpectAsGlibc(layout, layout.Directive("", 'S'), layout.Directive("", 's'), sz, sz);
            ExpectAsGlibc(layout, layout.Directive("h", 's'), layout.Directive("", 's'), sz, sz);
            ExpectAsGlibc(layout, layout.Directive("l", 'S'), layout.Directive("l", 's'),
                          str16.c_str(), wstr.c_str());
        }
    }
    for (const CLayout& layout : Layouts("-", false))
    {
        // The wide printf reads a wint_t for %lc, so glibc's argument is given that type
        // explicitly, while Format gets a char16_t.
        ExpectAsGlibc(layout, layout.Directive("", 'c'), layout.Directive("l", 'c'), u'x',
                      wint_t{L'x'});
        ExpectAsGlibc(layout, layout.Directive("", 'C'), layout.Directive("", 'c'), 'x', 'x');
        ExpectAsGlibc(layout, layout.Directive("h", 'c'), layout.Directive("", 'c'), 'x', 'x');
        ExpectAsGlibc(layout, layout.Directive("l", 'C'), layout.Directive("l", 'c'), u'x',
                      wint_t{L'x'});
    }
}

TEST(FormatTest, EveryConversionTakesItsArgumentSoTheNextOnesKeepTheirPlaces)
{
    int n = 0;
    // Each row ends in a %d that must print 9. A conversion that took too few or too many
    // arguments would shift that 9 away even if its own text looked right.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%o|%d", 8, 9), u"10|9"},
        {Formatted(u"%p|%d", static_cast<const void*>(nullptr), 9),
         sizeof(void*) == 8 ? u"0000000000000000|9" : u"00000000|9"},
        {Formatted(u"%e %f %g|%d", 1.0, 2.0, 3.0, 9), u"1.000000e+00 2.000000 3|9"},
        {Formatted(u"%I64u|%d", 1ull << 40, 9), u"1099511627776|9"},
        {Formatted(u"%zu|%d", std::size_t{7}, 9), u"7|9"},
        {Formatted(u"%a|%A|%d", 1.0, -0.5, 9), u"0x1p+0|-0X1P-1|9"},
        {Formatted(u"%S|%C|%d", "text", 'x', 9), u"text|x|9"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
    // %n is copied as text yet still uses up its pointer, so the 9 reaches %d and nothing is
    // stored in n.
    EXPECT_EQ(W(u"%n|9"), Formatted(u"%n|%d", &n, 9));
    EXPECT_EQ(0, n);
}

TEST(FormatTest, LengthModifiersCutAndWidenAsPrintfConverts)
{
    // The value is negative as a 32-bit integer. Widened to a 64-bit long it would print as
    // ffffffff80004005; the expected 80004005 shows that l keeps it at 32 bits.
    const std::int32_t lFail = static_cast<std::int32_t>(0x80004005u); // a LONG of the device
    // Narrow modifiers cut by the power of two: 70000 - 65536 is 4464, 200 - 256 is -56 and 300 -
    // 256 is 44. Wide modifiers extend by the argument's own sign, so -1 under %ju fills all 64
    // bits while 4294967295u under %lld stays positive. Plain %d reads 4294967295u as -1 but
    // prints 4294967295ull in full, because a wider argument keeps its width.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%04hX", short(-1)), u"FFFF"},
        {Formatted(u"%hd|%hu|%hhd|%hhu|%hhx", 70000, -1, 200, 300, -1), u"4464|65535|-56|44|ff"},
        {Formatted(u"%d|%i|%d", 4294967295u, 0x80000000u, 4294967295ull),
         u"-1|-2147483648|4294967295"},
        {Formatted(u"%d|%d", ULLONG_MAX, static_cast<unsigned short>(65535)), u"-1|65535"},
        // l, z and t are 32 bits wide on the device; a wider argument keeps its own width
        {Formatted(u"%lx|%08lX|%zu|%tx", -1, lFail, -1, -2),
         u"ffffffff|80004005|4294967295|fffffffe"},
        {Formatted(u"%lx|%zu", -1L, ~std::size_t{0}),
         sizeof(long) == 8 ? u"ffffffffffffffff|18446744073709551615" : u"ffffffff|4294967295"},
        {Formatted(u"%llx|%I64d|%ju|%lld", -1, INT_MIN, -1, 4294967295u),
         u"ffffffffffffffff|-2147483648|18446744073709551615|4294967295"},
        {Formatted(u"%I32d|%I32x|%I32u", 0x100000001LL, -1LL, 1ull << 32), u"1|ffffffff|0"},
        {Formatted(u"%d|%x|%c", u'A', u'\u00e9', static_cast<unsigned short>(0x263A)),
         u"65|e9|\u263a"},
        {Formatted(u"%d|%u", true, false), u"1|0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
}

TEST(FormatTest, EightBitTextAndCharactersGoThroughTheDefaultCodePage)
{
    // Bytes E9, 80 and 9F must become U+00E9, U+20AC and U+0178, as Windows-1252 maps them. The
    // precision 4 in %-7.4S keeps the first four characters, and three spaces fill the width of 7.
    const char szCafe[] = "caf\xE9 \x80";
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%S", szCafe), u"caf\u00e9 \u20ac"},
        {Formatted(u"[%-7.4S][%7.4hs][%hS]", szCafe, szCafe, "x"),
         u"[caf\u00e9   ][   caf\u00e9][x]"},
        {Formatted(u"%C%C%hc%C", '\xE9', 0x80, 'a', static_cast<unsigned char>(0x9F)),
         u"\u00e9\u20aca\u0178"},
        {Formatted(u"[%ls][%lS][%lc][%lC]", u"w"_w, u"v"_w, u'\u00e9', u'\u20ac'),
         u"[w][v][\u00e9][\u20ac]"},
        {Formatted(u"[%S][%5hs][%s]", static_cast<const char*>(nullptr), nullptr, nullptr),
         u"[(null)][(null)][(null)]"},
        // a precision bounds the reading, so the text need not end within it
        {Formatted(u"%.3S", "abcdef"), u"abc"},
        {Formatted(u"%s|%s", u"char16_t", W(u"CString")), u"char16_t|CString"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
    // The array has no terminator, so reading beyond the precision of 2 in search of one could
    // leave it. Adding 0 turns the array into a pointer, since Formatted takes its arguments by
    // reference and would otherwise pass on an array type.
    const char aUnterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(W(u"xy"), Formatted(u"%.2S", aUnterminated + 0));
}

TEST(FormatTest, PointersPrintAsAllTheirHexDigitsInUpperCase)
{
    int n = 0;
    const unsigned short* sz = u"x"_w;
    // The expected text is built from the address as an integer, zero-padded to two digits per
    // byte: 16 digits for 8-byte pointers and 8 for 4-byte ones.
    const char16_t* szHex16 = sizeof(void*) == 8 ? u"%016llX" : u"%08llX";
    const auto Hex = [&](const void* p) {
        return Formatted(szHex16,
                         static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    };
    EXPECT_EQ(Hex(&n), Formatted(u"%p", &n));
    EXPECT_EQ(Hex(sz), Formatted(u"%p", sz));
    EXPECT_EQ(Hex("8-bit"), Formatted(u"%p", static_cast<const char*>("8-bit")));
    EXPECT_EQ(Hex(nullptr), Formatted(u"%p", nullptr));
    // The width is three more than the digits, 19 for 8-byte pointers, so exactly three spaces
    // appear, on the left or, with the - flag, on the right.
    EXPECT_EQ(W(u"[   ") + Hex(nullptr) + W(u"][") + Hex(nullptr) + W(u"   ]"),
              Formatted(u"[%*p][%-*p]", 3 + 2 * static_cast<int>(sizeof(void*)), nullptr,
                        3 + 2 * static_cast<int>(sizeof(void*)), nullptr));
}

TEST(FormatTest, FloatingPointFollowsTheRulesWhereGlibcDoesNot)
{
    // Ties go to the even digit: 3.25 under %.1e gives 3.2, and 1.5 under %#.0A gives 0X2.P+0. The
    // 0 flag pads numbers with zeros after the sign, but infinity is padded with spaces.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        // # keeps every significant digit of %g, also when rounding carries into a new one
        {Formatted(u"%#g|%#.2g|%#.3g|%#g", 999999.5, 99.5, 1.0, 0.0),
         u"1.00000e+06|1.0e+02|1.00|0.00000"},
        {Formatted(u"%#.0e|%#.0f|%#a|%#.0A", 2.0, 3.0, 1.0, 1.5), u"2.e+00|3.|0x1.p+0|0X2.P+0"},
        // a long double under a conversion without L keeps its digits, and the other way round
        {Formatted(u"%.20f|%.20Lf", 0.1L, 0.1),
         sizeof(long double) > sizeof(double) ? u"0.10000000000000000000|0.10000000000000000555"
                                              : u"0.10000000000000000555|0.10000000000000000555"},
        {Formatted(u"%f|%.1e", 0.5f, 3.25f), u"0.500000|3.2e+00"},
        {Formatted(u"[%08.2f][%-8.1e][%+08g][%08f]", -1.5, 2.0, 3.0, -HUGE_VAL),
         u"[-0001.50][2.0e+00 ][+0000003][    -inf]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
}

TEST(FormatTest, AMisfitIsWrittenAsItStandsAndUsesUpItsArgument)
{
    int n = 0;
    // A misfit leaves its directive in the output and still takes its argument, so the closing %d
    // prints the right number. In "%*d|%d" the text given as width and the 3 are both used up,
    // leaving 4. The values 256 and -129 lie just outside what a signed or unsigned 8-bit
    // character can hold. Unknown conversions take nothing, so there the single 2 is left for %d.
    const struct
    {
        CString sResult;
        const char16_t* szExpected;
    } cases[] = {
        {Formatted(u"%f|%d", 1, 2), u"%f|2"},
        {Formatted(u"%d|%d", 1.5, 2), u"%d|2"},
        {Formatted(u"%s|%d", "8-bit", 2), u"%s|2"},
        {Formatted(u"%S|%d", u"wide"_w, 2), u"%S|2"},
        {Formatted(u"%p|%d", W(u"CString"), 2), u"%p|2"},
        {Formatted(u"%p|%d", 5, 2), u"%p|2"},
        {Formatted(u"%C|%C|%c|%d", 256, -129, -1, 2), u"%C|%C|%c|2"},
        // a width or precision from an argument that is no number uses it up too
        {Formatted(u"%*d|%d", u"x"_w, 3, 4), u"%*d|4"},
        {Formatted(u"%.*f|%d", 1.5, 2.0, 4), u"%.*f|4"},
        // length modifiers that mean nothing for their conversion
        {Formatted(u"%hf|%Ld|%lls|%hhc|%hp|%d", 1.5, 1, u"x"_w, 'c', &n, 2),
         u"%hf|%Ld|%lls|%hhc|%hp|2"},
        // %n is never honoured
        {Formatted(u"[%n][%5n][%hhn]|%d", &n, &n, &n, 2), u"[%n][%5n][%hhn]|2"},
        {Formatted(u"%n"), u"%n"},
        // an unknown conversion takes none
        {Formatted(u"%q|%Id|%I6d|%d", 2), u"%q|%Id|%I6d|2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szExpected)));
        EXPECT_EQ(W(c.szExpected), c.sResult);
    }
    // Three pointers to n were passed for %n forms and one for %hp; none of them may be written
    // through.
    EXPECT_EQ(0, n);
}

TEST(FormatTest, HugeFloatingPointResultsThrowBadAllocAndLeaveTheStringAsItWas)
{
    CString s = W(u"kept");
    // With INT_MAX decimals the text would need INT_MAX + 2 units, more than an int can count. The
    // other calls reach the limit by a literal width, a long double precision and the padding of
    // 8-bit text.
    EXPECT_THROW(s.Format(u"%.*f"_w, INT_MAX, 1.0), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%2147483647e"_w, 1.0), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%.*La"_w, INT_MAX, 1.0L), std::bad_alloc);
    EXPECT_THROW(s.Format(u"%*S"_w, INT_MAX, "x"), std::bad_alloc);
    // After four throws the old text must be intact, so Format may not change the string before
    // the new result is complete.
    EXPECT_EQ(W(u"kept"), s);
}

namespace
{
// Tests only whether the call compiles: a requires expression is never executed, so it does not
// matter that %d misfits many of these types.
template <class T>
concept CFormats = requires(CString s, const T& value)
{
    s.Format(u"%d"_w, value);
};
enum class EColour : unsigned char
{
    Red = 3
};
} // namespace

TEST(FormatTest, ArgumentsItCannotPrintAreRefusedWhenTheCallIsCompiled)
{
    // A violation stops the build rather than failing the test at run time. Among the refused
    // types are function and member pointers, which do not convert to void*, and class types other
    // than CString.
    static_assert(CFormats<int> && CFormats<unsigned long long> && CFormats<bool> &&
                  CFormats<char16_t> && CFormats<double> && CFormats<long double> &&
                  CFormats<EColour> && CFormats<CString> && CFormats<const unsigned short*> &&
                  CFormats<const char*> && CFormats<const char16_t*> && CFormats<void*> &&
                  CFormats<std::nullptr_t> && CFormats<char[4]>);
    static_assert(!CFormats<std::string> && !CFormats<std::u16string> && !CFormats<void (*)()> &&
                  !CFormats<int CLayout::*> && !CFormats<CLayout>);
    // A scoped enumeration prints as its underlying number, although it has no implicit conversion
    // to one.
    EXPECT_EQ(W(u"3"), Formatted(u"%d", EColour::Red));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace
{
// The process's address space in bytes, as /proc tells it; 0 when it cannot be read.
unsigned long long AddressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    std::string strField;
    unsigned long long nKilobytes = 0;
    // Goes through the file word by word until the label, whose next word is the size in
    // kilobytes. If that word is no number, the failed stream ends the loop and the function
    // returns 0.
    while (status >> strField)
        if (strField == "VmSize:" && status >> nKilobytes)
            return nKilobytes * 1024;
    return 0;
}
} // namespace
#endif

TEST(FormatTest, AWideResultIsBuiltOnceInItsOwnBlock)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // 100 million units, 200 MB: the address space left has room for the result once, not for
    // the result and a copy of it.
    EXPECT_EQ(0, RunInChild([] {
                  constexpr int kUnits = 100000000;
                  // The limit counts what the process already has mapped, so the current size is
                  // measured first and the allowance is added to it.
                  const unsigned long long nBytes = AddressSpaceBytes();
                  // The exit code tells the outcomes apart: 2 means the limit could not be set up,
                  // 1 that memory ran out, 3 that the text is wrong, and 0 success.
                  if (nBytes == 0)
                      return 2;
                  // The allowance is 300 MB: the result takes 200 MB at two bytes a unit, and a
                  // second copy would bring it to 400 MB and throw. The limit stays for the life
                  // of the process, which is why this runs in a child.
                  const rlimit limit{nBytes + kUnits * 3ULL, nBytes + kUnits * 3ULL};
                  if (::setrlimit(RLIMIT_AS, &limit) != 0)
                      return 2;
                  try
                  {
                      CString s;
                      s.Format(W(u"%100000000d").GetString(), 7);
                      return s.GetLength() == kUnits && s[kUnits - 1] == '7' && s[0] == ' ' ? 0 : 3;
                  }
                  catch (const std::bad_alloc&)
                  {
                      return 1;
                  }
              }));
#endif
}
