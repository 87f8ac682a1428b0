// Builds text from any format (16-bit units, little-endian) over a fixed set of arguments: every
// specifier, width and precision must give text or a literal copy, never a read past its end.
// Widths of more than six digits only measure memory, so such formats are skipped; text that
// would pass INT_MAX units is refused with bad_alloc, as CString refuses it.

#include "fwstring.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<unsigned short> vFormat(nSize / 2 + 1, 0);
    int nDigits = 0;
    for (std::size_t i = 0; i + 1 < nSize; i += 2)
    {
        const auto u = static_cast<unsigned short>(pData[i] | pData[i + 1] << 8);
        nDigits = u >= '0' && u <= '9' ? nDigits + 1 : 0;
        if (nDigits > 6)
            return -1;
        vFormat[i / 2] = u;
    }

    const CString sText(reinterpret_cast<const unsigned short*>(u"text"));
    CString s;
    try
    {
        s.Format(vFormat.data(), -2147483647 - 1, 4294967295u, -12, 65535u, sText,
                 reinterpret_cast<const unsigned short*>(u"wide"), u'\u00e9', nullptr, -1LL);
    }
    catch (const std::bad_alloc&)
    {
    }
    return 0;
}
