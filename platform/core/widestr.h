#pragma once

#include <cstddef>

// Wide text on the device is 16-bit units, never wchar_t (32-bit here). u"..."_w gives a static,
// zero-terminated unsigned short array with the literal's units, so no char16_t is ever read
// through an unsigned short pointer:
//     const unsigned short* sz = u"Orlix"_w;
namespace nmsWide
{
template <std::size_t N> struct CLiteral
{
    unsigned short sz[N] = {};
    consteval CLiteral(const char16_t (&szText)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            sz[i] = static_cast<unsigned short>(szText[i]);
    }
};

// Length in units of zero-terminated wide text; 0 for null.
constexpr std::size_t Length(const unsigned short* sz)
{
    std::size_t n = 0;
    if (sz)
        while (sz[n])
            ++n;
    return n;
}
} // namespace nmsWide

template <nmsWide::CLiteral L> constexpr const unsigned short* operator""_w()
{
    return L.sz;
}

// A program built for the device (-fshort-wchar) has 16-bit wchar_t, the device's own wide
// character: then the platform's headers also take wchar_t text where they take unsigned short
// text, and give it back as wchar_t where a device program expects it. Both types are 16-bit units
// of one meaning, so the forms only cast between them.
#if __SIZEOF_WCHAR_T__ == 2
#define ORLIX_SHORT_WCHAR 1
namespace nmsWide
{
// wchar_t alone, so that such a form is never chosen for a CString or an unsigned short pointer.
template <class T>
concept CDeviceChar = __is_same(T, wchar_t);

inline const unsigned short* Units(const wchar_t* sz) noexcept
{
    return reinterpret_cast<const unsigned short*>(sz);
}
inline unsigned short* Units(wchar_t* sz) noexcept
{
    return reinterpret_cast<unsigned short*>(sz);
}
} // namespace nmsWide
#endif

namespace nmsWide
{
// The unit type in which a header gives wide text back: wchar_t in a device program.
#if ORLIX_SHORT_WCHAR
using TUnit = wchar_t;
#else
using TUnit = unsigned short;
#endif
} // namespace nmsWide
