#include "services.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves unassigned stand for themselves.
constexpr unsigned short kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The unit of every byte.
constexpr auto kWide = [] {
    std::array<unsigned short, 256> aWide{};
    for (int i = 0; i < 256; ++i)
        aWide[i] = i >= 0x80 && i < 0xA0 ? kHigh1252[i - 0x80] : static_cast<unsigned short>(i);
    return aWide;
}();

// The byte for a unit, or -1 when the code page lacks it.
int ToByte(unsigned short u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == u)
            return 0x80 + i;
    return -1;
}

#if defined(__SSE2__)
// PERFORMANCE.md: vector widening.
// Widens the nCount bytes at pBytes as they stand, sixteen, eight or four at a time, while none of
// them lies in 0x80 to 0x9F; returns how many are done (nCount when all are). The last group may
// overlap the one before it, whose units it then writes again, the same.
int WidenUnchanged(const unsigned char* pBytes, int nCount, unsigned short* pTarget)
{
    const __m128i vZero = _mm_setzero_si128();
    // Taken as signed, 0x80 to 0x9F are the bytes below 0xA0; the others are 0xA0 and above, or
    // not negative.
    const __m128i vFirstKept = _mm_set1_epi8(static_cast<char>(0xA0));
    const auto Changes = [&](__m128i v) {
        return _mm_movemask_epi8(_mm_cmplt_epi8(v, vFirstKept));
    };
    if (nCount >= 16)
    {
        for (int i = 0;; i += 16)
        {
            if (i + 16 > nCount)
                i = nCount - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBytes + i));
            if (Changes(v) != 0)
                return i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget + i), _mm_unpacklo_epi8(v, vZero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget + i + 8),
                             _mm_unpackhi_epi8(v, vZero));
            if (i + 16 == nCount)
                return nCount;
        }
    }
    // Fewer than sixteen: the first and the last group of eight (or four), which may overlap.
    const auto Group = [&](int nGroup, int i) {
        std::uint64_t n = 0;
        std::memcpy(&n, pBytes + i, static_cast<std::size_t>(nGroup));
        // Through memory rather than a 64-bit register, which 32-bit x86 lacks.
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&n));
    };
    for (const int nGroup : {8, 4})
    {
        if (nCount < nGroup)
            continue;
        const __m128i vFirst = Group(nGroup, 0);
        const __m128i vLast = Group(nGroup, nCount - nGroup);
        if ((Changes(vFirst) | Changes(vLast)) != 0)
            return 0;
        const __m128i vFirstUnits = _mm_unpacklo_epi8(vFirst, vZero);
        const __m128i vLastUnits = _mm_unpacklo_epi8(vLast, vZero);
        if (nGroup == 8)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget), vFirstUnits);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget + nCount - 8), vLastUnits);
        }
        else
        {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pTarget), vFirstUnits);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pTarget + nCount - 4), vLastUnits);
        }
        return nCount;
    }
    return 0;
}
#endif

bool IsKnownCodePage(UINT nCodePage)
{
    return nCodePage == CP_ACP || nCodePage == 1252;
}

// Lower case by a fixed table: ASCII, Latin-1, Latin Extended-A (which holds the code page's
// Š, Œ, Ž, Ÿ) and Ƒ. Letters without a single lower-case unit (ß, µ, İ, ı) stay as they are.
unsigned short Fold(unsigned short u)
{
    if (u < 0x80)
        return u >= 'A' && u <= 'Z' ? static_cast<unsigned short>(u + 0x20) : u;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return static_cast<unsigned short>(u + 0x20);
    if ((u >= 0x0100 && u <= 0x012F) || (u >= 0x0132 && u <= 0x0137) ||
        (u >= 0x014A && u <= 0x0177))
        return static_cast<unsigned short>(u | 1);
    if ((u >= 0x0139 && u <= 0x0148) || (u >= 0x0179 && u <= 0x017E))
        return static_cast<unsigned short>(u + (u & 1));
    if (u == 0x0178)
        return 0x00FF;
    if (u == 0x0191)
        return 0x0192;
    return u;
}

// Upper case by the inverse of Fold's table.
unsigned short Raise(unsigned short u)
{
    if (u < 0x80)
        return u >= 'a' && u <= 'z' ? static_cast<unsigned short>(u - 0x20) : u;
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7)
        return static_cast<unsigned short>(u - 0x20);
    if ((u >= 0x0100 && u <= 0x012F) || (u >= 0x0132 && u <= 0x0137) ||
        (u >= 0x014A && u <= 0x0177))
        return static_cast<unsigned short>(u & ~1u);
    if ((u >= 0x013A && u <= 0x0148) || (u >= 0x017A && u <= 0x017E))
        return static_cast<unsigned short>(u - ((u & 1) ^ 1));
    if (u == 0x00FF)
        return 0x0178;
    if (u == 0x0192)
        return 0x0191;
    return u;
}

bool IsBlank(unsigned short u)
{
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// The units to convert, the zero included when nSource is -1; -1 for a bad count.
int FailConversion(DWORD dwError)
{
    SetLastError(dwError);
    return 0;
}

template <class T> int SourceLength(const T* pSource, int nSource)
{
    if (!pSource || nSource == 0 || nSource < -1)
        return -1;
    if (nSource > 0)
        return nSource;
    long long n = 0;
    while (pSource[n])
        ++n;
    return n < INT_MAX ? static_cast<int>(n + 1) : -1;
}
} // namespace

