#pragma once

// Hooks through which a test steers the platform: the device root, the tick counter, the
// executable's name, the local time, and faults in single services (the device root and the
// executable's name are nmsHost's, which host programs use too). None of them is used by the
// library itself. Each hook but the device root is an object that stands in for entries of the
// service table while it lives and puts back what it changed when it goes, also when an exception
// ends its scope. Make and end them while no other thread uses the platform, unless a hook says
// otherwise.

#include "nmshost.h"
#include "services.h"

#include <string>
#include <type_traits>
#include <vector>

namespace nmsSysTest
{
using nmsHost::CModuleFileName;
using nmsHost::GetDeviceRoot;
using nmsHost::HostPath;
using nmsHost::SetDeviceRoot;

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

// The services a fault can be put into: one for each row of services.h with a fault column, named
// there, whose failed call answers that row's failure value (Open: CreateFileW,
// INVALID_HANDLE_VALUE; Read and Write: FALSE with no byte moved; ...).
enum class EService
{
#define ORLIX_FAULT_NAME(result, name, field, params, args, ...)                                   \
    __VA_OPT__(ORLIX_FAULT_NAME_OF(__VA_ARGS__), )
#define ORLIX_FAULT_NAME_OF(fault, failure) fault
    ORLIX_SERVICES(ORLIX_FAULT_NAME)
#undef ORLIX_FAULT_NAME_OF
#undef ORLIX_FAULT_NAME
};

enum class EFault
{
    Once,       // only the nth call fails
    FromThenOn, // the nth call and every later one fail
    ShortCount, // the nth call (Read, Write) transfers half the bytes asked, at least one fewer:
                // a read answers TRUE with the short count, a write FALSE, as every short write
                // does; the nth call of any other service fails
};

// While it lives, the nth call (counting from 1, from its construction; 0 fails none) of one
// service fails as eFault says; the calls before pass through to the service that was in the table.
// One fault per service at a time. Thread-safe counting, so a fault may hit a call made on another
// thread.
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

// While it lives, the nth AfxAlloc from its construction (counting from 1; 0 fails none) gives
// null, and with bFromThenOn every later one too. Counted across threads.
class ORLIX_PLATFORM_API CAllocationFault
{
  public:
    explicit CAllocationFault(unsigned int nNth, bool bFromThenOn = false);
    // Allocations asked for since construction, the failed ones included.
    unsigned int Calls() const
    {
        return m_fault.Calls();
    }

  private:
    CFault m_fault;
};

// While it lives, GetTickCount answers a fixed value, dwTick until Set gives another, and the
// counter does not move by itself. Set may be called while other threads read the tick. Made
// inside another one, it shares its value and hands it back on its end as it left it.
class ORLIX_PLATFORM_API CFixedTick
{
  public:
    explicit CFixedTick(DWORD dwTick);
    ~CFixedTick();
    CFixedTick(const CFixedTick&) = delete;
    CFixedTick& operator=(const CFixedTick&) = delete;
    void Set(DWORD dwTick);

  private:
    DWORD (*m_pfnSaved)();
};

// While it lives, CTime::GetCurrentTime answers the local instant given (month 1 to 12), and its
// GetLocalTm gives exactly these fields, whatever the zone: meanwhile every GetLocalTm breaks times
// down without a zone offset. Other threads may read the time while it is advanced. One at a time;
// when it goes, the clock is the host's again.
class ORLIX_PLATFORM_API CFixedLocalTime
{
  public:
    CFixedLocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
    ~CFixedLocalTime();
    CFixedLocalTime(const CFixedLocalTime&) = delete;
    CFixedLocalTime& operator=(const CFixedLocalTime&) = delete;
    // Moves the fixed instant on by nSeconds.
    void Advance(int nSeconds);

  private:
    decltype(CServices::pfnCurrentTime) m_pfnSavedTime;
    decltype(CServices::pfnLocalTm) m_pfnSavedLocalTm;
};
} // namespace nmsSysTest
