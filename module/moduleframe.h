#pragma once

// The module frame's exit-callback list: what the library built, in order, to be torn down in the
// reverse order when the library is unloaded.

namespace nmsModule
{
using PFN_TEARDOWN = void (*)();

// Appends pfnTeardown to the list. 0 when registered; -1 when the list cannot be made or grown, in
// which case it stays as it was. Called at load, and at the first GetLogFile (which keeps itself
// single); not while the unload walk runs.
int RegisterTeardown(PFN_TEARDOWN pfnTeardown) noexcept;

// Called at the first use of what the process's threads share (the log, the timers): from then on
// the frame can tell the unload at exit from one by dlclose. Not at load: an exit handler
// registered before main, as a library loaded with the program would, runs only after the unload.
// A first use from such a constructor leaves the frame tearing down at exit as always.
void WatchForExit() noexcept;

// True while the unload at exit runs with other threads still running, which Linux, unlike the
// device, does not end first: the load-time objects are then left built for those threads, and a
// teardown registered later (the log's) only shuts its object down, so that a late caller finds it
// quiet instead of destroyed.
bool ObjectsStayForRunningThreads() noexcept;
} // namespace nmsModule
