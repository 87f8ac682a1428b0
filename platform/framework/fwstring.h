#pragma once

// CString: the framework's string of 16-bit units. Copies share one reference-counted block (text
// and counts together) until one side changes; the counts are atomic, so several threads may copy
// and destroy copies of one string at once (changing one object stays a one-thread business).
// No operation reads or writes outside the text for any index or count, negative ones included:
// an index out of range reads 0, a count out of range is clamped. Running out of memory, or a
// length past INT_MAX - 1 units, throws std::bad_alloc and leaves the string as it was.

#include "coresys.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class CString;

namespace nmsFormat
{
// One argument of CString::Format, checked against its specifier when the text is built.
struct CArg
{
    enum EKind : unsigned char
    {
        None,
        Signed,
        Unsigned,
        Char,       // char16_t: a unit for %c, a number for the integer conversions
        WideText,   // a pointer to 16-bit text, for %s and %p
        WideString, // a CString, for %s only
        AnsiText,   // a pointer to 8-bit text, for %S and %p
        Pointer,    // any other object pointer, for %p
        Null,       // nullptr: "(null)" under %s and %S, 0 under %p
        Double,
        LongDouble,
    };
    EKind eKind = None;
    // Of an integer: its size in bytes after the promotion to int.
    unsigned char nSize = 0;
    union {
        unsigned long long u = 0; // an integer, a signed one sign-extended
        const unsigned short* sz;
        const char* psz;
        const void* p;
        double d;
        const long double* pld; // the caller's own value, alive for the call
    };
};

// What Format takes: numbers, enumerations, object pointers, nullptr and CString. Anything
// else (std::string, a function pointer, a class) is refused when the call is compiled.
template <class T, class TValue = std::decay_t<T>>
inline constexpr bool kFormattable = std::is_same_v<TValue, CString> ||
                                     std::is_arithmetic_v<TValue> || std::is_enum_v<TValue> ||
                                     std::is_null_pointer_v<TValue> ||
                                     (std::is_pointer_v<TValue> &&
                                      !std::is_function_v<std::remove_pointer_t<TValue>>);

template <class T> CArg MakeArg(const T& value)
{
    using TValue = std::decay_t<T>;
    CArg arg;
    if constexpr (std::is_same_v<TValue, CString>)
    {
        arg.eKind = CArg::WideString;
        arg.sz = static_cast<const unsigned short*>(value);
    }
    else if constexpr (std::is_same_v<TValue, const unsigned short*> ||
                       std::is_same_v<TValue, unsigned short*>)
    {
        arg.eKind = CArg::WideText;
        arg.sz = value;
    }
    else if constexpr (std::is_same_v<TValue, const char16_t*> || std::is_same_v<TValue, char16_t*>)
    {
        arg.eKind = CArg::WideText;
        arg.sz = reinterpret_cast<const unsigned short*>(value);
    }
#if ORLIX_SHORT_WCHAR
    else if constexpr (std::is_same_v<TValue, const wchar_t*> || std::is_same_v<TValue, wchar_t*>)
    {
        arg.eKind = CArg::WideText;
        arg.sz = nmsWide::Units(value);
    }
#endif
    else if constexpr (std::is_same_v<TValue, const char*> || std::is_same_v<TValue, char*>)
    {
        arg.eKind = CArg::AnsiText;
        arg.psz = value;
    }
    else if constexpr (std::is_same_v<TValue, std::nullptr_t>)
    {
        arg.eKind = CArg::Null;
        arg.p = nullptr;
    }
    else if constexpr (std::is_pointer_v<TValue>)
    {
        arg.eKind = CArg::Pointer;
        arg.p = const_cast<const void*>(static_cast<const volatile void*>(value));
    }
    else if constexpr (std::is_same_v<TValue, bool>)
    {
        arg.eKind = CArg::Unsigned;
        arg.nSize = sizeof(int);
        arg.u = value ? 1u : 0u;
    }
    else if constexpr (std::is_same_v<TValue, char16_t>
#if ORLIX_SHORT_WCHAR
                       || std::is_same_v<TValue, wchar_t>
#endif
    )
    {
        arg.eKind = CArg::Char;
        arg.nSize = sizeof(int);
        arg.u = value;
    }
    else if constexpr (std::is_enum_v<TValue>)
    {
        return MakeArg(static_cast<std::underlying_type_t<TValue>>(value));
    }
    else if constexpr (std::is_integral_v<TValue>)
    {
        arg.eKind = std::is_signed_v<TValue> ? CArg::Signed : CArg::Unsigned;
        arg.nSize = sizeof(TValue) < sizeof(int) ? sizeof(int) : sizeof(TValue);
        arg.u = static_cast<unsigned long long>(value); // sign-extends a signed value
    }
    else if constexpr (std::is_same_v<TValue, long double>)
    {
        arg.eKind = CArg::LongDouble;
        arg.pld = &value;
    }
    else if constexpr (std::is_floating_point_v<TValue>)
    {
        arg.eKind = CArg::Double;
        arg.d = value;
    }
    else
    {
        static_assert(!sizeof(T), "CString::Format takes numbers, pointers, text and CString only");
    }
    return arg;
}
} // namespace nmsFormat

