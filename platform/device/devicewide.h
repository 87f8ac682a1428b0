#pragma once

// The device's wide C routines, with the meaning they have on the device, where wchar_t is a
// 16-bit unit. The host's own (<cwchar>, <cwctype>, std::wstring) are built for its 32-bit wchar_t
// and give wrong results on 16-bit text without a word: wcslen(L"hello") there counts pairs of
// units. So every name below is taken over by a macro for the function of nmsDeviceText, after the
// host's headers that declare them have been read; std::wcslen and the like then do not compile,
// rather than run wrong. Letter case goes by the platform's fixed table, never the locale;
// printf-style output by CString::Format's grammar; the console gets UTF-8.

static_assert(sizeof(wchar_t) == 2,
              "a device program is built with 16-bit wchar_t: add -fshort-wchar, or build it "
              "through orlixservice-device (pkg-config) or OrlixService::Device (CMake)");

// Read before the macros below take the names over.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <wchar.h>
#include <wctype.h>

#include "orlix/coresys.h"
#include "orlix/fwstring.h"
#include "orlix/utf8.h"

namespace nmsDeviceText
{
inline unsigned short Unit(unsigned int ch) noexcept
{
    return static_cast<unsigned short>(ch);
}

inline std::size_t wcslen(const wchar_t* sz) noexcept
{
    std::size_t n = 0;
    while (sz[n])
        ++n;
    return n;
}

inline wchar_t* wcscpy(wchar_t* szTarget, const wchar_t* szSource) noexcept
{
    std::size_t i = 0;
    for (; szSource[i]; ++i)
        szTarget[i] = szSource[i];
    szTarget[i] = 0;
    return szTarget;
}

// As the C routine: at most n units, the rest of n filled with zeros, no zero when szSource is n
// units or longer.
inline wchar_t* wcsncpy(wchar_t* szTarget, const wchar_t* szSource, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i < n && szSource[i]; ++i)
        szTarget[i] = szSource[i];
    for (; i < n; ++i)
        szTarget[i] = 0;
    return szTarget;
}

inline wchar_t* wcscat(wchar_t* szTarget, const wchar_t* szSource) noexcept
{
    wcscpy(szTarget + wcslen(szTarget), szSource);
    return szTarget;
}

// At most n units of szSource, and always a zero.
inline wchar_t* wcsncat(wchar_t* szTarget, const wchar_t* szSource, std::size_t n) noexcept
{
    wchar_t* p = szTarget + wcslen(szTarget);
    std::size_t i = 0;
    for (; i < n && szSource[i]; ++i)
        p[i] = szSource[i];
    p[i] = 0;
    return szTarget;
}

inline int wcsncmp(const wchar_t* sz1, const wchar_t* sz2, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const unsigned short u1 = Unit(static_cast<unsigned short>(sz1[i]));
        const unsigned short u2 = Unit(static_cast<unsigned short>(sz2[i]));
        if (u1 != u2 || u1 == 0)
            return u1 < u2 ? -1 : (u1 > u2 ? 1 : 0);
    }
    return 0;
}

inline int wcscmp(const wchar_t* sz1, const wchar_t* sz2) noexcept
{
    return wcsncmp(sz1, sz2, static_cast<std::size_t>(-1));
}

inline unsigned int towupper(unsigned int ch) noexcept
{
    unsigned short u = Unit(ch);
    (void)CharUpperBuffW(&u, 1);
    return ch > 0xFFFF ? ch : u;
}

inline unsigned int towlower(unsigned int ch) noexcept
{
    unsigned short u = Unit(ch);
    (void)CharLowerBuffW(&u, 1);
    return ch > 0xFFFF ? ch : u;
}

// Blanks are space and tab to carriage return, as everywhere on the platform.
inline int iswspace(unsigned int ch) noexcept
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

inline int iswdigit(unsigned int ch) noexcept
{
    return ch >= '0' && ch <= '9';
}

