// A program of the product: prints what the product location functions tell it, one "key=value"
// line each (file, name, dir, ini, long). "--module-name PATH" first has the platform answer PATH
// as the executable's name; "--tmp N" prints N names from GetTmpFileName ("tmp=...") instead.

#include "kaluproduct.h"
#include "nmssystest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
void Print(const char* szKey, const CString& s)
{
    std::printf("%s=%s\n", szKey, s.ToAnsi().c_str());
}
} // namespace

int main(int nArgs, char** aszArgs)
{
    if (nArgs == 3 && std::strcmp(aszArgs[1], "--tmp") == 0)
    {
        for (int i = std::atoi(aszArgs[2]); i > 0; --i)
            Print("tmp", GetTmpFileName());
        return 0;
    }
    CString sModuleName;
    std::optional<nmsSysTest::CModuleFileName> name;
    if (nArgs == 3 && std::strcmp(aszArgs[1], "--module-name") == 0)
    {
        sModuleName = aszArgs[2];
        name.emplace(sModuleName);
    }
    else if (nArgs != 1)
        return 2;
    const CString sFileName = kaluGetProductFileName();
    Print("file", sFileName);
    Print("name", kaluGetProductName());
    Print("dir", kaluGetProductDir());
    Print("ini", kaluGetProductIniFileName());
    Print("long", kaluGetLongPathName(sFileName));
    return 0;
}