class ORLIX_PLATFORM_API CString
{
  public:
    CString() noexcept;
    // Shares the text; a copy of a string whose buffer is out (GetBuffer) takes a text of its
    // own, and throws std::bad_alloc when there is no memory for it.
    CString(const CString& s);
    CString(CString&& s) noexcept;
    // Null gives the empty string.
    CString(const unsigned short* sz);
    // The first nLength units of p (none for nLength <= 0); p may hold zeros.
    CString(const unsigned short* p, int nLength);
    // 8-bit text converted by the default code page.
    explicit CString(const char* sz);
    // nRepeat copies of ch (none for nRepeat <= 0).
    explicit CString(unsigned short ch, int nRepeat = 1);
    ~CString();

    // As the copy; s is left as it was when it throws.
    CString& operator=(const CString& s);
    CString& operator=(CString&& s) noexcept;
    CString& operator=(const unsigned short* sz);
    // 8-bit text converted by the default code page (Windows-1252); null gives the empty string.
    CString& operator=(const char* sz);

    CString& operator+=(const CString& s);
    CString& operator+=(const unsigned short* sz);
    CString& operator+=(unsigned short ch);

    // printf-style with a wide format, with the grammar of the device's wide printf: the
    // conversions d i u o x X, c (a 16-bit unit), C (an 8-bit character), s (wide text or a
    // CString), S (8-bit text), p, e E f F g G a A and %%; the flags - + space 0 #, a width and a
    // precision (each also given as *); the length modifiers h hh l ll I64 I32 j z t L, where hc
    // and hs take 8-bit text and lc and ls wide text. 8-bit text is read in the default code page.
    // An integer keeps the size of its own type (int's at least) with no modifier and with l, z
    // and t, which mean 32 bits as on the device; hh, h and I32 cut it to 8, 16 and 32 bits and
    // ll, I64 and j widen it to 64, as printf converts it. So %d of an unsigned value above INT_MAX
    // prints it as signed, and %u of a negative int prints its two's complement. %p gives all the
    // pointer's hex digits in upper case. An exponent has at least two digits; infinity and NaN
    // print as inf and nan; the point is always '.', whatever the locale. A null text prints
    // "(null)". A specifier whose argument is missing or does not fit it (its type, a %c out of
    // range, a length modifier that means nothing for its conversion) is written out as it stands,
    // and %n is always written out so; the argument is used up all the same, so the later ones keep
    // their places. An unknown conversion takes no argument. Extra arguments are ignored.
    // Replaces the text.
    template <class... TArgs>
    requires(nmsFormat::kFormattable<TArgs>&&...) void Format(const unsigned short* szFormat,
                                                              const TArgs&... args)
    {
        const nmsFormat::CArg aArgs[sizeof...(TArgs) + 1] = {nmsFormat::MakeArg(args)...,
                                                             nmsFormat::CArg{}};
        FormatArgs(szFormat, aArgs, sizeof...(TArgs));
    }
    void FormatArgs(const unsigned short* szFormat, const nmsFormat::CArg* pArgs, int nArgs);
    // Format for a C argument list, as a program's own variadic function passes it on: each
    // argument is taken with the type that its specifier names, so it must be of that type (%s a
    // wide pointer, %d an int, %lld a long long, ...), as for the device's vswprintf. %n is
    // written out and its pointer skipped.
    void FormatV(const unsigned short* szFormat, std::va_list args);

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept;
    void Empty() noexcept;
    // Never null; zero-terminated. (In a program with 16-bit wchar_t, GetString, GetBuffer and
    // GetBufferSetLength are declared to give wchar_t units: the same functions, whose symbols
    // carry no return type.)
    const nmsWide::TUnit* GetString() const noexcept;
    operator const unsigned short*() const noexcept
    {
        return reinterpret_cast<const unsigned short*>(GetString());
    }
    // 0 for an index outside 0 .. GetLength() - 1.
    unsigned short GetAt(int nIndex) const noexcept;
    unsigned short operator[](int nIndex) const noexcept
    {
        return GetAt(nIndex);
    }
    // Ignored for an index out of range.
    void SetAt(int nIndex, unsigned short ch);

