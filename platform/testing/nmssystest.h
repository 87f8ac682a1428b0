#pragma once

// Hooks through which a host program or a test steers the platform: the device root, the tick
// counter, the executable's name, the local time, and faults in single services. None of them is
// used by the library itself. Call them while no other thread uses the platform, unless a hook
// says otherwise.

#include "services.h"

#include <string>
#include <type_traits>

namespace nmsSysTest
{
// The host folder that stands for the device's "\". Overrides ORLIX_DEVICE_ROOT; may be called
// again at any time (each test gets its own root). An empty text returns to the setting.
ORLIX_PLATFORM_API void SetDeviceRoot(const std::string& strHostDir);
// The host folder in use (read from ORLIX_DEVICE_ROOT at the first use, "/" when unset).
ORLIX_PLATFORM_API std::string GetDeviceRoot();
// The host path that a device path maps to, resolved below the root as a chroot would; empty when
// the path is refused (null, empty, too long). For tests that check where a file landed.
ORLIX_PLATFORM_API std::string HostPath(const unsigned short* szDevicePath);

// Fixes what GetTickCount returns until ClearTick; with it, ticks do not move by themselves.
ORLIX_PLATFORM_API void SetTick(DWORD dwTick);
ORLIX_PLATFORM_API void ClearTick();

// Makes GetModuleFileNameW answer szDevicePath as it is (slashes included) until cleared with null.
ORLIX_PLATFORM_API void SetModuleFileName(const unsigned short* szDevicePath);

// Stands in for one entry of the service table while it lives, and puts the old entry back.
template <class TPfn> class CServiceOverride
{
  public:
    CServiceOverride(TPfn CServices::*pEntry, std::type_identity_t<TPfn> pfn)
        : m_pEntry(pEntry), m_pfnSaved(g_services.*pEntry)
    {
        g_services.*pEntry = pfn;
    }
    ~CServiceOverride()
    {
        g_services.*m_pEntry = m_pfnSaved;
    }
    CServiceOverride(const CServiceOverride&) = delete;
    CServiceOverride& operator=(const CServiceOverride&) = delete;

  private:
    TPfn CServices::*m_pEntry;
    TPfn m_pfnSaved;
};

// The services a fault can be put into.
enum class EService
{
    Open,            // CreateFileW: INVALID_HANDLE_VALUE
    Read,            // ReadFile: FALSE, or a short count with TRUE
    Write,           // WriteFile: FALSE, or a short count (which fails, as every short write does)
    Flush,           // FlushFileBuffers: FALSE
    Size,            // GetFileSize: INVALID_FILE_SIZE
    CreateDirectory, // CreateDirectoryW: FALSE
    FindFirst,       // FindFirstFileW: INVALID_HANDLE_VALUE
    LocalAlloc,      // LocalAlloc: null
};

enum class EFault
{
    Once,       // only the nth call fails
    FromThenOn, // the nth call and every later one fail
    ShortCount, // the nth call (Read, Write) transfers half the bytes asked, at least one fewer
};

// While it lives, the nth call (counting from 1, from its construction) of one service fails as
// eFault says; the calls before pass through to the service that was in the table. One fault per
// service at a time. Thread-safe counting, so a fault may hit a call made on another thread.
class ORLIX_PLATFORM_API CFault
{
  public:
    CFault(EService eService, unsigned int nNth, EFault eFault = EFault::Once);
    ~CFault();
    CFault(const CFault&) = delete;
    CFault& operator=(const CFault&) = delete;
    // Calls of the service seen since construction, the failed ones included.
    unsigned int Calls() const;

  private:
    EService m_eService;
};
} // namespace nmsSysTest
