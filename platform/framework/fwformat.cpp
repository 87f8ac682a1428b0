#include "fwstring.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace
{
using nmsFormat::CArg;

// CString's own limit on a length.
constexpr long long kMaxLength = INT_MAX - 1;

// Collects the text in the block of the string that is the result, so that it is made once: a
// long result is never held twice, built and then copied.
class CBuilder
{
  public:
    // Room for nMore units, checked before anything is written or allocated.
    void Reserve(long long nMore)
    {
        const long long nNeeded = m_nLength + nMore;
        if (nMore < 0 || nNeeded > kMaxLength)
            throw std::bad_alloc();
        if (nNeeded <= m_nCapacity)
            return;
        long long nCapacity = m_nCapacity * 2;
        if (nCapacity < nNeeded)
            nCapacity = nNeeded;
        if (nCapacity < kFirstCapacity)
            nCapacity = kFirstCapacity;
        if (nCapacity > kMaxLength)
            nCapacity = kMaxLength;
        // The text so far moves into a block of the new size, and the old block goes.
        m_sText.ReleaseBuffer(static_cast<int>(m_nLength));
        m_p = m_sText.GetBuffer(static_cast<int>(nCapacity));
        m_nCapacity = nCapacity;
    }
    // These write within what Reserve made room for.
    void Put(const unsigned short* p, long long n)
    {
        if (n > 0)
            std::memcpy(m_p + m_nLength, p, static_cast<std::size_t>(n) * sizeof(unsigned short));
        m_nLength += n;
    }
    void PutAscii(const char* p, long long n)
    {
        for (long long i = 0; i < n; ++i)
            m_p[m_nLength++] = static_cast<unsigned char>(p[i]);
    }
    void Fill(unsigned short ch, long long n)
    {
        for (long long i = 0; i < n; ++i)
            m_p[m_nLength++] = ch;
    }
    // What was written straight into the room after the text.
    unsigned short* Tail()
    {
        return m_p + m_nLength;
    }
    void Advance(long long n)
    {
        m_nLength += n;
    }
    void Append(const unsigned short* p, long long n)
    {
        Reserve(n);
        Put(p, n);
    }

    // The text, in the block it was built in; the builder is empty afterwards.
    CString Take()
    {
        if (m_nLength == 0)
            return CString();
        m_sText.ReleaseBuffer(static_cast<int>(m_nLength));
        m_p = nullptr;
        m_nLength = m_nCapacity = 0;
        return static_cast<CString&&>(m_sText);
    }

  private:
    static constexpr long long kFirstCapacity = 64;

    CString m_sText;
    unsigned short* m_p = nullptr;
    long long m_nLength = 0;
    long long m_nCapacity = 0;
};

enum class ELength : unsigned char
{
    None,
    hh,
    h,
    l,
    ll,
    I64,
    I32,
    j,
    z,
    t,
    L,
};

// What a conversion prints, and so which arguments and length modifiers it takes.
enum class EFamily : unsigned char
{
    Unknown, // takes no argument
    Integer,
    Char,
    Text,
    Pointer,
    Float,
    Count, // %n
};

EFamily FamilyOf(unsigned short chType)
{
    switch (chType)
    {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return EFamily::Integer;
    case 'c':
    case 'C':
        return EFamily::Char;
    case 's':
    case 'S':
        return EFamily::Text;
    case 'p':
        return EFamily::Pointer;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return EFamily::Float;
    case 'n':
        return EFamily::Count;
    default:
        return EFamily::Unknown;
    }
}

// One parsed specifier: %[flags][width][.precision][length]type
struct CConversion
{
    bool bLeft = false;
    bool bPlus = false;
    bool bSpace = false;
    bool bZero = false;
    bool bAlternate = false;
    long long nWidth = 0;
    long long nPrecision = -1; // none
    ELength eLength = ELength::None;
    unsigned short chType = 0;
    EFamily eFamily = EFamily::Unknown;
};

// A number laid out as [prefix][zeros][body up to nSplit][inner zeros][rest of body]; the 0 flag
// turns the padding into leading zeros where bZeroPads.
struct CNumber
{
    const char* pPrefix = nullptr;
    int nPrefix = 0;
    long long nZeros = 0;
    const char* pBody = nullptr;
    long long nBody = 0;
    long long nSplit = 0;
    long long nInnerZeros = 0;
    bool bZeroPads = true;
};

void PutNumber(CBuilder& b, const CConversion& conversion, const CNumber& number)
{
    long long nZeros = number.nZeros;
    const long long nAll = number.nPrefix + nZeros + number.nBody + number.nInnerZeros;
    long long nPad = conversion.nWidth > nAll ? conversion.nWidth - nAll : 0;
    b.Reserve(nAll + nPad);
    if (conversion.bZero && !conversion.bLeft && number.bZeroPads)
    {
        nZeros += nPad;
        nPad = 0;
    }
    if (!conversion.bLeft)
        b.Fill(' ', nPad);
    b.PutAscii(number.pPrefix, number.nPrefix);
    b.Fill('0', nZeros);
    b.PutAscii(number.pBody, number.nSplit);
    b.Fill('0', number.nInnerZeros);
    b.PutAscii(number.pBody + number.nSplit, number.nBody - number.nSplit);
    if (conversion.bLeft)
        b.Fill(' ', nPad);
}

void PutPadded(CBuilder& b, const CConversion& conversion, const unsigned short* p, long long n)
{
    const long long nPad = conversion.nWidth > n ? conversion.nWidth - n : 0;
    b.Reserve(n + nPad);
    if (!conversion.bLeft)
        b.Fill(' ', nPad);
    b.Put(p, n);
    if (conversion.bLeft)
        b.Fill(' ', nPad);
}

// 8-bit text in the default code page, one unit per byte.
void PutAnsiPadded(CBuilder& b, const CConversion& conversion, const char* p, long long n)
{
    const long long nPad = conversion.nWidth > n ? conversion.nWidth - n : 0;
    b.Reserve(n + nPad);
    if (!conversion.bLeft)
        b.Fill(' ', nPad);
    // in pieces, since the conversion counts in int
    while (n > 0)
    {
        const int nPiece = n > 0x10000 ? 0x10000 : static_cast<int>(n);
        const int nDone = MultiByteToWideChar(CP_ACP, 0, p, nPiece, b.Tail(), nPiece);
        b.Advance(nDone);
        p += nPiece;
        n -= nPiece;
    }
    if (conversion.bLeft)
        b.Fill(' ', nPad);
}

bool IsInteger(const CArg& arg)
{
    return arg.eKind == CArg::Signed || arg.eKind == CArg::Unsigned || arg.eKind == CArg::Char;
}

// Digits of u in base B, written backwards so that they end at pEnd.
template <unsigned B> char* PutDigits(char* pEnd, unsigned long long u, const char* szDigits)
{
    // the common value of 32 bits goes the cheaper way
    if (u <= UINT_MAX)
    {
        unsigned int u32 = static_cast<unsigned int>(u);
        do
        {
            *--pEnd = szDigits[u32 % B];
            u32 /= B;
        } while (u32 != 0);
        return pEnd;
    }
    do
    {
        *--pEnd = szDigits[u % B];
        u /= B;
    } while (u != 0);
    return pEnd;
}

// An integer conversion: the value is cut to (or widened to) the bits its length modifier names,
// then read as signed for d and i, as unsigned otherwise.
void PutInteger(CBuilder& b, const CConversion& conversion, const CArg& arg)
{
    int nBits;
    switch (conversion.eLength)
    {
    case ELength::hh:
        nBits = 8;
        break;
    case ELength::h:
        nBits = 16;
        break;
    case ELength::I32:
        nBits = 32;
        break;
    case ELength::ll:
    case ELength::I64:
    case ELength::j:
        nBits = 64;
        break;
    default:
        nBits = 8 * arg.nSize;
        break;
    }
    const unsigned long long uMask = nBits >= 64 ? ~0ull : (1ull << nBits) - 1;
    unsigned long long u = arg.u & uMask;
    const unsigned short chType = conversion.chType;
    const bool bSigned = chType == 'd' || chType == 'i';
    const bool bNegative = bSigned && (u >> (nBits - 1)) != 0;
    if (bNegative)
        u = (~u + 1) & uMask;

    char aDigits[24];
    char* const pEnd = aDigits + sizeof(aDigits);
    char* pDigits = pEnd;
    // "%.0d" of 0 prints no digit at all
    if (u != 0 || conversion.nPrecision != 0)
    {
        if (chType == 'x')
            pDigits = PutDigits<16>(pEnd, u, "0123456789abcdef");
        else if (chType == 'X')
            pDigits = PutDigits<16>(pEnd, u, "0123456789ABCDEF");
        else if (chType == 'o')
            pDigits = PutDigits<8>(pEnd, u, "01234567");
        else
            pDigits = PutDigits<10>(pEnd, u, "0123456789");
    }

    CNumber number;
    number.pBody = pDigits;
    number.nBody = pEnd - pDigits;
    number.nSplit = number.nBody;
    number.nZeros = conversion.nPrecision > number.nBody ? conversion.nPrecision - number.nBody : 0;
    // # makes the first digit of an octal number a 0
    if (chType == 'o' && conversion.bAlternate && number.nZeros == 0 &&
        (number.nBody == 0 || *pDigits != '0'))
        number.nZeros = 1;
    // the 0 flag gives way to a precision
    number.bZeroPads = conversion.nPrecision < 0;

    char aPrefix[2];
    if (bNegative)
        aPrefix[number.nPrefix++] = '-';
    else if (bSigned && conversion.bPlus)
        aPrefix[number.nPrefix++] = '+';
    else if (bSigned && conversion.bSpace)
        aPrefix[number.nPrefix++] = ' ';
    else if ((chType == 'x' || chType == 'X') && conversion.bAlternate && u != 0)
    {
        aPrefix[number.nPrefix++] = '0';
        aPrefix[number.nPrefix++] = static_cast<char>(chType);
    }
    number.pPrefix = aPrefix;
    PutNumber(b, conversion, number);
}

// Where the exponent starts (at chExponent), or the end.
long long ExponentAt(const char* p, long long n, char chExponent)
{
    for (long long i = 0; i < n; ++i)
        if (p[i] == chExponent)
            return i;
    return n;
}

// The sign of a negative value, or the + or space that the flags ask for, into aPrefix.
void PutSign(CNumber& number, char* aPrefix, const CConversion& conversion, bool bNegative)
{
    if (bNegative)
        aPrefix[number.nPrefix++] = '-';
    else if (conversion.bPlus)
        aPrefix[number.nPrefix++] = '+';
    else if (conversion.bSpace)
        aPrefix[number.nPrefix++] = ' ';
    number.pPrefix = aPrefix;
}

// inf or nan (upper case for %E, %F, %G, %A), never padded with zeros.
void PutNotFinite(CBuilder& b, const CConversion& conversion, CNumber& number, bool bNan,
                  bool bUpper)
{
    number.pBody = bNan ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
    number.nBody = number.nSplit = 3;
    number.bZeroPads = false;
    PutNumber(b, conversion, number);
}

// No value has more digits after the point than this; the rest of a precision is zeros.
template <class T>
constexpr long long kExactDigits = std::numeric_limits<T>::digits > 53 ? 16500 : 1100;

// The digits after the point (%g: the significant ones) that the conversion asks for: 6 when not
// given, at least 1 for %g; for %a without a precision -1, the digits that show the value exactly.
long long FloatPrecision(const CConversion& conversion, char chLower)
{
    long long nPrecision = conversion.nPrecision;
    if (nPrecision < 0 && chLower != 'a')
        nPrecision = 6;
    if (chLower == 'g' && nPrecision == 0)
        nPrecision = 1;
    return nPrecision;
}

// A number's text as to_chars wrote it at the buffer's start: its length, where its exponent
// starts (or its length), the zeros that stand after its exact digits, and whether %g strips the
// fraction's zeros.
struct CFloatText
{
    long long nBody = 0;
    long long nSplit = 0;
    long long nInnerZeros = 0;
    bool bStrip = false;
};

// %g: the style of %e when its exponent X is below -4 or not below the precision P, else %f with
// P - 1 - X digits after the point.
template <class T>
CFloatText GeneralDigits(char* pFirst, char* pLast, T value, long long nPrecision, long long nExact,
                         bool bAlternate)
{
    CFloatText text;
    std::to_chars_result result = std::to_chars(pFirst, pLast, value, std::chars_format::scientific,
                                                static_cast<int>(nExact - 1));
    const long long nExponent = ExponentAt(pFirst, result.ptr - pFirst, 'e');
    int nX = 0;
    std::from_chars(pFirst + nExponent + 1 + (pFirst[nExponent + 1] == '+'), result.ptr, nX);
    if (nX >= -4 && nX < nPrecision)
    {
        const long long nFraction = nPrecision - 1 - nX;
        const long long nExactFraction = nFraction < kExactDigits<T> ? nFraction : kExactDigits<T>;
        result = std::to_chars(pFirst, pLast, value, std::chars_format::fixed,
                               static_cast<int>(nExactFraction));
        text.nInnerZeros = nFraction - nExactFraction;
    }
    else
        text.nInnerZeros = nPrecision - nExact;
    text.bStrip = !bAlternate;
    text.nBody = result.ptr - pFirst;
    return text;
}

// The digits of value for %f, %e, %a or %g, written at pFirst (to_chars, up to pLast), with
// nExact of its nPrecision digits exact.
template <class T>
CFloatText FloatDigits(char* pFirst, char* pLast, T value, char chLower, long long nPrecision,
                       long long nExact, bool bAlternate)
{
    CFloatText text;
    text.nInnerZeros = nPrecision - nExact;
    std::to_chars_result result{};
    switch (chLower)
    {
    case 'f':
        result =
            std::to_chars(pFirst, pLast, value, std::chars_format::fixed, static_cast<int>(nExact));
        break;
    case 'e':
        result = std::to_chars(pFirst, pLast, value, std::chars_format::scientific,
                               static_cast<int>(nExact));
        break;
    case 'a':
        result = nPrecision < 0 ? std::to_chars(pFirst, pLast, value, std::chars_format::hex)
                                : std::to_chars(pFirst, pLast, value, std::chars_format::hex,
                                                static_cast<int>(nExact));
        if (nPrecision < 0)
            text.nInnerZeros = 0;
        break;
    default:
        return GeneralDigits(pFirst, pLast, value, nPrecision, nExact, bAlternate);
    }
    text.nBody = result.ptr - pFirst;
    return text;
}

// %g drops the zeros at the end of the fraction, and a point with nothing after it; # keeps the
// point even with no digit after it. The buffer has room for that point.
void ShapePoint(char* pFirst, CFloatText& text, bool bAlternate)
{
    // nSplit > 0 first: optimised builds cannot tell that it is never negative.
    const bool bPoint = text.nSplit > 0 &&
                        std::memchr(pFirst, '.', static_cast<std::size_t>(text.nSplit)) != nullptr;
    if (text.bStrip)
    {
        text.nInnerZeros = 0;
        long long nKeep = text.nSplit;
        if (bPoint)
        {
            while (pFirst[nKeep - 1] == '0')
                --nKeep;
            if (pFirst[nKeep - 1] == '.')
                --nKeep;
        }
        std::memmove(pFirst + nKeep, pFirst + text.nSplit,
                     static_cast<std::size_t>(text.nBody - text.nSplit));
        text.nBody -= text.nSplit - nKeep;
        text.nSplit = nKeep;
    }
    else if (bAlternate && !bPoint)
    {
        std::memmove(pFirst + text.nSplit + 1, pFirst + text.nSplit,
                     static_cast<std::size_t>(text.nBody - text.nSplit));
        pFirst[text.nSplit] = '.';
        ++text.nBody;
    }
}

void ToUpper(char* p, long long n)
{
    for (long long i = 0; i < n; ++i)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

// A floating-point conversion, its digits exact as the standard library's to_chars gives them.
template <class T> void PutFloat(CBuilder& b, const CConversion& conversion, T value)
{
    const unsigned short chType = conversion.chType;
    const bool bUpper = chType == 'E' || chType == 'F' || chType == 'G' || chType == 'A';
    const char chLower = static_cast<char>(bUpper ? chType - 'A' + 'a' : chType);

    char aPrefix[3];
    CNumber number;
    PutSign(number, aPrefix, conversion, std::signbit(value));
    if (!std::isfinite(value))
        return PutNotFinite(b, conversion, number, std::isnan(value), bUpper);
    value = std::fabs(value);
    if (chLower == 'a')
    {
        aPrefix[number.nPrefix++] = '0';
        aPrefix[number.nPrefix++] = bUpper ? 'X' : 'x';
    }

    const long long nPrecision = FloatPrecision(conversion, chLower);
    const long long nExact = nPrecision < kExactDigits<T> ? nPrecision : kExactDigits<T>;
    // the integer digits of %f, a point the # flag adds, the exponent
    const long long nRoom = std::numeric_limits<T>::max_exponent10 + nExact + 32;
    char aLocal[512];
    std::unique_ptr<char[]> heap;
    char* const pFirst = nRoom <= static_cast<long long>(sizeof(aLocal))
                             ? aLocal
                             : (heap.reset(new char[static_cast<std::size_t>(nRoom)]), heap.get());
    char* const pLast = pFirst + nRoom - 1; // one left for the point of #

    CFloatText text =
        FloatDigits(pFirst, pLast, value, chLower, nPrecision, nExact, conversion.bAlternate);
    text.nSplit = ExponentAt(pFirst, text.nBody, chLower == 'a' ? 'p' : 'e');
    ShapePoint(pFirst, text, conversion.bAlternate);
    if (bUpper)
        ToUpper(pFirst, text.nBody);
    number.pBody = pFirst;
    number.nBody = text.nBody;
    number.nSplit = text.nSplit;
    number.nInnerZeros = text.nInnerZeros;
    PutNumber(b, conversion, number);
}

// The address as all the hex digits of a pointer, upper case; only the width and - apply.
void PutPointer(CBuilder& b, const CConversion& conversion, const void* p)
{
    char aDigits[2 * sizeof(void*)];
    auto u = reinterpret_cast<std::uintptr_t>(p);
    for (int i = static_cast<int>(sizeof(aDigits)) - 1; i >= 0; --i, u >>= 4)
        aDigits[i] = "0123456789ABCDEF"[u & 0xF];
    CConversion field;
    field.bLeft = conversion.bLeft;
    field.nWidth = conversion.nWidth;
    CNumber number;
    number.pBody = aDigits;
    number.nBody = number.nSplit = sizeof(aDigits);
    PutNumber(b, field, number);
}

// %C, %hc and %hs, %S take 8-bit text unless given l; %c and %s take wide text unless given h.
bool TakesAnsi(const CConversion& conversion)
{
    return conversion.chType == 'C' || conversion.chType == 'S' ? conversion.eLength != ELength::l
                                                                : conversion.eLength == ELength::h;
}

// Whether the length modifier means anything for the conversion.
bool LengthFits(const CConversion& conversion)
{
    const ELength eLength = conversion.eLength;
    switch (conversion.eFamily)
    {
    case EFamily::Char:
    case EFamily::Text:
        return eLength == ELength::None || eLength == ELength::h || eLength == ELength::l;
    case EFamily::Pointer:
        return eLength == ELength::None;
    case EFamily::Float:
        return eLength == ELength::None || eLength == ELength::l || eLength == ELength::L;
    default:
        return eLength != ELength::L;
    }
}

// False when the argument does not fit the conversion; nothing is written then.
bool PutArgument(CBuilder& b, const CConversion& conversion, const CArg& arg)
{
    if (!LengthFits(conversion))
        return false;
    switch (conversion.eFamily)
    {
    case EFamily::Integer:
        if (!IsInteger(arg))
            return false;
        PutInteger(b, conversion, arg);
        return true;
    case EFamily::Text: {
        static const unsigned short s_szNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        const bool bAnsi = TakesAnsi(conversion);
        const unsigned short* sz = nullptr;
        if (arg.eKind == CArg::Null)
            sz = s_szNull;
        else if (bAnsi && arg.eKind == CArg::AnsiText)
        {
            const char* psz = arg.psz;
            if (!psz)
                sz = s_szNull;
            else
            {
                // a precision bounds the reading too, so the text need not end within it
                long long n = 0;
                while ((conversion.nPrecision < 0 || n < conversion.nPrecision) && psz[n] != 0)
                    ++n;
                PutAnsiPadded(b, conversion, psz, n);
                return true;
            }
        }
        else if (!bAnsi && (arg.eKind == CArg::WideText || arg.eKind == CArg::WideString))
            sz = arg.sz ? arg.sz : s_szNull;
        else
            return false;
        long long n = 0;
        while ((conversion.nPrecision < 0 || n < conversion.nPrecision) && sz[n] != 0)
            ++n;
        PutPadded(b, conversion, sz, n);
        return true;
    }
    case EFamily::Char: {
        if (!IsInteger(arg))
            return false;
        const auto n = static_cast<long long>(arg.u);
        if (TakesAnsi(conversion))
        {
            // a char of either signedness
            if (arg.eKind == CArg::Signed ? n < SCHAR_MIN || n > UCHAR_MAX : arg.u > UCHAR_MAX)
                return false;
            const char ch = static_cast<char>(arg.u);
            PutAnsiPadded(b, conversion, &ch, 1);
            return true;
        }
        if (arg.eKind == CArg::Signed ? n < 0 || n > 0xFFFF : arg.u > 0xFFFF)
            return false;
        const auto ch = static_cast<unsigned short>(arg.u);
        PutPadded(b, conversion, &ch, 1);
        return true;
    }
    case EFamily::Pointer:
        if (arg.eKind != CArg::WideText && arg.eKind != CArg::AnsiText &&
            arg.eKind != CArg::Pointer && arg.eKind != CArg::Null)
            return false;
        PutPointer(b, conversion, arg.p);
        return true;
    case EFamily::Float:
        if (arg.eKind == CArg::Double)
            PutFloat(b, conversion, arg.d);
        else if (arg.eKind == CArg::LongDouble)
            PutFloat(b, conversion, *arg.pld);
        else
            return false;
        return true;
    default:
        return false; // %n is never honoured
    }
}

// Digits saturate, so a huge width or precision stays a huge count rather than wrapping.
long long ReadNumber(const unsigned short*& p)
{
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n <= INT_MAX)
            n = n * 10 + (*p - '0');
    return n;
}

// A width or precision given as *: a signed or unsigned number, saturated to the int range. The
// argument is used up even when it does not fit.
bool TakeStar(const CArg* pArgs, int nArgs, int& nArg, long long& n)
{
    if (nArg >= nArgs)
        return false;
    const CArg& arg = pArgs[nArg++];
    if (arg.eKind == CArg::Unsigned)
        n = arg.u > static_cast<unsigned long long>(INT_MAX) ? INT_MAX
                                                             : static_cast<long long>(arg.u);
    else if (arg.eKind == CArg::Signed)
    {
        const auto nValue = static_cast<long long>(arg.u);
        n = nValue > INT_MAX ? INT_MAX : (nValue < -INT_MAX ? -INT_MAX : nValue);
    }
    else
        return false;
    return true;
}

ELength ReadLength(const unsigned short*& p)
{
    switch (*p)
    {
    case 'h':
        return *++p == 'h' ? (++p, ELength::hh) : ELength::h;
    case 'l':
        return *++p == 'l' ? (++p, ELength::ll) : ELength::l;
    case 'I':
        if (p[1] == '6' && p[2] == '4')
            return p += 3, ELength::I64;
        if (p[1] == '3' && p[2] == '2')
            return p += 3, ELength::I32;
        return ELength::None; // the I is then taken for an unknown conversion
    case 'j':
        return ++p, ELength::j;
    case 'z':
        return ++p, ELength::z;
    case 't':
        return ++p, ELength::t;
    case 'L':
        return ++p, ELength::L;
    default:
        return ELength::None;
    }
}

} // namespace

