#pragma once

// The event object behind an event handle, and the timed wait that events and threads share.
// Internal to the platform; its tests reach an event through the handle table.

#include "handles.h"
#include "mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nmsSync
{
class CEvent : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = Event;
    CEvent(bool bManualReset, bool bInitialState);
    // A manual-reset event releases every thread waiting when it is set, even if it is reset at
    // once; an auto-reset one releases one waiter, or stays set until one thread has waited.
    void Set();
    void Reset();
    DWORD Wait(DWORD dwMilliseconds) override;
    // Threads blocked in Wait right now.
    unsigned int Waiters();

  private:
    const bool m_bManualReset;
    nmsSync::CMutex m_mtx;
    std::condition_variable m_cv;
    bool m_bSignalled ORLIX_GUARDED_BY(m_mtx);
    std::uint64_t m_nGeneration ORLIX_GUARDED_BY(m_mtx) = 0; // manual reset: counts the sets
    unsigned int m_nWaiters ORLIX_GUARDED_BY(m_mtx) = 0;
    unsigned int m_nReleases ORLIX_GUARDED_BY(m_mtx) = 0; // auto reset: waiters a set has released
};

// Waits on cv until bDone() holds or dwMilliseconds have passed on the monotonic clock, measured
// from the call (INFINITE: no limit; 0 only tests). The result of bDone() at the end.
template <class TDone>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               DWORD dwMilliseconds, TDone bDone)
{
    if (dwMilliseconds == INFINITE)
    {
        cv.wait(lock, bDone);
        return true;
    }
    // One deadline for the whole wait, so a spurious wake waits only for the rest.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    return cv.wait_until(lock, deadline, bDone);
}
} // namespace nmsSync
