#pragma once

// A window on the module frame for tests. Internal to the library: tests that link its objects
// call it directly; those that load a shared build of the library reach it through the C entry
// that their own build of it adds (nmsModuleTestSetObserver).

namespace nmsModuleTest
{
// szEvent is "build" when a load-time object has just been built (nEntry 0), "register" when an
// entry has been appended to the exit-callback list, and "teardown" just before the unload walk
// calls an entry; nEntry counts the list's entries from 1. szObject names a load-time object
// ("statistics registry", "thread registry", "registry lock", "CKYIniFile::m_sIniFileName",
// "application object"), or is null for an entry that another part registered (the log file).
using PFN_OBSERVER = void (*)(const char* szEvent, int nEntry, const char* szObject);

// Installs pfnObserver (null removes it) and at once tells it of each load-time object built so
// far, in the order they were built. Not while the library loads or unloads.
void SetObserver(PFN_OBSERVER pfnObserver);
} // namespace nmsModuleTest
