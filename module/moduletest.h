#pragma once

// A window on the module frame for tests that load and unload the library. Reached through
// dlsym(handle, "nmsModuleTestSetObserver"), since such a test does not link the library.

#include "orlixapi.h"

namespace nmsModuleTest
{
// szEvent is "build" when a load-time object has just been built (nEntry 0), "register" when an
// entry has been appended to the exit-callback list, and "teardown" just before the unload walk
// calls an entry; nEntry counts the list's entries from 1. szObject names a load-time object
// ("statistics registry", "thread registry", "registry lock", "CKYIniFile::m_sIniFileName",
// "application object"), or is null for an entry that another part registered (the log file).
using PFN_OBSERVER = void (*)(const char* szEvent, int nEntry, const char* szObject);
} // namespace nmsModuleTest

// Installs pfnObserver (null removes it) and at once tells it of each load-time object built so
// far, in the order they were built. Not while the library loads or unloads.
extern "C" ORLIX_API void nmsModuleTestSetObserver(nmsModuleTest::PFN_OBSERVER pfnObserver);
