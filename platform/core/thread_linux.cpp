// Host side, calls the OS: Linux only (gettid).
#include "event.h"
#include "mutex.h"

#include "dllentry.h"
#include "services.h"
#include "threadend.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
// The object behind a thread handle. The running thread holds it too, so closing the handle
// before the thread ends only takes the table's entry away.
class CThreadObject : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = Thread;
    CThreadObject(LPTHREAD_START_ROUTINE pfnStart, void* pParam)
        : CObject(kKind), m_pfnStart(pfnStart), m_pParam(pParam)
    {
    }
    ~CThreadObject() override
    {
        ReleaseModule(m_pModuleRef); // a thread that never started
    }
    // The library of the start routine, kept loaded by the thread until it ends.
    void KeepModule()
    {
        m_pModuleRef = AcquireModuleOfAddress(reinterpret_cast<const void*>(m_pfnStart));
    }

    DWORD Wait(DWORD dwMilliseconds) override
    {
        nmsSync::CMutexLock lock(m_mtx);
        return nmsSync::WaitUntil(m_cv, lock.Std(), dwMilliseconds,
                                  [&]() ORLIX_NO_THREAD_SAFETY_ANALYSIS { // with m_mtx held
                                      return m_bEnded;
                                  })
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }

    DWORD ThreadId()
    {
        nmsSync::CMutexLock lock(m_mtx);
        m_cv.wait(lock.Std(), [&]() ORLIX_NO_THREAD_SAFETY_ANALYSIS { // with m_mtx held
            return m_dwThreadId != 0;
        });
        return m_dwThreadId;
    }

    // The thread's body. Until its end is told, the thread holds its object through pArg, a
    // shared pointer of its own.
    static void* Run(void* pArg)
    {
        CThreadObject& self = **static_cast<std::shared_ptr<CThreadObject>*>(pArg);
        // Told by the slot once everything the start routine keeps per thread is destroyed: the
        // handle is signalled only when none of the thread's code is left to run. Without the
        // slot, as the start routine returns.
        const bool bEndHanded = nmsThreadEnd::Hand(pArg);
        ReleaseModuleAtThreadEnd(std::exchange(self.m_pModuleRef, nullptr));
        {
            nmsSync::CMutexLock lock(self.m_mtx);
            self.m_dwThreadId = static_cast<DWORD>(::gettid());
            self.m_cv.notify_all();
        }
        (void)self.m_pfnStart(self.m_pParam); // no one asks for the exit code here
        if (!bEndHanded)
            nmsThreadEnd::End(pArg);
        return nullptr;
    }

    // Signals the handle and lets go of the thread's hold on its object.
    static void Ended(std::shared_ptr<CThreadObject>* pHold)
    {
        const std::unique_ptr<std::shared_ptr<CThreadObject>> pOwned(pHold);
        CThreadObject& self = **pOwned;
        nmsSync::CMutexLock lock(self.m_mtx);
        self.m_bEnded = true;
        self.m_cv.notify_all();
    }

  private:
    const LPTHREAD_START_ROUTINE m_pfnStart;
    void* const m_pParam;
    void* m_pModuleRef = nullptr; // until the thread runs, then its own
    nmsSync::CMutex m_mtx;
    std::condition_variable m_cv;
    DWORD m_dwThreadId ORLIX_GUARDED_BY(m_mtx) = 0; // set once the thread runs
    bool m_bEnded ORLIX_GUARDED_BY(m_mtx) = false;
};
} // namespace

void nmsThreadEnd::End(void* pEnd)
{
    CThreadObject::Ended(static_cast<std::shared_ptr<CThreadObject>*>(pEnd));
}

// The creation flags are not read: a thread always starts at once. A stack size other than 0 is
// asked of the host (at least its minimum); one it refuses leaves the default.
HANDLE nmsDefault::CreateThread(void*, DWORD dwStackSize, LPTHREAD_START_ROUTINE pfnStart,
                                void* pParam, DWORD, DWORD* pdwThreadId)
{
    if (!pfnStart)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<CThreadObject> pThread;
    HANDLE hThread = nullptr;
    std::shared_ptr<CThreadObject>* pArg = nullptr;
    try
    {
        pThread = std::make_shared<CThreadObject>(pfnStart, pParam);
        hThread = nmsHandles::Insert(pThread);
        if (!hThread)
            return nullptr;
        pArg = new std::shared_ptr<CThreadObject>(pThread);
#if defined(__SANITIZE_ADDRESS__)
        // The thread gives its hold back in its very last steps, which a program that has
        // stopped its workers may end during (a worker's object tells its end before that): the
        // hold is then still the thread's, no leak.
        __lsan_ignore_object(pArg);
#endif
        pThread->KeepModule();
    }
    catch (const std::bad_alloc&)
    {
        if (hThread)
            (void)nmsHandles::Remove(hThread);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0)
        (void)::pthread_attr_setstacksize(&attr,
                                          std::max(static_cast<std::size_t>(dwStackSize),
                                                   static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    pthread_t thread;
    const int nError = ::pthread_create(&thread, &attr, &CThreadObject::Run, pArg);
    ::pthread_attr_destroy(&attr);
    if (nError != 0)
    {
        delete pArg;
        (void)nmsHandles::Remove(hThread);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // the host has no room for another thread
        return nullptr;
    }
    if (pdwThreadId)
        *pdwThreadId = pThread->ThreadId();
    return hThread;
}

namespace
{
// The kernel's id, asked once per thread: timers read it at every start. A forked child's thread
// has an id of its own, so the child forgets the forking thread's. Initial-exec, as the last error
// is, so that the read takes no call into the loader.
[[gnu::tls_model("initial-exec")]] thread_local DWORD t_dwThreadId = 0;

void ForgetThreadIdInChild()
{
    t_dwThreadId = 0;
}

[[maybe_unused]] const int s_nAtFork = ::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
} // namespace

DWORD nmsDefault::GetCurrentThreadId()
{
    if (t_dwThreadId == 0)
        t_dwThreadId = static_cast<DWORD>(::gettid());
    return t_dwThreadId;
}

BOOL nmsDefault::DisableThreadLibraryCalls(HMODULE)
{
    return TRUE;
}
