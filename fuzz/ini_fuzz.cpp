// Loads any bytes as an INI file and looks a few names up in what was read.

#include "ini/inidocument.h"

#include "nmssystest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
const std::string& FuzzRoot()
{
    static const std::string strRoot = [] {
        char szTemplate[] = "/tmp/orlix-ini-fuzz-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        nmsSysTest::SetDeviceRoot(szTemplate);
        return std::string(szTemplate);
    }();
    return strRoot;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    {
        std::ofstream file(FuzzRoot() + "/f.ini", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
    }
    CIniDocument doc;
    if (doc.Load(reinterpret_cast<const unsigned short*>(u"\\f.ini")) == S_OK)
    {
        CString sValue;
        doc.Find(reinterpret_cast<const unsigned short*>(u"S"),
                 reinterpret_cast<const unsigned short*>(u"k"), sValue);
        doc.Find(reinterpret_cast<const unsigned short*>(u""),
                 reinterpret_cast<const unsigned short*>(u""), sValue);
    }
    return 0;
}
