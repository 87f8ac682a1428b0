#pragma once

// How a library gets its entry point called. ORLIX_DLL_ENTRY(DllMain), written once in the
// library, has the loader call DllMain(module, DLL_PROCESS_ATTACH, null) when the library is loaded
// into the process (before dlopen returns; before main for a library the program links) and
// DllMain(module, DLL_PROCESS_DETACH, reserved) when it is unloaded (at its last dlclose, or at
// exit). The reserved word is non-null when other threads of the process are still running then:
// the device ends them before it tells a library of the process's end, Linux does not, so objects
// that those threads may still use are better left in place. Thread attach and detach are never
// reported. The result is not looked at: a library cannot
// refuse to load here. The module is the handle that GetModuleHandleOfAddress gives for the
// library.

#include "coresys.h"

// The module (library or executable) that holds pAddress, as the address it is mapped at; null
// when no loaded module holds it (null, the stack, the heap).
ORLIX_PLATFORM_API HMODULE GetModuleHandleOfAddress(const void* pAddress);
// What ORLIX_DLL_ENTRY passes as the reserved word of a detach: non-null while the process has
// other threads than the caller's.
ORLIX_PLATFORM_API void* DetachReservedWord();

// A reference that keeps the library holding pAddress loaded until it is released: a dlclose of
// the program's meanwhile takes effect only then. Null when no loaded library holds the address
// or it cannot be kept (the program itself is never unloaded).
ORLIX_PLATFORM_API void* AcquireModuleOfAddress(const void* pAddress);
// Releases a reference at once; null does nothing.
ORLIX_PLATFORM_API void ReleaseModule(void* pModuleRef);
// Hands a reference to the calling thread, which releases it once it has ended: after its
// thread_local objects are destroyed, when none of its code is left to run in the library. So a
// thread that runs a library's code keeps that library mapped to its end. Null does nothing.
ORLIX_PLATFORM_API void ReleaseModuleAtThreadEnd(void* pModuleRef);

#define ORLIX_DLL_ENTRY(pfnEntry)                                                                  \
    namespace                                                                                      \
    {                                                                                              \
    constinit const char s_cOrlixDllAnchor = 0; /* an address inside this library */               \
    [[gnu::constructor]] void OrlixDllProcessAttach()                                              \
    {                                                                                              \
        (void)pfnEntry(GetModuleHandleOfAddress(&s_cOrlixDllAnchor), DLL_PROCESS_ATTACH, nullptr); \
    }                                                                                              \
    [[gnu::destructor]] void OrlixDllProcessDetach()                                               \
    {                                                                                              \
        (void)pfnEntry(GetModuleHandleOfAddress(&s_cOrlixDllAnchor), DLL_PROCESS_DETACH,           \
                       DetachReservedWord());                                                      \
    }                                                                                              \
    }
