#include "debugtimer.h"

#include "log/logfilelock.h"
#include "logfile.h"
#include "module/moduleframe.h"
#include "timer/timerregistry.h"

#include "coresys.h"
#include "fwsync.h"
#include "widestr.h"

#include <cassert>
#include <cstddef>
#include <new>

namespace
{
CCriticalSection* RegistryLock() ORLIX_RETURN_CAPABILITY(nmsTimer::g_csRegistry.Get())
{
    // The log's lock is only ever taken inside the registry lock (a timer's line), never around it.
    assert(!IsLogFileLockedByCurrentThread());
    return &nmsTimer::g_csRegistry.Get();
}

// Code unit by code unit, the terminating zero included.
bool SameText(const unsigned short* sz1, const unsigned short* sz2)
{
    for (;; ++sz1, ++sz2)
    {
        if (*sz1 != *sz2)
            return false;
        if (*sz1 == 0)
            return true;
    }
}

// The entry of a thread's first timer, which is also where the first timer of all passes; out of
// line, so that the starts after it keep a short frame (PERFORMANCE.md: first use out of line).
// Throws std::bad_alloc, registry as it was.
[[gnu::noinline]] nmsTimer::CThreadRegistry::iterator AddThread(nmsTimer::CThreadRegistry& registry,
                                                                DWORD dwThread)
{
    nmsModule::WatchForExit();
    return registry.emplace(dwThread, nullptr).first;
}

DWORD Average(DWORD dwSum, DWORD dwCount)
{
    if (dwCount == 0)
        return 0;
    const float fAverage = static_cast<float>(dwSum) / static_cast<float>(dwCount);
    // A sum near 2^32 rounds up to 2^32 in single precision, one past what the result can hold.
    return fAverage < 4294967296.0f ? static_cast<DWORD>(fAverage) : 0xFFFFFFFFu;
}

// The report line of one record; throws std::bad_alloc as Format does, line then as it was.
void FormatLine(const CDebugTimer::CItm& item, CString& line)
{
    const DWORD dwOwnTime = item.m_dwTime - item.m_dwChildTime;
    line.Format(u"%s count %u, time %u %u, average %u %u, last %u %u"_w, item.m_szTitle,
                item.m_dwCount, item.m_dwTime, dwOwnTime, Average(item.m_dwTime, item.m_dwCount),
                Average(dwOwnTime, item.m_dwCount), item.m_dwLastTime,
                item.m_dwLastTime - item.m_dwLastChildTime);
}
} // namespace

CDebugTimer::CDebugTimer(const unsigned short* szTitle, bool /*bTrace*/, bool bStat, bool bLog)
    : m_szTitle(szTitle), m_pParent(nullptr), m_dwThread(0), m_dwTime(0), m_dwChildTime(0),
      m_nLevel(0), m_bLog(bLog), m_bStat(bStat)
{
    CSingleLock lock(RegistryLock());
    Register();
    // After the registration, so that it is not part of this timer's time.
    m_dwTime = GetTickCount();
}

CDebugTimer::~CDebugTimer()
{
    m_dwTime = GetTickCount() - m_dwTime;
    CSingleLock lock(RegistryLock());
    // Only a parent still on the thread's chain gets the time: after an assignment between running
    // timers the parent may be this timer itself or one that has ended.
    if (CDebugTimer* pParent = UnRegister())
        pParent->SetChildTime(m_dwTime);
    End();
}

CDebugTimer& CDebugTimer::operator=(const CDebugTimer& other)
{
    if (this == &other)
        return *this;
    m_szTitle = other.m_szTitle;
    m_dwTime = other.m_dwTime;
    m_dwChildTime = other.m_dwChildTime;
    m_bLog = other.m_bLog;
    m_bStat = other.m_bStat;
    // Another thread's parent lies on that thread's chain, which this timer's end never walks:
    // its own thread's entry would be left pointing at it once it ended.
    if (other.m_dwThread == m_dwThread)
    {
        m_pParent = other.m_pParent;
        m_nLevel = other.m_nLevel;
    }
    return *this;
}

const unsigned short* CDebugTimer::GetTittle() const
{
    return m_szTitle;
}

unsigned long CDebugTimer::GetThread() const
{
    return m_dwThread;
}

unsigned long CDebugTimer::GetTime() const
{
    return m_dwTime;
}

unsigned long CDebugTimer::GetChildTime() const
{
    return m_dwChildTime;
}

int CDebugTimer::GetLevel() const
{
    return m_nLevel;
}

void CDebugTimer::Register()
{
    nmsTimer::AssertRegistryLocked();
    m_dwThread = GetCurrentThreadId();
    nmsTimer::CThreadRegistry& registry = *nmsTimer::g_threadRegistry;
    auto it = registry.find(m_dwThread);
    if (it == registry.end())
    {
        try
        {
            it = AddThread(registry, m_dwThread);
        }
        catch (const std::bad_alloc&)
        {
            // No entry for the thread, so no timer of it runs: this one measures without a parent,
            // and its end finds nothing to unlink.
            return;
        }
    }
    m_pParent = it->second;
    it->second = this;
    if (m_pParent)
        m_nLevel = m_pParent->m_nLevel + 1;
}

void CDebugTimer::SetChildTime(unsigned long dwTime)
{
    m_dwChildTime += static_cast<DWORD>(dwTime);
}

