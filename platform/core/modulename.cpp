#include "devroot.h"

#include <algorithm>

DWORD nmsDevRoot::AnswerModuleFileName(const std::vector<unsigned short>& vName, HMODULE hModule,
                                       LPWSTR szFileName, DWORD nSize)
{
    // Too small a buffer gets nothing rather than a cut name that looks whole.
    if (hModule || !szFileName || nSize == 0 || vName.empty() || vName.size() >= nSize)
        return 0;
    std::copy(vName.begin(), vName.end(), szFileName);
    szFileName[vName.size()] = 0;
    return static_cast<DWORD>(vName.size());
}
