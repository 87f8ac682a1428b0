#pragma once

// What the platform keeps for the process (the handle table, the device root's setting and
// descriptor, the share registry) is built at its first use and given back when the platform
// itself is unloaded: at its last dlclose, when nothing that uses it is left. At the process's
// exit, and in a program that has the platform in its global scope (it links the platform, or
// loaded it with RTLD_GLOBAL), it is kept: other libraries' static destructors and threads that
// still run may use it then.

namespace nmsKept
{
// Called by each kept object as it is built, before it is handed out: from then on the
// process's exit is told apart from an unload.
void WatchForExit();
} // namespace nmsKept

// Each releases its part at the unload; only the unload calls them.
namespace nmsHandles
{
void ReleaseTable();
}
namespace nmsShare
{
void ReleaseRegistry();
}
namespace nmsDevRoot
{
void ReleaseSetting();
}