int nmsDefault::_wcsicmp(const unsigned short* sz1, const unsigned short* sz2)
{
    if (!sz1 || !sz2)
        return INT_MAX; // never equal, as the device's library answers a null text
    for (;; ++sz1, ++sz2)
    {
        // Equal units need no folding. PERFORMANCE.md: equal units first.
        if (*sz1 == *sz2)
        {
            if (*sz1 == 0)
                return 0;
            continue;
        }
        const int n1 = Fold(*sz1);
        const int n2 = Fold(*sz2);
        if (n1 != n2 || n1 == 0)
            return n1 - n2;
    }
}

DWORD CharUpperBuffW(unsigned short* sz, DWORD cchLength)
{
    if (!sz)
        return 0;
    for (DWORD i = 0; i < cchLength; ++i)
        sz[i] = Raise(sz[i]);
    return cchLength;
}

DWORD CharLowerBuffW(unsigned short* sz, DWORD cchLength)
{
    if (!sz)
        return 0;
    for (DWORD i = 0; i < cchLength; ++i)
        sz[i] = Fold(sz[i]);
    return cchLength;
}

int nmsDefault::_wtoi(const unsigned short* sz)
{
    if (!sz)
        return 0;
    while (IsBlank(*sz))
        ++sz;
    const bool bNegative = *sz == '-';
    if (*sz == '-' || *sz == '+')
        ++sz;
    // Summed as a negative number, whose range reaches INT_MIN.
    int n = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz)
    {
        const int nDigit = *sz - '0';
        if (n < (INT_MIN + nDigit) / 10)
            return bNegative ? INT_MIN : INT_MAX;
        n = n * 10 - nDigit;
    }
    if (bNegative)
        return n;
    return n == INT_MIN ? INT_MAX : -n;
}

int nmsDefault::MultiByteToWideChar(UINT nCodePage, DWORD, const char* pSource, int nSource,
                                    unsigned short* pTarget, int nTarget)
{
    const int nCount = SourceLength(pSource, nSource);
    if (!IsKnownCodePage(nCodePage) || nCount < 0 || nTarget < 0 || (nTarget != 0 && !pTarget))
        return FailConversion(ERROR_INVALID_PARAMETER);
    if (nTarget == 0)
        return nCount;
    if (nTarget < nCount)
        return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    // Only 0x80 to 0x9F change on the way: with vectors, the run before the first of them is
    // widened as it stands; the rest goes through the table.
    const auto* pBytes = reinterpret_cast<const unsigned char*>(pSource);
    int i = 0;
#if defined(__SSE2__)
    i = WidenUnchanged(pBytes, nCount, pTarget);
#endif
    for (; i < nCount; ++i)
        pTarget[i] = kWide[pBytes[i]];
    return nCount;
}

int nmsDefault::WideCharToMultiByte(UINT nCodePage, DWORD, const unsigned short* pSource,
                                    int nSource, char* pTarget, int nTarget, const char* szDefault,
                                    BOOL* pbUsedDefault)
{
    const int nCount = SourceLength(pSource, nSource);
    if (!IsKnownCodePage(nCodePage) || nCount < 0 || nTarget < 0 || (nTarget != 0 && !pTarget))
        return FailConversion(ERROR_INVALID_PARAMETER);
    if (nTarget != 0 && nTarget < nCount)
        return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    const char chDefault = szDefault ? szDefault[0] : '?';
    bool bUsedDefault = false;
    int i = 0;
#if defined(__SSE2__)
    // Blocks of sixteen units below 0x80 narrow as they stand, two vectors packed into one.
    // PERFORMANCE.md: narrowing in vectors and words.
    const __m128i vHigh = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; nTarget != 0 && i + 16 <= nCount; i += 16)
    {
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + i));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + i + 8));
        const __m128i vMasked = _mm_and_si128(_mm_or_si128(v1, v2), vHigh);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(vMasked, _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pTarget + i), _mm_packus_epi16(v1, v2));
    }
#endif
    if constexpr (std::endian::native == std::endian::little)
    {
        // The rest in runs of four, their low bytes packed together in one word; from the first
        // run that holds another unit on, the units go one by one.
        for (; nTarget != 0 && i + 4 <= nCount; i += 4)
        {
            std::uint64_t n;
            std::memcpy(&n, pSource + i, sizeof n);
            if ((n & 0xFF80FF80FF80FF80u) != 0)
                break;
            n = (n | (n >> 8)) & 0x0000FFFF0000FFFFu;
            const auto nBytes = static_cast<std::uint32_t>(n | (n >> 16));
            std::memcpy(pTarget + i, &nBytes, sizeof nBytes);
        }
    }
    for (; i < nCount; ++i)
    {
        const int nByte = ToByte(pSource[i]);
        bUsedDefault = bUsedDefault || nByte < 0;
        if (nTarget != 0)
            pTarget[i] = nByte < 0 ? chDefault : static_cast<char>(nByte);
    }
    if (pbUsedDefault)
        *pbUsedDefault = bUsedDefault ? TRUE : FALSE;
    return nCount;
}
