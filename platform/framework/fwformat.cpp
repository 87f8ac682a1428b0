#include "fwstring.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace
{
using nmsFormat::CArg;

// CString's own limit on a length.
constexpr long long kMaxLength = INT_MAX - 1;

// Collects the text on the stack; only a long result goes to the heap.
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
        if (nCapacity > kMaxLength)
            nCapacity = kMaxLength;
        std::unique_ptr<unsigned short[]> p(
            new unsigned short[static_cast<std::size_t>(nCapacity)]);
        std::memcpy(p.get(), m_p, static_cast<std::size_t>(m_nLength) * sizeof(unsigned short));
        m_heap = std::move(p);
        m_p = m_heap.get();
        m_nCapacity = nCapacity;
    }
    // These write within what Reserve made room for.
    void Put(const unsigned short* p, long long n)
    {
        std::memcpy(m_p + m_nLength, p, static_cast<std::size_t>(n) * sizeof(unsigned short));
        m_nLength += n;
    }
    void Fill(unsigned short ch, long long n)
    {
        for (long long i = 0; i < n; ++i)
            m_p[m_nLength++] = ch;
    }
    void Append(const unsigned short* p, long long n)
    {
        Reserve(n);
        Put(p, n);
    }

    const unsigned short* Data() const
    {
        return m_p;
    }
    int Length() const
    {
        return static_cast<int>(m_nLength);
    }

  private:
    unsigned short m_aLocal[256];
    std::unique_ptr<unsigned short[]> m_heap;
    unsigned short* m_p = m_aLocal;
    long long m_nLength = 0;
    long long m_nCapacity = 256;
};

// One parsed specifier: %[flags][width][.precision][h|hh|l|ll]conversion
struct CConversion
{
    bool bLeft = false;
    bool bPlus = false;
    bool bSpace = false;
    bool bZero = false;
    bool bAlternate = false;
    long long nWidth = 0;
    long long nPrecision = -1; // none
};

bool IsInteger(const CArg& arg)
{
    return arg.eKind == CArg::Signed || arg.eKind == CArg::Unsigned || arg.eKind == CArg::Char;
}

// The value of a non-negative integer argument.
unsigned long long Magnitude(const CArg& arg)
{
    return arg.eKind == CArg::Signed ? static_cast<unsigned long long>(arg.n) : arg.u;
}

