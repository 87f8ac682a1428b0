/*
 * Passes device root calls on to nmsDevRoot, and lets CModuleFileName objects answer for the
 * executable's name through the service table. Each object saves the previous object and table
 * entry, so nested ones must end in reverse order.
 */
#include "nmssystest.h"

#include "devroot.h"

void nmsHost::SetDeviceRoot(const std::string& strHostDir)
{
    nmsDevRoot::SetRoot(strHostDir);
}

std::string nmsHost::GetDeviceRoot()
{
    return nmsDevRoot::Root();
}

std::string nmsHost::HostPath(const unsigned short* szDevicePath)
{
    return nmsDevRoot::CHostPath(szDevicePath).Describe();
}

namespace
{
const nmsHost::CModuleFileName* g_pModuleName = nullptr; // the innermost one that lives

DWORD HookedModuleFileName(HMODULE hModule, LPWSTR szFileName, DWORD nSize)
{
    return nmsDevRoot::AnswerModuleFileName(g_pModuleName->Name(), hModule, szFileName, nSize);
}
} // namespace

nmsHost::CModuleFileName::CModuleFileName(const unsigned short* szDevicePath)
    : m_pSaved(g_pModuleName), m_pfnSaved(g_services.pfnGetModuleFileName)
{
    if (szDevicePath)
        m_vName.assign(szDevicePath, szDevicePath + nmsWide::Length(szDevicePath));
    g_pModuleName = this;
    g_services.pfnGetModuleFileName = &HookedModuleFileName;
}

nmsHost::CModuleFileName::~CModuleFileName()
{
    // The entry goes back before the pointer, as HookedModuleFileName dereferences g_pModuleName
    // without a null test.
    g_services.pfnGetModuleFileName = m_pfnSaved;
    g_pModuleName = m_pSaved;
}
