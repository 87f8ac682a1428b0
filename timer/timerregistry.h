#pragma once

// The timers' process-wide state: the statistics registry, the thread registry and the registry
// lock that guards both. They are static objects of the library, built at load in this order and
// torn down at unload in the reverse order; they exist only in between.

#include "staticobject.h"

#include "coresys.h"
#include "fwsync.h"

#include <cassert>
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

// Recursive; taken through a CSingleLock only.
extern nmsModule::CStaticObject<CCriticalSection> g_csRegistry;
extern nmsModule::CStaticObject<CStatRegistry> g_statRegistry ORLIX_GUARDED_BY(g_csRegistry.Get());
extern nmsModule::CStaticObject<CThreadRegistry> g_threadRegistry
    ORLIX_GUARDED_BY(g_csRegistry.Get());

// For the timer's own members, whose declarations in its public header cannot name the registry
// lock: a debug build checks that the calling thread holds it, and the thread-safety check takes
// it as held from there on.
inline void AssertRegistryLocked() ORLIX_ASSERT_CAPABILITY(g_csRegistry.Get())
{
    assert(g_csRegistry->IsLockedByCurrentThread());
}

// Called by the module frame alone, at load and unload, outside the registry lock (which is built
// after the registries and torn down before them).
void BuildStatRegistry() ORLIX_NO_THREAD_SAFETY_ANALYSIS;
void DestroyStatRegistry() ORLIX_NO_THREAD_SAFETY_ANALYSIS;
void BuildThreadRegistry() ORLIX_NO_THREAD_SAFETY_ANALYSIS;
void DestroyThreadRegistry() ORLIX_NO_THREAD_SAFETY_ANALYSIS;
void BuildRegistryLock();
void DestroyRegistryLock();
} // namespace nmsTimer
