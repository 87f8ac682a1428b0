#include "nmssystest.h"

#include "devroot.h"

void nmsSysTest::SetDeviceRoot(const std::string& strHostDir)
{
    nmsDevRoot::SetRoot(strHostDir);
}

std::string nmsSysTest::GetDeviceRoot()
{
    return nmsDevRoot::Root();
}

std::string nmsSysTest::HostPath(const unsigned short* szDevicePath)
{
    return nmsDevRoot::CHostPath(szDevicePath).Describe();
}

void nmsSysTest::SetModuleFileName(const unsigned short* szDevicePath)
{
    nmsDevRoot::SetModuleFileName(szDevicePath);
}