inline int iswxdigit(unsigned int ch) noexcept
{
    return iswdigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A letter is what has another case in the table, and ß.
inline int iswalpha(unsigned int ch) noexcept
{
    return ch <= 0xFFFF && (towupper(ch) != ch || towlower(ch) != ch || ch == 0xDF);
}

inline int iswalnum(unsigned int ch) noexcept
{
    return iswalpha(ch) || iswdigit(ch);
}

inline int iswupper(unsigned int ch) noexcept
{
    return towlower(ch) != ch;
}

inline int iswlower(unsigned int ch) noexcept
{
    return towupper(ch) != ch;
}

inline int _wcsnicmp(const wchar_t* sz1, const wchar_t* sz2, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const unsigned int u1 = towlower(Unit(static_cast<unsigned short>(sz1[i])));
        const unsigned int u2 = towlower(Unit(static_cast<unsigned short>(sz2[i])));
        if (u1 != u2 || u1 == 0)
            return static_cast<int>(u1) - static_cast<int>(u2);
    }
    return 0;
}

inline int _wcsicmp(const wchar_t* sz1, const wchar_t* sz2) noexcept
{
    return ::_wcsicmp(nmsWide::Units(sz1), nmsWide::Units(sz2));
}

inline wchar_t* _wcsupr(wchar_t* sz) noexcept
{
    (void)CharUpperBuffW(nmsWide::Units(sz), static_cast<DWORD>(wcslen(sz)));
    return sz;
}

inline wchar_t* _wcslwr(wchar_t* sz) noexcept
{
    (void)CharLowerBuffW(nmsWide::Units(sz), static_cast<DWORD>(wcslen(sz)));
    return sz;
}

// The first / last ch in sz (its zero counts for ch 0); null when absent.
inline wchar_t* wcschr(const wchar_t* sz, wchar_t ch) noexcept
{
    for (;; ++sz)
    {
        if (*sz == ch)
            return const_cast<wchar_t*>(sz);
        if (*sz == 0)
            return nullptr;
    }
}

inline wchar_t* wcsrchr(const wchar_t* sz, wchar_t ch) noexcept
{
    const wchar_t* pFound = nullptr;
    for (;; ++sz)
    {
        if (*sz == ch)
            pFound = sz;
        if (*sz == 0)
            return const_cast<wchar_t*>(pFound);
    }
}

inline wchar_t* wcsstr(const wchar_t* sz, const wchar_t* szSub) noexcept
{
    const std::size_t nSub = wcslen(szSub);
    for (;; ++sz)
    {
        if (wcsncmp(sz, szSub, nSub) == 0)
            return const_cast<wchar_t*>(sz);
        if (*sz == 0)
            return nullptr;
    }
}

inline std::size_t wcsspn(const wchar_t* sz, const wchar_t* szSet) noexcept
{
    std::size_t n = 0;
    while (sz[n] && wcschr(szSet, sz[n]))
        ++n;
    return n;
}

inline std::size_t wcscspn(const wchar_t* sz, const wchar_t* szSet) noexcept
{
    std::size_t n = 0;
    while (sz[n] && !wcschr(szSet, sz[n]))
        ++n;
    return n;
}

inline wchar_t* wcspbrk(const wchar_t* sz, const wchar_t* szSet) noexcept
{
    const std::size_t n = wcscspn(sz, szSet);
    return sz[n] ? const_cast<wchar_t*>(sz + n) : nullptr;
}

// The next token of sz (null: of the text the last call went through), ending at one of
// szDelimiters, which is overwritten with a zero; null when only delimiters are left. *ppPlace
// keeps where the next call goes on.
inline wchar_t* wcstok(wchar_t* sz, const wchar_t* szDelimiters, wchar_t** ppPlace) noexcept
{
    wchar_t* p = sz ? sz : *ppPlace;
    if (!p)
        return nullptr;
    p += wcsspn(p, szDelimiters);
    wchar_t* pEnd = p + wcscspn(p, szDelimiters);
    *ppPlace = *pEnd ? pEnd + 1 : pEnd;
    if (*p == 0)
        return nullptr;
    *pEnd = 0;
    return p;
}

// The device's form keeps the place itself, one for each thread, as its C library does.
inline wchar_t* wcstok(wchar_t* sz, const wchar_t* szDelimiters) noexcept
{
    thread_local wchar_t* pPlace = nullptr;
    return wcstok(sz, szDelimiters, &pPlace);
}

