#include "devroot.h"

#include <algorithm>

DWORD nmsDevRoot::AnswerModuleFileName(const std::vector<unsigned short>& vName, HMODULE hModule,
                                       LPWSTR szFileName, DWORD nSize)
{
    if (hModule || !szFileName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (nSize != 0 && vName.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // Too small a buffer gets nothing rather than a cut name that looks whole.
    if (vName.size() >= nSize)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(vName.begin(), vName.end(), szFileName);
    szFileName[vName.size()] = 0;
    return static_cast<DWORD>(vName.size());
}
