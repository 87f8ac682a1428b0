// Builds text from any format (16-bit units, little-endian) over a fixed set of arguments: every
// specifier, width and precision must give text or a literal copy, never a read past its end.
// Widths of more than six digits only measure memory, so such formats are skipped; text that
// would pass INT_MAX units is refused with bad_alloc, as CString refuses it.

#include "fuzzinput.h"

#include "fwstring.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::vector<unsigned short> vFormat = ZeroTerminatedUnits(pData, nSize);
    int nDigits = 0;
    for (unsigned short u : vFormat)
    {
        nDigits = u >= '0' && u <= '9' ? nDigits + 1 : 0;
        if (nDigits > 6)
            return -1;
    }

    const CString sText(u"text"_w);
    CString s;
    try
    {
        s.Format(vFormat.data(), -2147483647 - 1, 4294967295u, -12, 65535u, sText, u"wide"_w,
                 u'\u00e9', nullptr, -1LL, -0.1, 1e300, 5e-324, 1.0L / 3, "8-bit \xE9", &nDigits,
                 static_cast<short>(-1), '\x80');
    }
    catch (const std::bad_alloc&)
    {
    }
    return 0;
}
