#pragma once

// The timers' process-wide state: the statistics registry, the thread registry and the registry
// lock that guards both. They are static objects of the library, built at load in this order and
// torn down at unload in the reverse order; they exist only in between.

#include "staticobject.h"

#include "coresys.h"
#include "fwsync.h"

#include <map>

class CDebugTimer;

namespace nmsTimer
{
// The counters of one title, in unsigned 32-bit arithmetic; all 0 when an entry is made.
struct CStat
{
    DWORD m_dwCount = 0;
    DWORD m_dwTime = 0;
    DWORD m_dwChildTime = 0;
    DWORD m_dwLastTime = 0;
    DWORD m_dwLastChildTime = 0;
};

// Keyed by the title's address, not its text; the text stays the caller's.
using CStatRegistry = std::map<const unsigned short*, CStat>;
// Thread id to the innermost running timer of that thread, null when none runs.
using CThreadRegistry = std::map<DWORD, CDebugTimer*>;

extern nmsModule::CStaticObject<CStatRegistry> g_statRegistry;     // guarded by g_csRegistry
extern nmsModule::CStaticObject<CThreadRegistry> g_threadRegistry; // guarded by g_csRegistry
// Recursive; taken through a CSingleLock only.
extern nmsModule::CStaticObject<CCriticalSection> g_csRegistry;

// Called by the module frame alone.
void BuildStatRegistry();
void DestroyStatRegistry();
void BuildThreadRegistry();
void DestroyThreadRegistry();
void BuildRegistryLock();
void DestroyRegistryLock();
} // namespace nmsTimer