CDebugTimer* CDebugTimer::UnRegister()
{
    nmsTimer::AssertRegistryLocked();
    nmsTimer::CThreadRegistry& registry = *nmsTimer::g_threadRegistry;
    const auto it = registry.find(m_dwThread);
    if (it == registry.end())
        return nullptr;
    CDebugTimer* pParent = m_pParent != this ? m_pParent : nullptr;

    // The chain runs from the thread's innermost timer through the parents. Assignments between
    // running timers can make it loop, so it is walked as far as it takes to meet every timer on
    // it once (the walker at step n meets the one at step n / 2 only inside a loop, after both
    // went round it). Only the timers on it are known to run.
    std::size_t nSteps = 0;
    bool bParentOnChain = false;
    bool bPointedAt = false;
    for (CDebugTimer *pTimer = it->second, *pHalf = it->second; pTimer;)
    {
        bParentOnChain = bParentOnChain || pTimer == pParent;
        bPointedAt = bPointedAt || (pTimer != this && pTimer->m_pParent == this);
        pTimer = pTimer->m_pParent;
        if (++nSteps % 2 == 0)
            pHalf = pHalf->m_pParent;
        if (pTimer == pHalf)
            break;
    }
    if (!bParentOnChain)
        pParent = nullptr;

    // Whatever pointed here (a timer nested in this one that still runs) points past it, so nothing
    // is left pointing at an ended timer. The walk meets the same timers as the one above until it
    // changes one, so it is needed only where that one saw a timer pointing here.
    CDebugTimer* pTimer = bPointedAt ? it->second : nullptr;
    for (std::size_t i = 0; i < nSteps && pTimer; ++i)
    {
        if (pTimer != this && pTimer->m_pParent == this)
            pTimer->m_pParent = pTimer != pParent ? pParent : nullptr;
        pTimer = pTimer->m_pParent;
    }
    if (it->second == this)
        it->second = pParent;
    return pParent;
}

void CDebugTimer::End()
{
    if (!m_szTitle)
        return;
    // Without memory for a new entry the measurement is lost; the log line is still tried.
    if (m_bStat)
    {
        try
        {
            UpdateStat();
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    if (m_bLog)
        Log(m_szTitle);
}

void CDebugTimer::UpdateStat() const
{
    nmsTimer::AssertRegistryLocked();
    nmsTimer::CStat& stat = (*nmsTimer::g_statRegistry)[m_szTitle];
    stat.m_dwLastTime = m_dwTime;
    stat.m_dwTime += m_dwTime;
    stat.m_dwLastChildTime = m_dwChildTime;
    stat.m_dwChildTime += m_dwChildTime;
    ++stat.m_dwCount;
}

bool CDebugTimer::GetInfo(const unsigned short* szTitle, CItm& item)
{
    if (!szTitle)
        return false;
    CSingleLock lock(RegistryLock());
    for (const auto& [szKey, stat] : *nmsTimer::g_statRegistry)
    {
        if (SameText(szKey, szTitle))
        {
            item.m_dwCount = stat.m_dwCount;
            item.m_dwTime = stat.m_dwTime;
            item.m_dwChildTime = stat.m_dwChildTime;
            item.m_dwLastTime = stat.m_dwLastTime;
            item.m_dwLastChildTime = stat.m_dwLastChildTime;
            item.m_szTitle = szTitle;
            return true;
        }
    }
    return false;
}

void CDebugTimer::GetInfo(std::vector<CItm>& items)
{
    CSingleLock lock(RegistryLock());
    const std::size_t nOld = items.size();
    try
    {
        items.reserve(nOld + nmsTimer::g_statRegistry->size());
    }
    catch (const std::bad_alloc&)
    {
        return; // items as they were
    }
    for (const auto& [szKey, stat] : *nmsTimer::g_statRegistry)
        items.push_back(CItm{stat.m_dwCount, stat.m_dwTime, stat.m_dwChildTime, stat.m_dwLastTime,
                             stat.m_dwLastChildTime, szKey});
}

void CDebugTimer::GetText(const CItm& item, CString& line)
{
    try
    {
        FormatLine(item, line);
    }
    catch (const std::bad_alloc&)
    {
        // Format leaves line as it was.
    }
}

void CDebugTimer::GetText(const std::vector<CItm>& items, std::vector<CString>& lines)
{
    const std::size_t nOld = lines.size();
    try
    {
        lines.reserve(nOld + items.size());
        for (const CItm& item : items)
        {
            CString line;
            FormatLine(item, line);
            lines.push_back(line);
        }
    }
    catch (const std::bad_alloc&)
    {
        lines.resize(nOld); // only shrinks: lines as they were
    }
}

void CDebugTimer::GetText(std::vector<CString>& lines)
{
    std::vector<CItm> items;
    GetInfo(items);
    GetText(items, lines);
}

void CDebugTimer::Trace()
{
}

void CDebugTimer::Log(const unsigned short* szTitle)
{
    if (!szTitle)
        return;
    try
    {
        CString line;
        CItm item;
        if (GetInfo(szTitle, item))
            FormatLine(item, line);
        else
            line.Format(u"%s : no information"_w, szTitle);
        (void)GetLogFile().Record(line); // a line the log does not take is not tried again
    }
    catch (const std::bad_alloc&)
    {
        // No memory for the line: it is lost, as one the log does not take.
    }
}

void CDebugTimer::Reset()
{
    CSingleLock lock(RegistryLock());
    nmsTimer::g_statRegistry->clear();
}