void CString::FormatArgs(const unsigned short* szFormat, const nmsFormat::CArg* pArgs, int nArgs)
{
    if (!pArgs || nArgs < 0)
        nArgs = 0;
    CBuilder b;
    int nArg = 0;
    const unsigned short* p = szFormat;
    while (p && *p)
    {
        if (*p != '%')
        {
            const unsigned short* pText = p;
            while (*p && *p != '%')
                ++p;
            b.Append(pText, p - pText);
            continue;
        }
        const unsigned short* pPercent = p++;
        CConversion conversion;
        for (;; ++p)
        {
            if (*p == '-')
                conversion.bLeft = true;
            else if (*p == '+')
                conversion.bPlus = true;
            else if (*p == ' ')
                conversion.bSpace = true;
            else if (*p == '0')
                conversion.bZero = true;
            else if (*p == '#')
                conversion.bAlternate = true;
            else
                break;
        }
        bool bFits = true;
        if (*p == '*')
        {
            ++p;
            bFits = TakeStar(pArgs, nArgs, nArg, conversion.nWidth);
            if (conversion.nWidth < 0)
            {
                conversion.bLeft = true;
                conversion.nWidth = -conversion.nWidth;
            }
        }
        else
            conversion.nWidth = ReadNumber(p);
        if (*p == '.')
        {
            ++p;
            if (*p == '*')
            {
                ++p;
                bFits = TakeStar(pArgs, nArgs, nArg, conversion.nPrecision) && bFits;
                if (conversion.nPrecision < 0)
                    conversion.nPrecision = -1;
            }
            else
                conversion.nPrecision = ReadNumber(p);
        }
        conversion.eLength = ReadLength(p);
        conversion.chType = *p;
        conversion.eFamily = FamilyOf(conversion.chType);
        if (conversion.chType != 0)
            ++p;
        if (conversion.chType == '%' && p - pPercent == 2)
        {
            b.Append(p - 1, 1);
            continue;
        }
        if (conversion.eFamily == EFamily::Unknown)
        {
            b.Append(pPercent, p - pPercent);
            continue;
        }
        // the argument is used up even when it does not fit, so the later ones keep their places
        const CArg* pArg = nArg < nArgs ? &pArgs[nArg++] : nullptr;
        if (!bFits || !pArg || !PutArgument(b, conversion, *pArg))
            b.Append(pPercent, p - pPercent);
    }
    *this = b.Take();
}

