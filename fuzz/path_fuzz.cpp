// Maps any device path (16-bit units, little-endian) below a root whose links point above it, and
// aborts when a path would name anything outside the root.

#include "fuzzinput.h"

#include "devroot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const std::string& CanonicalFuzzRoot()
{
    static const std::string strRoot = [] {
        static const CFuzzFolder folder("path-fuzz");
        const std::string& strDir = folder.Path();
        if (symlink("/", (strDir + "/abs").c_str()) != 0 ||
            symlink("../../..", (strDir + "/rel").c_str()) != 0 ||
            symlink("/etc/passwd", (strDir + "/file").c_str()) != 0)
            std::abort();
        nmsDevRoot::SetRoot(strDir);
        return nmsDevRoot::CanonicalRoot();
    }();
    return strRoot;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string& strRoot = CanonicalFuzzRoot();
    const std::vector<unsigned short> vPath = ZeroTerminatedUnits(pData, nSize);
    nmsDevRoot::CHostPath path(vPath.data());
    if (!path.IsValid())
        return 0;
    const std::string strHost = path.Describe();
    if (!strHost.empty() && strHost != strRoot && strHost.rfind(strRoot + "/", 0) != 0)
        std::abort();
    return 0;
}
