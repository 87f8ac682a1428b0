#include "devroot.h"

#include <mutex>

namespace nmsDevRoot
{
namespace
{
struct CModuleName
{
    std::mutex mtx;
    bool bSet = false;                  // guarded by mtx
    std::vector<unsigned short> vUnits; // guarded by mtx
};

CModuleName& ModuleName()
{
    static CModuleName* pName = new CModuleName;
    return *pName;
}
} // namespace

void SetModuleFileName(const unsigned short* szDevicePath)
{
    CModuleName& name = ModuleName();
    std::lock_guard<std::mutex> lock(name.mtx);
    name.bSet = szDevicePath != nullptr;
    name.vUnits.clear();
    if (szDevicePath)
        name.vUnits.assign(szDevicePath, szDevicePath + nmsWide::Length(szDevicePath));
}

bool GetModuleFileNameOverride(std::vector<unsigned short>& vUnits)
{
    CModuleName& name = ModuleName();
    std::lock_guard<std::mutex> lock(name.mtx);
    if (name.bSet)
        vUnits = name.vUnits;
    return name.bSet;
}
} // namespace nmsDevRoot
