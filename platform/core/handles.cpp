#include "handles.h"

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

struct CTable
{
    std::mutex mtx;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CObject>> mapEntries; // guarded by mtx
    std::uintptr_t nNext = kFirstValue;                                      // guarded by mtx
};

// Never destroyed: handles are closed by static destructors of other libraries at exit too.
CTable& Table()
{
    static CTable* pTable = new CTable;
    return *pTable;
}
} // namespace

HANDLE Insert(std::shared_ptr<CObject> pObject)
{
    if (!pObject)
        return nullptr;
    CTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mtx);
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
    std::lock_guard<std::mutex> lock(table.mtx);
    auto it = table.mapEntries.find(reinterpret_cast<std::uintptr_t>(h));
    return it == table.mapEntries.end() ? nullptr : it->second;
}

namespace
{
bool RemoveIf(HANDLE h, const CObject::EKind* pKind)
{
    std::shared_ptr<CObject> pGone; // released after the lock, so a destructor may use the table
    CTable& table = Table();
    {
        std::lock_guard<std::mutex> lock(table.mtx);
        auto it = table.mapEntries.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == table.mapEntries.end() || (pKind && it->second->Kind() != *pKind))
            return false;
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