// Blanks, a sign, then digits of nBase (2 to 36; 0 reads 0x as hex and a leading 0 as octal);
// *pEnd is the first unit not read (sz when no digit was). The value saturates at the device's
// 32-bit limits: LONG_MIN and LONG_MAX of a 32-bit long for wcstol, 0xFFFFFFFF for wcstoul (whose
// minus sign negates, as the C routine's). A bad base reads nothing.
inline unsigned long long ReadNumber(const wchar_t* sz, wchar_t** pEnd, int nBase, bool& bNegative,
                                     bool& bOverflow) noexcept
{
    const wchar_t* p = sz;
    bNegative = false;
    bOverflow = false;
    while (iswspace(Unit(static_cast<unsigned short>(*p))))
        ++p;
    if (*p == '-' || *p == '+')
        bNegative = *p++ == '-';
    if ((nBase == 0 || nBase == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        iswxdigit(Unit(static_cast<unsigned short>(p[2]))))
    {
        p += 2;
        nBase = 16;
    }
    else if (nBase == 0)
        nBase = p[0] == '0' ? 8 : 10;
    unsigned long long n = 0;
    const wchar_t* pDigits = p;
    if (nBase >= 2 && nBase <= 36)
        for (;; ++p)
        {
            const unsigned int u = Unit(static_cast<unsigned short>(*p));
            const int nDigit = u >= '0' && u <= '9'   ? static_cast<int>(u - '0')
                               : u >= 'a' && u <= 'z' ? static_cast<int>(u - 'a' + 10)
                               : u >= 'A' && u <= 'Z' ? static_cast<int>(u - 'A' + 10)
                                                      : 99;
            if (nDigit >= nBase)
                break;
            n = n * static_cast<unsigned>(nBase) + static_cast<unsigned>(nDigit);
            if (n > 0xFFFFFFFFull)
            {
                bOverflow = true;
                n = 0x100000000ull; // past every limit, and no longer growing
            }
        }
    if (pEnd)
        *pEnd = const_cast<wchar_t*>(p == pDigits ? sz : p);
    return n;
}

inline long wcstol(const wchar_t* sz, wchar_t** pEnd, int nBase) noexcept
{
    bool bNegative = false;
    bool bOverflow = false;
    const unsigned long long n = ReadNumber(sz, pEnd, nBase, bNegative, bOverflow);
    if (bNegative)
        return n > 0x80000000ull ? -0x7FFFFFFFL - 1 : -static_cast<long>(n);
    return n > 0x7FFFFFFFull ? 0x7FFFFFFFL : static_cast<long>(n);
}

inline unsigned long wcstoul(const wchar_t* sz, wchar_t** pEnd, int nBase) noexcept
{
    bool bNegative = false;
    bool bOverflow = false;
    const unsigned long long n = ReadNumber(sz, pEnd, nBase, bNegative, bOverflow);
    if (bOverflow)
        return 0xFFFFFFFFul;
    return bNegative ? static_cast<unsigned long>(static_cast<std::uint32_t>(0u - n)) : n;
}

inline int _wtoi(const wchar_t* sz) noexcept
{
    return ::_wtoi(nmsWide::Units(sz));
}

inline long _wtol(const wchar_t* sz) noexcept
{
    return ::_wtoi(nmsWide::Units(sz));
}

// n in nRadix (2 to 36) into szBuffer, with a minus sign for a negative one in radix 10 only.
inline wchar_t* _i64tow(long long n, wchar_t* szBuffer, int nRadix) noexcept
{
    if (nRadix < 2 || nRadix > 36)
    {
        szBuffer[0] = 0;
        return szBuffer;
    }
    const bool bNegative = n < 0 && nRadix == 10;
    unsigned long long u =
        bNegative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    wchar_t aDigits[66];
    int nDigits = 0;
    do
    {
        const unsigned nDigit = static_cast<unsigned>(u % static_cast<unsigned>(nRadix));
        aDigits[nDigits++] = static_cast<wchar_t>(nDigit < 10 ? '0' + nDigit : 'a' + nDigit - 10);
        u /= static_cast<unsigned>(nRadix);
    } while (u);
    wchar_t* p = szBuffer;
    if (bNegative)
        *p++ = '-';
    while (nDigits)
        *p++ = aDigits[--nDigits];
    *p = 0;
    return szBuffer;
}

inline wchar_t* _itow(int n, wchar_t* szBuffer, int nRadix) noexcept
{
    // a negative int in another radix is its 32-bit two's complement
    return nRadix == 10 ? _i64tow(n, szBuffer, nRadix)
                        : _i64tow(static_cast<unsigned int>(n), szBuffer, nRadix);
}

inline wchar_t* _ltow(long n, wchar_t* szBuffer, int nRadix) noexcept
{
    return _itow(static_cast<int>(n), szBuffer, nRadix);
}

inline wchar_t* _ultow(unsigned long n, wchar_t* szBuffer, int nRadix) noexcept
{
    return _i64tow(static_cast<long long>(static_cast<std::uint32_t>(n)), szBuffer, nRadix);
}

// Copies the formatted text into szBuffer: all of it when nSize is -1 (the caller's buffer is
// large enough, as the device's unbounded forms assume), else at most nSize units with the zero.
// The length, or -1 when it did not fit (the buffer then holds as much as fits and a zero).
inline int PutText(wchar_t* szBuffer, long long nSize, const CString& s) noexcept
{
    const int nLength = s.GetLength();
    if (nSize < 0)
        nSize = static_cast<long long>(nLength) + 1;
    if (!szBuffer || nSize == 0)
        return nLength < nSize ? nLength : -1;
    const long long nCopy = nLength < nSize ? nLength : nSize - 1;
    std::memcpy(szBuffer, s.GetString(), static_cast<std::size_t>(nCopy) * sizeof(wchar_t));
    szBuffer[nCopy] = 0;
    return nLength < nSize ? nLength : -1;
}

// Writes to a host stream as UTF-8, in one write.
inline int PutConsole(std::FILE* pStream, const CString& s) noexcept
{
    std::string str;
    (void)nmsWide::ToUtf8(static_cast<const unsigned short*>(s),
                          static_cast<std::size_t>(s.GetLength()), str,
                          nmsWide::EUnpaired::Replace);
    if (std::fwrite(str.data(), 1, str.size(), pStream) != str.size())
        return -1;
    return s.GetLength();
}

template <class... TArgs> CString Formatted(const wchar_t* szFormat, const TArgs&... args)
{
    CString s;
    s.Format(nmsWide::Units(szFormat), args...);
    return s;
}

inline CString FormattedV(const wchar_t* szFormat, std::va_list args)
{
    CString s;
    s.FormatV(nmsWide::Units(szFormat), args);
    return s;
}

// The device's swprintf: unbounded, the length written.
template <class... TArgs>
int swprintf(wchar_t* szBuffer, const wchar_t* szFormat, const TArgs&... args)
{
    return PutText(szBuffer, -1, Formatted(szFormat, args...));
}

// The standard one with a size: -1 when the text did not fit (cut, with its zero).
template <class... TArgs>
int swprintf(wchar_t* szBuffer, std::size_t nSize, const wchar_t* szFormat, const TArgs&... args)
{
    return PutText(szBuffer, static_cast<long long>(nSize), Formatted(szFormat, args...));
}

// At most nCount units; a text of exactly nCount units gets no zero, a longer one is cut and
// gives -1, as on the device.
inline int PutCounted(wchar_t* szBuffer, std::size_t nCount, const CString& s) noexcept
{
    const std::size_t nLength = static_cast<std::size_t>(s.GetLength());
    const std::size_t nCopy = nLength < nCount ? nLength : nCount;
    if (szBuffer && nCopy > 0)
        std::memcpy(szBuffer, s.GetString(), nCopy * sizeof(wchar_t));
    if (nLength < nCount && szBuffer)
        szBuffer[nLength] = 0;
    return nLength <= nCount ? static_cast<int>(nLength) : -1;
}

template <class... TArgs>
int _snwprintf(wchar_t* szBuffer, std::size_t nCount, const wchar_t* szFormat, const TArgs&... args)
{
    return PutCounted(szBuffer, nCount, Formatted(szFormat, args...));
}

inline int _vsnwprintf(wchar_t* szBuffer, std::size_t nCount, const wchar_t* szFormat,
                       std::va_list args)
{
    return PutCounted(szBuffer, nCount, FormattedV(szFormat, args));
}

inline int vswprintf(wchar_t* szBuffer, const wchar_t* szFormat, std::va_list args)
{
    return PutText(szBuffer, -1, FormattedV(szFormat, args));
}

inline int vswprintf(wchar_t* szBuffer, std::size_t nSize, const wchar_t* szFormat,
                     std::va_list args)
{
    return PutText(szBuffer, static_cast<long long>(nSize), FormattedV(szFormat, args));
}

// At most 1024 units with the zero, as the device's wsprintf writes; the length written.
template <class... TArgs>
int wsprintfW(wchar_t* szBuffer, const wchar_t* szFormat, const TArgs&... args)
{
    const int n = PutText(szBuffer, 1024, Formatted(szFormat, args...));
    return n < 0 ? 1023 : n;
}

template <class... TArgs> int wprintf(const wchar_t* szFormat, const TArgs&... args)
{
    return PutConsole(stdout, Formatted(szFormat, args...));
}

template <class... TArgs>
int fwprintf(std::FILE* pStream, const wchar_t* szFormat, const TArgs&... args)
{
    return PutConsole(pStream, Formatted(szFormat, args...));
}

inline int vwprintf(const wchar_t* szFormat, std::va_list args)
{
    return PutConsole(stdout, FormattedV(szFormat, args));
}

inline int vfwprintf(std::FILE* pStream, const wchar_t* szFormat, std::va_list args)
{
    return PutConsole(pStream, FormattedV(szFormat, args));
}

// A line's text as UTF-8 on the console; -1 at its end.
inline int _putws(const wchar_t* sz)
{
    return PutConsole(stdout, CString(nmsWide::Units(sz)) + CString("\n"));
}
} // namespace nmsDeviceText

