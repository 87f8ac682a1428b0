#pragma once

// Whether the calling thread holds the lock of the process's log (GetLogFile's), without building
// the log: for the debug check that the timers' registry lock is never taken inside it.
bool IsLogFileLockedByCurrentThread() noexcept;