// What %u, %x and %X print: a negative number as its two's complement at its promoted size.
unsigned long long UnsignedForm(const CArg& arg)
{
    if (arg.eKind != CArg::Signed || arg.n >= 0 || arg.nSize >= sizeof(unsigned long long))
        return Magnitude(arg);
    const unsigned long long uMask = (1ull << (8 * arg.nSize)) - 1;
    return static_cast<unsigned long long>(arg.n) & uMask;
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

// A width or precision given as *: a signed or unsigned number, saturated to the int range.
bool TakeStar(const CArg* pArgs, int nArgs, int& nArg, long long& n)
{
    if (nArg >= nArgs || (pArgs[nArg].eKind != CArg::Signed && pArgs[nArg].eKind != CArg::Unsigned))
        return false;
    const CArg& arg = pArgs[nArg++];
    if (arg.eKind == CArg::Unsigned)
        n = arg.u > static_cast<unsigned long long>(INT_MAX) ? INT_MAX
                                                             : static_cast<long long>(arg.u);
    else
        n = arg.n > INT_MAX ? INT_MAX : (arg.n < -INT_MAX ? -INT_MAX : arg.n);
    return true;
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

void PutInteger(CBuilder& b, const CConversion& conversion, unsigned short chConversion,
                bool bNegative, unsigned long long uMagnitude)
{
    const bool bSigned = chConversion == 'd' || chConversion == 'i';
    const bool bHex = chConversion == 'x' || chConversion == 'X';
    const char* szDigits = chConversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    unsigned short aDigits[24];
    int nDigits = 0;
    // "%.0d" of 0 prints no digit at all
    if (uMagnitude != 0 || conversion.nPrecision != 0)
    {
        unsigned short aReversed[24];
        const unsigned nBase = bHex ? 16 : 10;
        do
        {
            aReversed[nDigits++] = static_cast<unsigned short>(szDigits[uMagnitude % nBase]);
            uMagnitude /= nBase;
        } while (uMagnitude != 0);
        for (int i = 0; i < nDigits; ++i)
            aDigits[i] = aReversed[nDigits - 1 - i];
    }
    const bool bValueZero = nDigits == 0 || (nDigits == 1 && aDigits[0] == '0');

    unsigned short aPrefix[2];
    int nPrefix = 0;
    if (bNegative)
        aPrefix[nPrefix++] = '-';
    else if (bSigned && conversion.bPlus)
        aPrefix[nPrefix++] = '+';
    else if (bSigned && conversion.bSpace)
        aPrefix[nPrefix++] = ' ';
    else if (bHex && conversion.bAlternate && !bValueZero)
    {
        aPrefix[nPrefix++] = '0';
        aPrefix[nPrefix++] = chConversion;
    }

    long long nZeros = conversion.nPrecision > nDigits ? conversion.nPrecision - nDigits : 0;
    const long long nBody = nPrefix + nZeros + nDigits;
    long long nPad = conversion.nWidth > nBody ? conversion.nWidth - nBody : 0;
    b.Reserve(nBody + nPad);
    // the 0 flag pads with zeros after the sign, unless left-justified or given a precision
    if (conversion.bZero && !conversion.bLeft && conversion.nPrecision < 0)
    {
        nZeros += nPad;
        nPad = 0;
    }
    if (!conversion.bLeft)
        b.Fill(' ', nPad);
    b.Put(aPrefix, nPrefix);
    b.Fill('0', nZeros);
    b.Put(aDigits, nDigits);
    if (conversion.bLeft)
        b.Fill(' ', nPad);
}

// False when the argument does not fit the conversion; nothing is written then.
bool PutArgument(CBuilder& b, const CConversion& conversion, unsigned short chConversion,
                 const CArg& arg)
{
    switch (chConversion)
    {
    case 's': {
        if (arg.eKind != CArg::WideText)
            return false;
        static const unsigned short s_szNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        const unsigned short* sz = arg.sz ? arg.sz : s_szNull;
        // a precision bounds the reading too, so the text need not end within it
        long long n = 0;
        while ((conversion.nPrecision < 0 || n < conversion.nPrecision) && sz[n] != 0)
            ++n;
        PutPadded(b, conversion, sz, n);
        return true;
    }
    case 'c': {
        if (!IsInteger(arg) || (arg.eKind == CArg::Signed && arg.n < 0) || Magnitude(arg) > 0xFFFF)
            return false;
        const unsigned long long u = Magnitude(arg);
        const unsigned short ch = static_cast<unsigned short>(u);
        PutPadded(b, conversion, &ch, 1);
        return true;
    }
    case 'd':
    case 'i':
        if (!IsInteger(arg))
            return false;
        if (arg.eKind == CArg::Signed && arg.n < 0)
            PutInteger(b, conversion, chConversion, true,
                       0ull - static_cast<unsigned long long>(arg.n));
        else
            PutInteger(b, conversion, chConversion, false, Magnitude(arg));
        return true;
    case 'u':
    case 'x':
    case 'X':
        if (!IsInteger(arg))
            return false;
        PutInteger(b, conversion, chConversion, false, UnsignedForm(arg));
        return true;
    default:
        return false;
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
        for (int i = 0; i < 2 && (*p == 'h' || *p == 'l') && (i == 0 || *p == p[-1]); ++i)
            ++p;
        const unsigned short chConversion = *p;
        if (chConversion != 0)
            ++p;
        if (chConversion == '%' && p - pPercent == 2)
        {
            b.Append(p - 1, 1);
            continue;
        }
        const bool bTakesArgument = chConversion == 's' || chConversion == 'c' ||
                                    chConversion == 'd' || chConversion == 'i' ||
                                    chConversion == 'u' || chConversion == 'x' ||
                                    chConversion == 'X';
        // the argument is used up even when it does not fit, so the later ones keep their places
        if (!bFits || !bTakesArgument || nArg >= nArgs ||
            !PutArgument(b, conversion, chConversion, pArgs[nArg++]))
            b.Append(pPercent, p - pPercent);
    }
    *this = CString(b.Data(), b.Length());
}