namespace
{
// The next argument of a C argument list, taken as the conversion names it. An integer is read
// in the size it is passed in (int for hh, h and none; the host's long for l, z and t), then cut
// by the conversion as Format cuts it.
CArg TakeCArg(const CConversion& conversion, std::va_list& args, std::vector<long double>& vLong)
{
    CArg arg;
    const ELength eLength = conversion.eLength;
    const bool bWide = eLength == ELength::ll || eLength == ELength::I64 || eLength == ELength::j;
    const bool bLong = eLength == ELength::l || eLength == ELength::z || eLength == ELength::t;
    switch (conversion.eFamily)
    {
    case EFamily::Integer: {
        const bool bSigned = conversion.chType == 'd' || conversion.chType == 'i';
        arg.eKind = bSigned ? CArg::Signed : CArg::Unsigned;
        arg.nSize = bWide ? 8 : 4;
        if (bWide)
            arg.u = va_arg(args, unsigned long long);
        else if (bLong)
            arg.u = static_cast<unsigned long long>(
                bSigned ? static_cast<long long>(static_cast<int>(va_arg(args, long)))
                        : static_cast<long long>(static_cast<unsigned int>(va_arg(args, long))));
        else
            arg.u = bSigned ? static_cast<unsigned long long>(va_arg(args, int))
                            : static_cast<unsigned int>(va_arg(args, int));
        return arg;
    }
    case EFamily::Char:
        arg.eKind = CArg::Char;
        arg.nSize = 4;
        arg.u = TakesAnsi(conversion) ? static_cast<unsigned char>(va_arg(args, int))
                                      : static_cast<unsigned short>(va_arg(args, int));
        return arg;
    case EFamily::Text:
        if (TakesAnsi(conversion))
        {
            arg.eKind = CArg::AnsiText;
            arg.psz = va_arg(args, const char*);
        }
        else
        {
            arg.eKind = CArg::WideText;
            arg.sz = va_arg(args, const unsigned short*);
        }
        return arg;
    case EFamily::Pointer:
        arg.eKind = CArg::Pointer;
        arg.p = va_arg(args, const void*);
        return arg;
    case EFamily::Float:
        if (eLength == ELength::L)
        {
            vLong.push_back(va_arg(args, long double));
            arg.eKind = CArg::LongDouble;
            arg.pld = &vLong.back();
        }
        else
        {
            arg.eKind = CArg::Double;
            arg.d = va_arg(args, double);
        }
        return arg;
    case EFamily::Count:
        (void)va_arg(args, void*);
        return arg;
    default:
        return arg;
    }
}
} // namespace

