#include "handles.h"
#include "mutex.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace nmsHandles
{
namespace
{
// Values are handed out once and never again, so a handle closed twice or a stale copy of one is
// never mistaken for a newer object. They start well above small integers and pointers' low pages
// and step by 4, as the device's handles do; none reaches INVALID_HANDLE_VALUE.
constexpr std::uintptr_t kFirstValue = 0x10000;
constexpr std::uintptr_t kStep = 4;
constexpr std::size_t kMaxEntries = std::size_t{1} << 20;
// A kind fits below the step, in the low bits that every value leaves clear.
static_assert(CObject::Search < kStep && kFirstValue % kStep == 0);

using CEntries = std::unordered_map<std::uintptr_t, std::shared_ptr<CObject>>;

struct CTable
{
    nmsSync::CMutex mtx;
    CEntries mapEntries ORLIX_GUARDED_BY(mtx);
    std::uintptr_t nNext ORLIX_GUARDED_BY(mtx) = kFirstValue;
    // The entry that Find found last, which a node-based map keeps in place until it is erased:
    // a run of calls on one handle skips the hash. Null when none or once it is removed.
    CEntries::value_type* pLastFound ORLIX_GUARDED_BY(mtx) = nullptr;
    // Its value together with its object's kind, 0 alike; written under mtx (cleared before the
    // entry goes), read without it.
    std::atomic<std::uintptr_t> nLastFound{0};
};

std::uintptr_t Tagged(std::uintptr_t nValue, CObject::EKind eKind)
{
    return nValue | static_cast<std::uintptr_t>(eKind);
}

// Never destroyed: handles are closed by static destructors of other libraries at exit too.
[[gnu::always_inline]] inline CTable& Table()
{
    static CTable* pTable = new CTable;
    return *pTable;
}

// The entry of nValue, or null.
CEntries::value_type* Lookup(CTable& table, std::uintptr_t nValue) ORLIX_REQUIRES(table.mtx)
{
    if (table.pLastFound && table.pLastFound->first == nValue)
        return table.pLastFound;
    auto it = table.mapEntries.find(nValue);
    return it == table.mapEntries.end() ? nullptr : &*it;
}
} // namespace

HANDLE Insert(std::shared_ptr<CObject> pObject)
{
    if (!pObject)
        return nullptr;
    CTable& table = Table();
    nmsSync::CMutexLock lock(table.mtx);
    if (table.mapEntries.size() >= kMaxEntries || table.nNext >= ~std::uintptr_t{0} - kStep)
    {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    std::uintptr_t nValue = table.nNext;
    table.nNext += kStep;
    try
    {
        table.mapEntries.emplace(nValue, std::move(pObject));
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr; // the object goes with pObject
    }
    return reinterpret_cast<HANDLE>(nValue);
}

std::shared_ptr<CObject> Find(HANDLE h)
{
    CTable& table = Table();
    nmsSync::CMutexLock lock(table.mtx);
    CEntries::value_type* pEntry = Lookup(table, reinterpret_cast<std::uintptr_t>(h));
    if (!pEntry)
        return nullptr;
    if (pEntry != table.pLastFound)
    {
        table.pLastFound = pEntry;
        table.nLastFound.store(Tagged(pEntry->first, pEntry->second->Kind()),
                               std::memory_order_relaxed);
    }
    return pEntry->second;
}

bool Contains(HANDLE h, CObject::EKind eKind)
{
    const auto nValue = reinterpret_cast<std::uintptr_t>(h);
    if (nValue % kStep != 0)
        return false; // never handed out, and no tag to mistake it for
    CTable& table = Table();
    if (nValue != 0 && table.nLastFound.load(std::memory_order_acquire) == Tagged(nValue, eKind))
        return true;
    nmsSync::CMutexLock lock(table.mtx);
    const CEntries::value_type* pEntry = Lookup(table, nValue);
    return pEntry && pEntry->second->Kind() == eKind;
}

namespace
{
bool RemoveIf(HANDLE h, const CObject::EKind* pKind)
{
    std::shared_ptr<CObject> pGone; // released after the lock, so a destructor may use the table
    CTable& table = Table();
    {
        nmsSync::CMutexLock lock(table.mtx);
        auto it = table.mapEntries.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == table.mapEntries.end() || (pKind && it->second->Kind() != *pKind))
            return false;
        if (&*it == table.pLastFound)
        {
            table.pLastFound = nullptr;
            table.nLastFound.store(0, std::memory_order_release);
        }
        pGone = std::move(it->second);
        table.mapEntries.erase(it);
    }
    return true;
}
} // namespace

bool Remove(HANDLE h)
{
    return RemoveIf(h, nullptr);
}

bool Remove(HANDLE h, CObject::EKind eKind)
{
    return RemoveIf(h, &eKind);
}
} // namespace nmsHandles
