#include "thread.h"

#include "dllentry.h"

#include <cassert>
#include <cstring>

CThread::CThread()
    : m_hStopEvent(nullptr), m_hRunEvent(nullptr), m_hThread(nullptr), m_dwPeriod(0),
      m_bStarting(false), m_pModuleRef(nullptr)
{
}

CThread::~CThread()
{
    // Also without a thread handle: a worker that ended by itself closes its handles a moment
    // before it releases the run lock, and the locks must outlive that release.
    Done();
}

bool CThread::Create()
{
    m_csState.Lock();
    if (m_hThread)
    {
        m_csState.UnLock();
        return false;
    }
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hRunEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    bool bOk = false;
    if (m_hStopEvent && m_hRunEvent)
    {
        m_bStarting.store(true, std::memory_order_relaxed);
        // The worker's class may lie in a library of its own that the program unloads while the
        // worker runs; its virtual table, the object's first word, lies in that library.
        const void* pVtable = nullptr;
        std::memcpy(&pVtable, static_cast<const void*>(this), sizeof pVtable);
        m_pModuleRef = AcquireModuleOfAddress(pVtable);
        m_hThread = CreateThread(nullptr, 0, &CThread::ThreadFunc, this, 0, nullptr);
        bOk = m_hThread != nullptr;
        if (!bOk)
        {
            ReleaseModule(m_pModuleRef);
            m_pModuleRef = nullptr;
        }
    }
    if (!bOk)
    {
        m_bStarting.store(false, std::memory_order_relaxed);
        CloseHandles();
    }
    m_csState.UnLock();
    return bOk;
}

void CThread::SetTime(unsigned int dwPeriod)
{
    m_csState.Lock();
    m_dwPeriod.store(dwPeriod, std::memory_order_relaxed);
    m_csState.UnLock();
}

bool CThread::IsCreated() const
{
    m_csState.Lock();
    const bool bCreated = m_hThread != nullptr;
    m_csState.UnLock();
    return bCreated;
}

void CThread::DoneAsync()
{
    m_csState.Lock();
    if (m_hStopEvent)
    {
        // stop first, so a paused worker that wakes finds the stop at once
        (void)SetEvent(m_hStopEvent);
        (void)SetEvent(m_hRunEvent);
    }
    m_csState.UnLock();
}

void CThread::Done()
{
    DoneAsync();
    // Until the worker holds the run lock, the lock would be found free while the worker still
    // goes on to use the object. The worker takes no other lock before it.
    m_bStarting.wait(true, std::memory_order_acquire);
    // The run lock comes first: the state lock is only ever taken inside it.
    assert(!m_csState.IsLockedByCurrentThread());
    m_csRun.Lock();
    m_csRun.UnLock();
}

void CThread::Pause()
{
    m_csState.Lock();
    if (m_hStopEvent)
    {
        if (IsEvent(m_hStopEvent))
            (void)SetEvent(m_hRunEvent); // never hold back a worker that is stopping
        else
            (void)ResetEvent(m_hRunEvent);
    }
    m_csState.UnLock();
}

void CThread::Continue()
{
    m_csState.Lock();
    if (m_hRunEvent)
        (void)SetEvent(m_hRunEvent);
    m_csState.UnLock();
}

bool CThread::OnInit()
{
    return true;
}

void CThread::OnFinish()
{
}

unsigned long CThread::ThreadFunc(void* pParam)
{
    auto* pThis = static_cast<CThread*>(pParam);
    // Kept to the thread's very end, after the object may be gone.
    pThis->m_csState.Lock();
    ReleaseModuleAtThreadEnd(pThis->m_pModuleRef);
    pThis->m_pModuleRef = nullptr;
    pThis->m_csState.UnLock();
    pThis->Run();
    return 0;
}

void CThread::Run()
{
    // The run lock comes first: the state lock is only ever taken inside it.
    assert(!m_csState.IsLockedByCurrentThread());
    m_csRun.Lock();
    m_bStarting.store(false, std::memory_order_release);
    m_bStarting.notify_all();

    if (OnInit())
    {
        for (;;)
        {
            (void)WaitEvent(m_hRunEvent); // a failed wait goes on to the stop test
            if (IsEvent(m_hStopEvent))
                break;
            OnWork();
            if (!IsEvent(m_hRunEvent))
                continue; // paused during the step: no rest
            if (WaitEvent(m_hStopEvent, m_dwPeriod.load(std::memory_order_relaxed)))
                break;
        }
        OnFinish();
    }
    CloseHandles();
    // The last touch of the object: once the run lock is free, it may be destroyed.
    m_csRun.UnLock();
}

void CThread::CloseHandles()
{
    m_csState.Lock();
    if (m_hRunEvent)
    {
        (void)CloseHandle(m_hRunEvent);
        m_hRunEvent = nullptr;
    }
    if (m_hStopEvent)
    {
        (void)CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
    }
    if (m_hThread)
    {
        (void)CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    m_csState.UnLock();
}

bool CThread::WaitEvent(void* hEvent)
{
    return WaitForSingleObject(hEvent, INFINITE) == WAIT_OBJECT_0;
}

bool CThread::WaitEvent(void* hEvent, unsigned int dwTimeout)
{
    return WaitForSingleObject(hEvent, dwTimeout) == WAIT_OBJECT_0;
}

bool CThread::IsEvent(void* hEvent)
{
    return WaitEvent(hEvent, 0);
}
