// Loads any bytes as an INI file and looks a few names up in what was read.

#include "fuzzinput.h"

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
        const std::string strFolder = NewFuzzFolder("ini-fuzz");
        nmsSysTest::SetDeviceRoot(strFolder);
        return strFolder;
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
    if (doc.Load(u"\\f.ini"_w) == S_OK)
    {
        CString sValue;
        doc.Find(u"S"_w, u"k"_w, sValue);
        doc.Find(u""_w, u""_w, sValue);
    }
    return 0;
}
