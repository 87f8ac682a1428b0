#pragma once

// A worker thread that repeats a work step, and the lock it is built on.

#include "orlixapi.h"

#include "coresys.h"

#include <atomic>

// The base of a worker: derive from it, supply OnWork (and OnInit, OnFinish if wanted) and call
// Create. The worker runs OnInit once, then OnWork over and over with a rest of the period between
// two steps, and OnFinish once it is stopped (only if OnInit returned true). Every public operation
// may be called from any thread, also from the worker's own steps. Pause and stop act between
// steps: a running step is never cut short. Not copied.
//
// A derived class must call Done in its own destructor: the worker calls the derived steps, and
// the base destructor runs when they are gone. Once Done has returned, the object may be destroyed
// at once.
//
// A running worker keeps the library of its class (and with it this library) loaded: a dlclose
// while it runs takes effect once the worker thread has ended.
//
// fork() while other threads use the library gives a child that may hang at its first call: a
// lock that another thread held at the fork stays held in the child, whose copy has no owner
// thread, as with any library that holds locks. The library does not reset its locks in the child
// (pthread_atfork): the state they guard may be half changed there, so a reset would trade the
// hang for corrupted state. fork followed at once by exec (or by async-signal-safe calls only) is
// fine; so is a fork while no other thread uses the library.
class ORLIX_API CThread
{
  public:
    // Owns one recursive platform critical section. A wrapper destroyed while its flag says
    // locked leaves the section once before deleting it; the flag is one bool, not a count, so an
    // inner UnLock of a nested hold clears it. Destroy it only when no other thread uses it.
    // Not copied.
    class ORLIX_API ORLIX_CAPABILITY("mutex") CCritSec
    {
      public:
        CCritSec();
        ~CCritSec();
        CCritSec(const CCritSec&) = delete;
        CCritSec& operator=(const CCritSec&) = delete;

        // Waits without limit while another thread holds the section.
        void Lock() ORLIX_ACQUIRE();
        // Call only on the thread that holds the section.
        void UnLock() ORLIX_RELEASE();
        // Whether the calling thread holds the section, for debug checks of lock order.
        bool IsLockedByCurrentThread() const;

      private:
        CRITICAL_SECTION m_cs;
        // Written only while the writer holds m_cs, so it shows whether the last Lock was undone.
        std::atomic<bool> m_bLocked;
    };

    // No worker yet; the period is 0.
    CThread();
    // Stops a worker that still exists and waits for its end (see the class comment).
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts a worker, unpaused, with the period as it was last set. False when a worker exists
    // already (also one that is stopping, until it has closed its handles) or when an event or the
    // thread cannot be made; nothing is then left behind. Returns without waiting for the worker
    // to begin (a library may start one while it is being loaded); a Done that follows at once
    // still waits for it.
    bool Create();
    // The rest between two steps in milliseconds, from the next rest on; kept for later workers.
    // 0 runs the steps back to back; INFINITE rests after a step until the worker is stopped.
    void SetTime(unsigned int dwPeriod);
    // True from a successful Create until the worker has closed its handles: after Done, or by
    // itself when OnInit returned false or DoneAsync was called.
    bool IsCreated() const;
    // Asks the worker to stop, also a paused one or one resting; returns at once.
    void DoneAsync();
    // Asks the worker to stop and waits until it has run OnFinish and closed its handles. Called
    // from one of the worker's own steps it returns at once, and the loop ends after that step.
    // Returns at once without a worker.
    void Done();
    // Holds the loop before its next step; a pause during a step skips the rest after it. No
    // effect without a worker or once a stop was asked for.
    void Pause();
    // Releases a held loop: the next step follows at once, without a rest first.
    void Continue();

  protected:
    // Runs once on the worker thread before the loop; false ends the worker without a step and
    // without OnFinish. The base version returns true.
    virtual bool OnInit();
    // One work step, on the worker thread.
    virtual void OnWork() = 0;
    // Runs once on the worker thread after the loop when OnInit returned true. The base version
    // does nothing.
    virtual void OnFinish();

  private:
    static unsigned long ThreadFunc(void* pParam);
    // Reads the events without the state lock (see m_hStopEvent).
    void Run() ORLIX_NO_THREAD_SAFETY_ANALYSIS;
    void CloseHandles();
    bool WaitEvent(void* hEvent);
    bool WaitEvent(void* hEvent, unsigned int dwTimeout);
    bool IsEvent(void* hEvent);

    // The three handles are made together and closed together: whenever m_csState is free,
    // either all are null or all are valid. Guarded by m_csState; the worker reads the events
    // without it, since only the worker closes them.
    void* m_hStopEvent ORLIX_GUARDED_BY(m_csState); // manual reset; set by DoneAsync, never reset
    void* m_hRunEvent ORLIX_GUARDED_BY(m_csState);  // manual reset; reset by Pause, set by Continue
    void* m_hThread ORLIX_GUARDED_BY(m_csState);
    CCritSec m_csRun;           // held by the worker from its first step to its last
    mutable CCritSec m_csState; // taken inside m_csRun, never the other way round
    // Written under m_csState; the worker reads it without the lock before each rest.
    std::atomic<unsigned int> m_dwPeriod;
    // Set by Create, cleared by the worker once it holds m_csRun (or by Create when no worker could
    // be made); Done waits while it is set.
    std::atomic<bool> m_bStarting;
    // Guarded by m_csState: the library of the worker's class, kept loaded from Create until the
    // worker thread ends; handed to that thread as it starts.
    void* m_pModuleRef ORLIX_GUARDED_BY(m_csState);
};