    // Position of the last ch, -1 when absent.
    int ReverseFind(unsigned short ch) const noexcept;
    // Position of the first ch at or after nStart, -1 when absent.
    int Find(unsigned short ch, int nStart = 0) const noexcept;
    // Position of the first szSub at or after nStart (an empty one is found at nStart), -1 when
    // absent, for null or for a start past the end.
    int Find(const unsigned short* szSub, int nStart = 0) const noexcept;
    // Position of the first unit that is in szSet, -1 when none is.
    int FindOneOf(const unsigned short* szSet) const noexcept;
    // The leading units that are all in szSet / none in szSet.
    CString SpanIncluding(const unsigned short* szSet) const;
    CString SpanExcluding(const unsigned short* szSet) const;

    // The editing members change this string and answer as on the device: the count of units
    // replaced or removed, the new length, or the string itself. An index is clamped to the
    // text. A member that runs out of memory throws std::bad_alloc with the string unchanged.
    int Replace(unsigned short chOld, unsigned short chNew);
    // Every szOld, left to right, without looking again into what was put in; null or empty
    // szOld replaces nothing, null szNew removes.
    int Replace(const unsigned short* szOld, const unsigned short* szNew);
    int Remove(unsigned short ch);
    int Insert(int nIndex, unsigned short ch);
    int Insert(int nIndex, const unsigned short* sz);
    int Delete(int nIndex, int nCount = 1);
    // Blanks are space and tab to carriage return; a set is a zero-terminated text of units.
    CString& Trim();
    CString& Trim(unsigned short chTarget);
    CString& Trim(const unsigned short* szTargets);
    CString& TrimLeft();
    CString& TrimLeft(unsigned short chTarget);
    CString& TrimLeft(const unsigned short* szTargets);
    CString& TrimRight();
    CString& TrimRight(unsigned short chTarget);
    CString& TrimRight(const unsigned short* szTargets);
    // Letter case by the platform's fixed table (CharUpperBuffW), never the locale.
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    // The first nCount units (all for a count past the end, none for <= 0).
    CString Left(int nCount) const;
    // From nFirst (clamped to 0 .. length) to the end.
    CString Mid(int nFirst) const;
    // nCount units from nFirst; empty for nCount <= 0.
    CString Mid(int nFirst, int nCount) const;
    CString Right(int nCount) const;

    // Exact, unit by unit; <0, 0 or >0.
    int Compare(const unsigned short* sz) const noexcept;
    // Without regard to letter case, as _wcsicmp.
    int CompareNoCase(const unsigned short* sz) const noexcept;

    // A writable buffer of at least nMinLength units plus a zero, holding the text; the string is
    // unshared from then on. ReleaseBuffer(-1) takes the text up to the first zero; another count
    // (clamped to the buffer) takes that many units. A copy made before ReleaseBuffer takes a text
    // of its own, so writes through the buffer never reach it.
    nmsWide::TUnit* GetBuffer(int nMinLength);
    void ReleaseBuffer(int nNewLength = -1);
    // GetBuffer(nNewLength) with the length set to nNewLength at once (new units are zeros).
    nmsWide::TUnit* GetBufferSetLength(int nNewLength);

    // The text in the default code page, one byte per unit ('?' for what it lacks).
    std::string ToAnsi() const;
    // nLength bytes of 8-bit text (up to the first zero for -1), converted by the default code
    // page.
    static CString FromAnsi(const char* p, int nLength = -1);

