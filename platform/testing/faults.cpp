#include "nmssystest.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace nmsSysTest
{
namespace
{
enum class EHit
{
    Pass,
    Fail,
    Short,
};

struct CSlot
{
    std::atomic<unsigned int> nCalls{0};
    std::atomic<unsigned int> nNth{0};
    std::atomic<EFault> eFault{EFault::Once};
    bool bActive = false; // changed only by CFault, while no other thread calls the service
};

// One slot per row of services.h with a fault column, in EService's order.
#define ORLIX_FAULT_COUNT(result, name, field, params, args, ...) __VA_OPT__(+1)
constexpr int kServices = 0 ORLIX_SERVICES(ORLIX_FAULT_COUNT);
#undef ORLIX_FAULT_COUNT
CSlot g_slots[kServices];
// The entries that were in the table when each fault was put in; a shim passes calls on to them.
CServices g_saved{};

CSlot& Slot(EService eService)
{
    return g_slots[static_cast<int>(eService)];
}

// Counts this call and decides its fate. With nNth 3, Once fails call 3 alone, FromThenOn fails
// calls 3, 4, 5 and so on, and ShortCount shortens call 3 alone.
EHit Hit(EService eService)
{
    CSlot& slot = Slot(eService);
    // fetch_add gives the count before this call, so the first call is number 1. Two threads get
    // different numbers, so one nth call is hit by one thread only.
    const unsigned int nCall = slot.nCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned int nNth = slot.nNth.load(std::memory_order_relaxed);
    // Tested after the count has gone up: a fault with nNth 0 fails nothing but still counts
    // calls.
    if (nNth == 0)
        return EHit::Pass;
    switch (slot.eFault.load(std::memory_order_relaxed))
    {
    case EFault::Once:
        return nCall == nNth ? EHit::Fail : EHit::Pass;
    case EFault::FromThenOn:
        return nCall >= nNth ? EHit::Fail : EHit::Pass;
    case EFault::ShortCount:
        return nCall == nNth ? EHit::Short : EHit::Pass;
    }
    return EHit::Pass;
}

// What a failed ReadFile or WriteFile answers: FALSE, with no byte moved.
BOOL FailedTransfer(DWORD* pdwCount)
{
    if (pdwCount)
        *pdwCount = 0;
    return FALSE;
}

// Half of what was asked, which is at least one byte fewer whenever anything was asked.
DWORD Shortened(DWORD dwCount)
{
    return dwCount / 2;
}

// The call of EFault::ShortCount: none for a service without one, whose call then fails.
template <EService eService, class TPfn> struct CShortCall
{
    TPfn pfn;
    template <class... TArgs> auto operator()(TArgs&&... args) const
    {
        return std::optional<decltype(pfn(std::forward<TArgs>(args)...))>();
    }
};

template <class TPfn> struct CShortCall<EService::Read, TPfn>
{
    TPfn pfn;
    std::optional<BOOL> operator()(HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead,
                                   void* pOverlapped) const
    {
        return pfn(hFile, pBuffer, Shortened(dwToRead), pdwRead, pOverlapped);
    }
};

template <class TPfn> struct CShortCall<EService::Write, TPfn>
{
    TPfn pfn;
    std::optional<BOOL> operator()(HANDLE hFile, const void* pBuffer, DWORD dwToWrite,
                                   DWORD* pdwWritten, void* pOverlapped) const
    {
        // Written as far as it went; the write still fails, as every short write does.
        (void)pfn(hFile, pBuffer, Shortened(dwToWrite), pdwWritten, pOverlapped);
        return FALSE;
    }
};

// One shim per row of services.h with a fault column: the calls before the nth pass on to the
// entry that was in the table, the nth (and with EFault::FromThenOn every later one) answers the
// row's failure value.
#define ORLIX_FAULT_SHIM(result, name, field, params, args, ...)                                   \
    __VA_OPT__(ORLIX_FAULT_SHIM_OF(result, name, field, params, args, __VA_ARGS__))
#define ORLIX_FAULT_SHIM_OF(result, name, field, params, args, fault, failure)                     \
    result name##Shim params                                                                       \
    {                                                                                              \
        switch (Hit(EService::fault))                                                              \
        {                                                                                          \
        case EHit::Pass:                                                                           \
            break;                                                                                 \
        case EHit::Short:                                                                          \
            if (const auto oResult =                                                               \
                    CShortCall<EService::fault, decltype(g_saved.field)>{g_saved.field} args)      \
                return *oResult;                                                                   \
            return failure;                                                                        \
        case EHit::Fail:                                                                           \
            return failure;                                                                        \
        }                                                                                          \
        return g_saved.field args;                                                                 \
    }
ORLIX_SERVICES(ORLIX_FAULT_SHIM)
#undef ORLIX_FAULT_SHIM_OF
#undef ORLIX_FAULT_SHIM

// Calls fn with the service's table entry and its shim.
template <class TFn> void WithEntry(EService eService, TFn fn)
{
    switch (eService)
    {
#define ORLIX_FAULT_ENTRY(result, name, field, params, args, ...)                                  \
    __VA_OPT__(ORLIX_FAULT_ENTRY_OF(name, field, __VA_ARGS__))
#define ORLIX_FAULT_ENTRY_OF(name, field, fault, failure)                                          \
    case EService::fault:                                                                          \
        return fn(&CServices::field, &name##Shim);
        ORLIX_SERVICES(ORLIX_FAULT_ENTRY)
#undef ORLIX_FAULT_ENTRY_OF
#undef ORLIX_FAULT_ENTRY
    }
}
} // namespace

CFault::CFault(EService eService, unsigned int nNth, EFault eFault) : m_eService(eService)
{
    CSlot& slot = Slot(eService);
    if (slot.bActive)
    {
        // A second shim would pass its calls on to the first one's and never end.
        std::fputs("nmsSysTest::CFault: one fault per service at a time\n", stderr);
        std::abort();
    }
    // The slot is made ready before the shim enters the table, so the first call through the shim
    // is number 1 and meets the new settings.
    slot.bActive = true;
    slot.nCalls.store(0, std::memory_order_relaxed);
    slot.nNth.store(nNth, std::memory_order_relaxed);
    slot.eFault.store(eFault, std::memory_order_relaxed);
    // Generic because the entries differ in their function pointer types. The old entry is saved
    // before it is replaced, since the shim passes calls on through g_saved.
    WithEntry(eService, [](auto pEntry, auto pfnShim) {
        g_saved.*pEntry = g_services.*pEntry;
        g_services.*pEntry = pfnShim;
    });
}

CFault::~CFault()
{
    // Writes back the entry found at construction, so any override laid over the same entry later
    // must have ended before this one.
    WithEntry(m_eService, [](auto pEntry, auto) { g_services.*pEntry = g_saved.*pEntry; });
    Slot(m_eService).bActive = false;
}

unsigned int CFault::Calls() const
{
    return Slot(m_eService).nCalls.load(std::memory_order_relaxed);
}

CAllocationFault::CAllocationFault(unsigned int nNth, bool bFromThenOn)
    : m_fault(EService::AfxAlloc, nNth, bFromThenOn ? EFault::FromThenOn : EFault::Once)
{
}
} // namespace nmsSysTest
