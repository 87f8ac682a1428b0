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
