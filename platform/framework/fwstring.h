#pragma once

// CString: the framework's string of 16-bit units. Copies share one reference-counted block (text
// and counts together) until one side changes; the counts are atomic, so several threads may copy
// and destroy copies of one string at once (changing one object stays a one-thread business).
// No operation reads or writes outside the text for any index or count, negative ones included:
// an index out of range reads 0, a count out of range is clamped. Running out of memory, or a
// length past INT_MAX - 1 units, throws std::bad_alloc and leaves the string as it was.

#include "coresys.h"

#include <cstdint>
#include <string>
#include <type_traits>

class CString;

namespace nmsFormat
{
// One argument of CString::Format, checked against its specifier when the text is built.
struct CArg
{
    enum EKind
    {
        Signed,
        Unsigned,
        WideText,
        Char,
    };
    EKind eKind;
    union {
        long long n;
        unsigned long long u;
        const unsigned short* sz; // null prints "(null)"
    };
    // Of a signed integer: its size after the promotion to int, which gives a negative number
    // its unsigned form under %u, %x and %X, as printf has it.
    unsigned char nSize = 0;
};

template <class T> CArg MakeArg(const T& value)
{
    using TValue = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<TValue, CString>)
    {
        CArg arg{CArg::WideText, {}};
        arg.sz = static_cast<const unsigned short*>(value);
        return arg;
    }
    else if constexpr (std::is_same_v<TValue, const unsigned short*> ||
                       std::is_same_v<TValue, unsigned short*>)
    {
        CArg arg{CArg::WideText, {}};
        arg.sz = value;
        return arg;
    }
    else if constexpr (std::is_same_v<TValue, std::nullptr_t>)
    {
        CArg arg{CArg::WideText, {}};
        arg.sz = nullptr;
        return arg;
    }
    else if constexpr (std::is_same_v<TValue, bool>)
    {
        CArg arg{CArg::Unsigned, {}};
        arg.u = value ? 1u : 0u;
        return arg;
    }
    else if constexpr (std::is_same_v<TValue, char16_t>)
    {
        CArg arg{CArg::Char, {}};
        arg.u = static_cast<unsigned long long>(value);
        return arg;
    }
    else if constexpr (std::is_integral_v<TValue> && std::is_signed_v<TValue>)
    {
        CArg arg{CArg::Signed, {}};
        arg.n = static_cast<long long>(value);
        arg.nSize = sizeof(TValue) < sizeof(int) ? sizeof(int) : sizeof(TValue);
        return arg;
    }
    else if constexpr (std::is_integral_v<TValue> || std::is_enum_v<TValue>)
    {
        CArg arg{CArg::Unsigned, {}};
        arg.u = static_cast<unsigned long long>(value);
        return arg;
    }
    else
    {
        static_assert(!sizeof(T), "CString::Format takes integers, wide text and CString only");
    }
}
} // namespace nmsFormat

class ORLIX_PLATFORM_API CString
{
  public:
    CString() noexcept;
    CString(const CString& s) noexcept;
    CString(CString&& s) noexcept;
    // Null gives the empty string.
    CString(const unsigned short* sz);
    // The first nLength units of p (none for nLength <= 0); p may hold zeros.
    CString(const unsigned short* p, int nLength);
    // 8-bit text converted by the default code page.
    explicit CString(const char* sz);
    ~CString();

    CString& operator=(const CString& s) noexcept;
    CString& operator=(CString&& s) noexcept;
    CString& operator=(const unsigned short* sz);
    // 8-bit text converted by the default code page (Windows-1252); null gives the empty string.
    CString& operator=(const char* sz);

    CString& operator+=(const CString& s);
    CString& operator+=(const unsigned short* sz);
    CString& operator+=(unsigned short ch);

    // printf-style with a wide format: %s (wide text or CString), %c, %d and %i, %u, %x and %X, %%,
    // with the flags - + space 0 #, a width and a precision (also given as *). A specifier that
    // does not fit its argument, or lacks one, is written out as it stands; extra arguments are
    // ignored. Replaces the text.
    template <class... TArgs> void Format(const unsigned short* szFormat, const TArgs&... args)
    {
        const nmsFormat::CArg aArgs[sizeof...(TArgs) + 1] = {nmsFormat::MakeArg(args)...,
                                                             nmsFormat::CArg{}};
        FormatArgs(szFormat, aArgs, sizeof...(TArgs));
    }
    void FormatArgs(const unsigned short* szFormat, const nmsFormat::CArg* pArgs, int nArgs);

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept;
    void Empty() noexcept;
    // Never null; zero-terminated.
    const unsigned short* GetString() const noexcept;
    operator const unsigned short*() const noexcept
    {
        return GetString();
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
    unsigned short* GetBuffer(int nMinLength);
    void ReleaseBuffer(int nNewLength = -1);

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

  private:
    struct CData;
    CData* m_pData; // never null: the empty string shares one static block
};
