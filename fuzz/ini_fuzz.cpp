// Loads any bytes as the text of an INI file, in memory, and looks a few names up in what was read.

#include "ini/inidocument.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize >= std::numeric_limits<unsigned int>::max())
        return -1;
    CIniDocument doc;
    (void)doc.LoadText(reinterpret_cast<const char*>(pData), static_cast<unsigned int>(nSize));
    CString sValue;
    doc.Find(u"S"_w, u"k"_w, sValue);
    doc.Find(u""_w, u""_w, sValue);
    return 0;
}
