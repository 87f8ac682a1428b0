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

// Destroys and frees what AfxNew made; null is ignored.
template <class T> void AfxDelete(T* p) noexcept
{
    if (p)
    {
        p->~T();
        AfxFree(p);
    }
}
