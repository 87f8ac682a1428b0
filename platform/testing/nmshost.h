#pragma once

// What a host program that runs the library's code (a tool, a launcher) sets for the platform,
// the device root and the executable's name, and where a device path lands on the host. Tests
// reach the same through nmsSysTest.

#include "services.h"

#include <string>
#include <vector>

namespace nmsHost
{
// The host folder that stands for the device's "\". Overrides ORLIX_DEVICE_ROOT; may be called
// again at any time (each test gets its own root). An empty text returns to the setting.
ORLIX_PLATFORM_API void SetDeviceRoot(const std::string& strHostDir);
// The host folder in use (read from ORLIX_DEVICE_ROOT at the first use, "/" when unset).
ORLIX_PLATFORM_API std::string GetDeviceRoot();
// The host path that a device path maps to, resolved below the root as a chroot would; empty when
// the path is refused (null, empty, too long).
ORLIX_PLATFORM_API std::string HostPath(const unsigned short* szDevicePath);

// While it lives, GetModuleFileNameW answers szDevicePath as it is (slashes included), by the
// rules of the service (a module handle, a null or too small buffer: 0). Make and end it while no
// other thread uses the platform.
class ORLIX_PLATFORM_API CModuleFileName
{
  public:
    explicit CModuleFileName(const unsigned short* szDevicePath);
    ~CModuleFileName();
    CModuleFileName(const CModuleFileName&) = delete;
    CModuleFileName& operator=(const CModuleFileName&) = delete;
    const std::vector<unsigned short>& Name() const
    {
        return m_vName;
    }

  private:
    std::vector<unsigned short> m_vName;
    const CModuleFileName* m_pSaved;
    decltype(CServices::pfnGetModuleFileName) m_pfnSaved;
};
} // namespace nmsHost