void CString::FormatV(const unsigned short* szFormat, std::va_list args)
{
    std::va_list argsCopy;
    va_copy(argsCopy, args);
    // Every argument lies in the text before its conversion is put: long doubles stay where they
    // are pushed, as the vector is sized for one per specifier.
    std::size_t nPercents = 0;
    for (const unsigned short* q = szFormat; q && *q; ++q)
        nPercents += *q == '%' ? 1 : 0;
    std::vector<CArg> vArgs;
    std::vector<long double> vLong;
    vArgs.reserve(nPercents * 3 + 1);
    vLong.reserve(nPercents);
    const unsigned short* p = szFormat;
    while (p && *p)
    {
        if (*p++ != '%')
            continue;
        CConversion conversion;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '0' || *p == '#')
            ++p;
        auto takeStar = [&] {
            CArg arg;
            arg.eKind = CArg::Signed;
            arg.nSize = 4;
            arg.u = static_cast<unsigned long long>(va_arg(argsCopy, int));
            vArgs.push_back(arg);
        };
        if (*p == '*')
            ++p, takeStar();
        else
            (void)ReadNumber(p);
        if (*p == '.')
        {
            ++p;
            if (*p == '*')
                ++p, takeStar();
            else
                (void)ReadNumber(p);
        }
        conversion.eLength = ReadLength(p);
        conversion.chType = *p;
        conversion.eFamily = FamilyOf(conversion.chType);
        if (conversion.chType != 0)
            ++p;
        if (conversion.eFamily != EFamily::Unknown)
            vArgs.push_back(TakeCArg(conversion, argsCopy, vLong));
    }
    va_end(argsCopy);
    vArgs.push_back(CArg{});
    FormatArgs(szFormat, vArgs.data(), static_cast<int>(vArgs.size()) - 1);
}
