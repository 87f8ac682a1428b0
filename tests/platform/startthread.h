#pragma once

// Platform threads for tests: StartThread runs fn on a thread of CreateThread and returns its
// handle (null when none was made). fn is owned by the thread, so what it captures by value stays
// alive even when a failed test leaves the thread behind.

#include "coresys.h"

#include <functional>
#include <memory>

inline HANDLE StartThread(std::function<void()> fn, DWORD* pdwThreadId = nullptr)
{
    auto pfn = std::make_unique<std::function<void()>>(std::move(fn));
    HANDLE h = CreateThread(
        nullptr, 0,
        [](void* p) -> unsigned long {
            std::unique_ptr<std::function<void()>> pOwn(static_cast<std::function<void()>*>(p));
            (*pOwn)();
            return 0;
        },
        pfn.get(), 0, pdwThreadId);
    if (h)
        (void)pfn.release(); // the thread's now
    return h;
}

// Long enough that a wait that works never reaches it, short enough that a broken one ends the
// test.
inline constexpr DWORD kBound = 5000;
