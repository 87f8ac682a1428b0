#pragma once

// The framework's allocation for records, chunks and buffers: null when memory runs out, never an
// exception, so the callers can test for it. Tests make the nth allocation fail through
// nmsSysTest::CAllocationFault (nmssystest.h).

#include "platformapi.h"

#include <cstddef>
#include <new>
#include <utility>

// nBytes of storage aligned for any type, or null.
ORLIX_PLATFORM_API void* AfxAlloc(std::size_t nBytes) noexcept;
// Null is accepted and ignored.
ORLIX_PLATFORM_API void AfxFree(void* p) noexcept;

// A T built in AfxAlloc's storage, or null when there is no storage.
template <class T, class... TArgs> T* AfxNew(TArgs&&... args)
{
    void* p = AfxAlloc(sizeof(T));
    if (!p)
        return nullptr;
    try
    {
        return ::new (p) T(std::forward<TArgs>(args)...);
    }
    catch (...)
    {
        AfxFree(p);
        throw;
    }
}

// Storage carved in turn from a few large blocks, for an owner of many records that all go when it
// goes: one allocation serves many records, and none is freed before the arena's end, which frees
// every block (the owner destroys its records first). One thread at a time.
class ORLIX_PLATFORM_API CRecordArena
{
  public:
    CRecordArena() noexcept = default;
    ~CRecordArena();
    CRecordArena(const CRecordArena&) = delete;
    CRecordArena& operator=(const CRecordArena&) = delete;

    // nBytes aligned for any type, or null when memory runs out, as from AfxAlloc.
    void* Alloc(std::size_t nBytes) noexcept;

  private:
    struct CBlock;
    CBlock* m_pBlocks = nullptr; // the newest first
    char* m_pFree = nullptr;     // the first byte of the newest block not carved yet
    char* m_pEnd = nullptr;
    int m_nBlocksMade = 0;
};

// Destroys and frees what AfxNew made; null is ignored.
template <class T> void AfxDelete(T* p) noexcept
{
    if (p)
    {
        p->~T();
        AfxFree(p);
    }
}