    friend ORLIX_PLATFORM_API bool operator==(const CString& s1, const CString& s2) noexcept;
    friend ORLIX_PLATFORM_API bool operator==(const CString& s1,
                                              const unsigned short* sz2) noexcept;
    friend ORLIX_PLATFORM_API bool operator==(const unsigned short* sz1,
                                              const CString& s2) noexcept;
    friend bool operator!=(const CString& s1, const CString& s2) noexcept
    {
        return !(s1 == s2);
    }
    friend bool operator!=(const CString& s1, const unsigned short* sz2) noexcept
    {
        return !(s1 == sz2);
    }
    friend bool operator!=(const unsigned short* sz1, const CString& s2) noexcept
    {
        return !(sz1 == s2);
    }
    friend ORLIX_PLATFORM_API CString operator+(const CString& s1, const CString& s2);
    friend ORLIX_PLATFORM_API CString operator+(const CString& s1, const unsigned short* sz2);
    friend ORLIX_PLATFORM_API CString operator+(const unsigned short* sz1, const CString& s2);
    friend ORLIX_PLATFORM_API CString operator+(const CString& s1, unsigned short ch);
    friend CString operator+(unsigned short ch, const CString& s2)
    {
        return CString(ch) + s2;
    }

    // Ordered unit by unit, as Compare.
    friend bool operator<(const CString& s1, const CString& s2) noexcept
    {
        return s1.Compare(s2) < 0;
    }
    friend bool operator<(const CString& s1, const unsigned short* sz2) noexcept
    {
        return s1.Compare(sz2) < 0;
    }
    friend bool operator<(const unsigned short* sz1, const CString& s2) noexcept
    {
        return s2.Compare(sz1) > 0;
    }
    friend bool operator>(const CString& s1, const CString& s2) noexcept
    {
        return s2 < s1;
    }
    friend bool operator>(const CString& s1, const unsigned short* sz2) noexcept
    {
        return sz2 < s1;
    }
    friend bool operator>(const unsigned short* sz1, const CString& s2) noexcept
    {
        return s2 < sz1;
    }
    friend bool operator<=(const CString& s1, const CString& s2) noexcept
    {
        return !(s2 < s1);
    }
    friend bool operator<=(const CString& s1, const unsigned short* sz2) noexcept
    {
        return !(sz2 < s1);
    }
    friend bool operator<=(const unsigned short* sz1, const CString& s2) noexcept
    {
        return !(s2 < sz1);
    }
    friend bool operator>=(const CString& s1, const CString& s2) noexcept
    {
        return !(s1 < s2);
    }
    friend bool operator>=(const CString& s1, const unsigned short* sz2) noexcept
    {
        return !(s1 < sz2);
    }
    friend bool operator>=(const unsigned short* sz1, const CString& s2) noexcept
    {
        return !(sz1 < s2);
    }
    // A string equals a character when it is that one character.
    friend bool operator==(const CString& s1, unsigned short ch2) noexcept
    {
        return s1.GetLength() == 1 && s1.GetAt(0) == ch2;
    }
    friend bool operator==(unsigned short ch1, const CString& s2) noexcept
    {
        return s2 == ch1;
    }
    friend bool operator!=(const CString& s1, unsigned short ch2) noexcept
    {
        return !(s1 == ch2);
    }
    friend bool operator!=(unsigned short ch1, const CString& s2) noexcept
    {
        return !(s2 == ch1);
    }

#if ORLIX_SHORT_WCHAR
    // The device's wchar_t text wherever unsigned short text is taken (templates, so that a
    // CString or an unsigned short pointer never finds two forms to choose from).
    template <nmsWide::CDeviceChar T> CString(const T* sz) : CString(nmsWide::Units(sz))
    {
    }
    template <nmsWide::CDeviceChar T>
    CString(const T* p, int nLength) : CString(nmsWide::Units(p), nLength)
    {
    }
    template <nmsWide::CDeviceChar T> operator const T*() const noexcept
    {
        return GetString();
    }
    template <nmsWide::CDeviceChar T> CString& operator=(const T* sz)
    {
        return *this = nmsWide::Units(sz);
    }
    template <nmsWide::CDeviceChar T> CString& operator+=(const T* sz)
    {
        return *this += nmsWide::Units(sz);
    }
    // Where ptrdiff_t is int (32-bit ARM), a wchar_t would otherwise fit the built-in pointer
    // arithmetic on the string's text as well as the unsigned short form.
    template <nmsWide::CDeviceChar T> friend CString operator+(const CString& s1, T ch)
    {
        return s1 + static_cast<unsigned short>(ch);
    }
    template <nmsWide::CDeviceChar T> friend CString operator+(T ch, const CString& s2)
    {
        return static_cast<unsigned short>(ch) + s2;
    }
    template <nmsWide::CDeviceChar T, class... TArgs>
    requires(nmsFormat::kFormattable<TArgs>&&...) void Format(const T* szFormat,
                                                              const TArgs&... args)
    {
        Format(nmsWide::Units(szFormat), args...);
    }
    template <nmsWide::CDeviceChar T> void FormatV(const T* szFormat, std::va_list args)
    {
        FormatV(nmsWide::Units(szFormat), args);
    }
    template <nmsWide::CDeviceChar T> int Find(const T* szSub, int nStart = 0) const noexcept
    {
        return Find(nmsWide::Units(szSub), nStart);
    }
    template <nmsWide::CDeviceChar T> int FindOneOf(const T* szSet) const noexcept
    {
        return FindOneOf(nmsWide::Units(szSet));
    }
    template <nmsWide::CDeviceChar T> CString SpanIncluding(const T* szSet) const
    {
        return SpanIncluding(nmsWide::Units(szSet));
    }
    template <nmsWide::CDeviceChar T> CString SpanExcluding(const T* szSet) const
    {
        return SpanExcluding(nmsWide::Units(szSet));
    }
    template <nmsWide::CDeviceChar T> int Replace(const T* szOld, const T* szNew)
    {
        return Replace(nmsWide::Units(szOld), nmsWide::Units(szNew));
    }
    template <nmsWide::CDeviceChar T> int Insert(int nIndex, const T* sz)
    {
        return Insert(nIndex, nmsWide::Units(sz));
    }
    template <nmsWide::CDeviceChar T> CString& Trim(const T* szTargets)
    {
        return Trim(nmsWide::Units(szTargets));
    }
    template <nmsWide::CDeviceChar T> CString& TrimLeft(const T* szTargets)
    {
        return TrimLeft(nmsWide::Units(szTargets));
    }
    template <nmsWide::CDeviceChar T> CString& TrimRight(const T* szTargets)
    {
        return TrimRight(nmsWide::Units(szTargets));
    }
    template <nmsWide::CDeviceChar T> int Compare(const T* sz) const noexcept
    {
        return Compare(nmsWide::Units(sz));
    }
    template <nmsWide::CDeviceChar T> int CompareNoCase(const T* sz) const noexcept
    {
        return CompareNoCase(nmsWide::Units(sz));
    }
    template <nmsWide::CDeviceChar T> friend bool operator==(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) == 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator==(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) == 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator!=(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) != 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator!=(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) != 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator<(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) < 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator<(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) > 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator>(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) > 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator>(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) < 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator<=(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) <= 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator<=(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) >= 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator>=(const CString& s1, const T* sz2)
    {
        return s1.Compare(nmsWide::Units(sz2)) >= 0;
    }
    template <nmsWide::CDeviceChar T> friend bool operator>=(const T* sz1, const CString& s2)
    {
        return s2.Compare(nmsWide::Units(sz1)) <= 0;
    }
    template <nmsWide::CDeviceChar T> friend CString operator+(const CString& s1, const T* sz2)
    {
        return s1 + nmsWide::Units(sz2);
    }
    template <nmsWide::CDeviceChar T> friend CString operator+(const T* sz1, const CString& s2)
    {
        return nmsWide::Units(sz1) + s2;
    }
#endif

