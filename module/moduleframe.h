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
} // namespace nmsModule
