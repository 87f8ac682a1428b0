#pragma once

// The end of a thread that the platform started, told by a thread-specific slot made once at load:
// its destructor runs once the thread's thread_local objects are destroyed, and before the library
// references handed to ReleaseModuleAtThreadEnd (dllentry.h) are released. A thread_local object
// with a destructor would do it too, but registering one allocates at the thread's start, and the
// C library stops the process when that fails.

namespace nmsThreadEnd
{
// Hands pEnd to the calling thread's slot, for End at the thread's end; false when there is no
// slot, and pEnd stays the caller's.
bool Hand(void* pEnd);
// Defined by the thread start: what the slot's destructor calls with the value handed.
void End(void* pEnd);
} // namespace nmsThreadEnd
