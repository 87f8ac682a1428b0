#include "nmssystest.h"

// Not yet built.
void nmsSysTest::SetDeviceRoot(const std::string&)
{
}
std::string nmsSysTest::GetDeviceRoot()
{
    return "/";
}
std::string nmsSysTest::HostPath(const unsigned short*)
{
    return std::string();
}
void nmsSysTest::SetModuleFileName(const unsigned short*)
{
}
