// Host side, calls the OS: Linux only (/proc/self/exe).
#include "devroot.h"
#include "nomemory.h"
#include "services.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The executable as a device path; false when it lies outside the root or cannot be told.
bool ExecutablePath(std::vector<unsigned short>& vPath)
{
    std::error_code ec;
    const std::string strExe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || strExe.empty() || strExe.front() != '/')
        return false;
    const std::string strRoot = nmsDevRoot::CanonicalRoot();
    if (strRoot.empty())
        return false;
    std::string strBelow;
    if (strRoot == "/")
        strBelow = strExe;
    else if (strExe.size() > strRoot.size() + 1 &&
             strExe.compare(0, strRoot.size(), strRoot) == 0 && strExe[strRoot.size()] == '/')
        strBelow = strExe.substr(strRoot.size());
    else
        return false;
    if (!nmsWide::FromUtf8(strBelow, vPath))
        return false;
    std::replace(vPath.begin(), vPath.end(), static_cast<unsigned short>('/'),
                 static_cast<unsigned short>('\\'));
    return true;
}
} // namespace

static DWORD ModuleFileName(HMODULE hModule, LPWSTR szFileName, DWORD nSize)
{
    std::vector<unsigned short> vPath;
    // Not looked for on arguments that get nothing anyway; an empty name gets its reason.
    if (!hModule && szFileName && nSize != 0 && !ExecutablePath(vPath))
        vPath.clear();
    return nmsDevRoot::AnswerModuleFileName(vPath, hModule, szFileName, nSize);
}

DWORD nmsDefault::GetModuleFileNameW(HMODULE hModule, LPWSTR szFileName, DWORD nSize)
{
    return nmsNoMemory::CallOrFail(DWORD{0},
                                   [&] { return ModuleFileName(hModule, szFileName, nSize); });
}