  private:
    friend class CStringStore;
    struct CData;
    CData* m_pData; // never null: the empty string shares one static block
};

// Makes strings whose blocks are carved in turn from a few large ones, for an owner of many strings
// made one after another and mostly freed together: one allocation serves many strings, and their
// texts lie in the order they were made. A string made here is a CString like any other: it may be
// copied, changed and kept after the store is gone; a large block goes back once the store and
// every string carved from it are gone. One thread at a time makes strings from one store.
class ORLIX_PLATFORM_API CStringStore
{
  public:
    CStringStore() noexcept = default;
    ~CStringStore();
    CStringStore(const CStringStore&) = delete;
    CStringStore& operator=(const CStringStore&) = delete;

    // As CString::FromAnsi, also in what it throws.
    CString FromAnsi(const char* p, int nLength = -1);

  private:
    friend class CString;
    struct CChunk;
    // Gives the current chunk up: it goes back when its strings have gone.
    void Leave() noexcept;
    // Carves from a new chunk from now on; throws std::bad_alloc with the store unchanged.
    void NewChunk();

    CChunk* m_pChunk = nullptr; // the one carved from; null before the first string
    char* m_pFree = nullptr;    // its first byte not carved yet
    char* m_pEnd = nullptr;
    std::size_t m_nSpareHolds = 0; // of the chunk's holds, those no block has taken
    int m_nChunksMade = 0;
};
