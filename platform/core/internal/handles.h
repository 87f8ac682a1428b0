#pragma once

// The process-wide handle table behind every HANDLE of the core services (files, events, threads,
// searches). A handle value is a key of the table, never a pointer: a value that is not in it,
// null or one already closed is simply not found. Entries are shared, so an object stays alive
// while a call that found it (a wait, say) still uses it, even if another thread closes the handle.

#include "coresys.h"

#include <cstdint>
#include <memory>

namespace nmsHandles
{
class CObject
{
  public:
    enum EKind
    {
        File,
        Event,
        Thread,
        Search,
    };
    explicit CObject(EKind eKind) : m_eKind(eKind)
    {
    }
    virtual ~CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
    EKind Kind() const
    {
        return m_eKind;
    }
    // WaitForSingleObject's answer for this object; objects that cannot be waited for fail.
    virtual DWORD Wait(DWORD /*dwMilliseconds*/)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

  private:
    const EKind m_eKind;
};

// A new handle for the object; null when the table is full (ERROR_TOO_MANY_OPEN_FILES) or memory
// for its entry runs out (ERROR_NOT_ENOUGH_MEMORY), with SetLastError of that reason.
HANDLE Insert(std::shared_ptr<CObject> pObject);
// The object of a handle, or null for anything not in the table.
std::shared_ptr<CObject> Find(HANDLE h);
// Whether h is in the table with an object of kind eKind; without the table's lock.
bool Contains(HANDLE h, CObject::EKind eKind);
// Takes the entry out of the table; the object goes when its last user lets go. FALSE when the
// handle is not in the table, or is of another kind than eKind (when given).
bool Remove(HANDLE h);
bool Remove(HANDLE h, CObject::EKind eKind);

// One call's use of a handle's object, found without the table's lock and without a reference
// to the object: the handle's slot counts the use, and until the use ends the object stays, even
// if another thread closes the handle meanwhile (its close is then finished by the last use).
class CUse
{
  public:
    CUse() = default;
    ~CUse()
    {
        if (m_pSlot)
            Release();
    }
    CUse(const CUse&) = delete;
    CUse& operator=(const CUse&) = delete;
    // The object of h when h is open with an object of kind eKind, else null; once per CUse.
    CObject* Take(HANDLE h, CObject::EKind eKind);

  private:
    void Release();
    void* m_pSlot = nullptr;
    std::uintptr_t m_nValue = 0;
};

// The object of h for the use when it is of kind T (T::kKind), else null.
template <class T> T* UseAs(CUse& use, HANDLE h)
{
    return static_cast<T*>(use.Take(h, T::kKind));
}

// The object when it is of kind T (T::kKind), else null.
template <class T> std::shared_ptr<T> FindAs(HANDLE h)
{
    std::shared_ptr<CObject> pObject = Find(h);
    if (!pObject || pObject->Kind() != T::kKind)
        return nullptr;
    return std::static_pointer_cast<T>(std::move(pObject));
}
} // namespace nmsHandles