// From here on the device's names are the routines above.
#define wcslen nmsDeviceText::wcslen
#define wcscpy nmsDeviceText::wcscpy
#define wcsncpy nmsDeviceText::wcsncpy
#define wcscat nmsDeviceText::wcscat
#define wcsncat nmsDeviceText::wcsncat
#define wcscmp nmsDeviceText::wcscmp
#define wcsncmp nmsDeviceText::wcsncmp
#define _wcsicmp nmsDeviceText::_wcsicmp
#define _wcsnicmp nmsDeviceText::_wcsnicmp
#define _wcsupr nmsDeviceText::_wcsupr
#define _wcslwr nmsDeviceText::_wcslwr
#define wcschr nmsDeviceText::wcschr
#define wcsrchr nmsDeviceText::wcsrchr
#define wcsstr nmsDeviceText::wcsstr
#define wcsspn nmsDeviceText::wcsspn
#define wcscspn nmsDeviceText::wcscspn
#define wcspbrk nmsDeviceText::wcspbrk
#define wcstok nmsDeviceText::wcstok
#define wcstol nmsDeviceText::wcstol
#define wcstoul nmsDeviceText::wcstoul
#define _wtoi nmsDeviceText::_wtoi
#define _wtol nmsDeviceText::_wtol
#define _itow nmsDeviceText::_itow
#define _ltow nmsDeviceText::_ltow
#define _ultow nmsDeviceText::_ultow
#define _i64tow nmsDeviceText::_i64tow
#define iswspace nmsDeviceText::iswspace
#define iswdigit nmsDeviceText::iswdigit
#define iswxdigit nmsDeviceText::iswxdigit
#define iswalpha nmsDeviceText::iswalpha
#define iswalnum nmsDeviceText::iswalnum
#define iswupper nmsDeviceText::iswupper
#define iswlower nmsDeviceText::iswlower
#define towupper nmsDeviceText::towupper
#define towlower nmsDeviceText::towlower
#define swprintf nmsDeviceText::swprintf
#define _snwprintf nmsDeviceText::_snwprintf
#define _vsnwprintf nmsDeviceText::_vsnwprintf
#define vswprintf nmsDeviceText::vswprintf
#define wsprintfW nmsDeviceText::wsprintfW
#define wsprintf wsprintfW
#define wprintf nmsDeviceText::wprintf
#define fwprintf nmsDeviceText::fwprintf
#define vwprintf nmsDeviceText::vwprintf
#define vfwprintf nmsDeviceText::vfwprintf
#define _putws nmsDeviceText::_putws
