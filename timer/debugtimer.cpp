#include "debugtimer.h"

#include "logfile.h"
#include "module/moduleframe.h"
#include "timer/timerregistry.h"

#include "coresys.h"
#include "fwsync.h"
#include "widestr.h"

namespace
{
CCriticalSection* RegistryLock()
{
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

DWORD Average(DWORD dwSum, DWORD dwCount)
{
    if (dwCount == 0)
        return 0;
    const float fAverage = static_cast<float>(dwSum) / static_cast<float>(dwCount);
    // A sum near 2^32 rounds up to 2^32 in single precision, one past what the result can hold.
    return fAverage < 4294967296.0f ? static_cast<DWORD>(fAverage) : 0xFFFFFFFFu;
}
} // namespace

CDebugTimer::CDebugTimer(const unsigned short* szTitle, bool /*bTrace*/, bool bStat, bool bLog)
    : m_szTitle(szTitle), m_pParent(nullptr), m_dwThread(0), m_dwTime(0), m_dwChildTime(0),
      m_nLevel(0), m_bLog(bLog), m_bStat(bStat)
{
    nmsModule::WatchForExit();
    CSingleLock lock(RegistryLock());
    Register();
    // After the registration, so that it is not part of this timer's time.
    m_dwTime = GetTickCount();
}

CDebugTimer::~CDebugTimer()
{
    m_dwTime = GetTickCount() - m_dwTime;
    // The parent belongs to this thread alone, so no lock is needed.
    if (m_pParent)
        m_pParent->SetChildTime(m_dwTime);
    CSingleLock lock(RegistryLock());
    UnRegister();
    End();
}

CDebugTimer& CDebugTimer::operator=(const CDebugTimer& other)
{
    if (this == &other)
        return *this;
    m_szTitle = other.m_szTitle;
    m_pParent = other.m_pParent;
    m_dwThread = other.m_dwThread;
    m_dwTime = other.m_dwTime;
    m_dwChildTime = other.m_dwChildTime;
    m_nLevel = other.m_nLevel;
    m_bLog = other.m_bLog;
    m_bStat = other.m_bStat;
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
    m_dwThread = GetCurrentThreadId();
    CDebugTimer*& pInnermost = (*nmsTimer::g_threadRegistry)[m_dwThread];
    m_pParent = pInnermost;
    pInnermost = this;
    if (m_pParent)
        m_nLevel = m_pParent->m_nLevel + 1;
}

void CDebugTimer::SetChildTime(unsigned long dwTime)
{
    m_dwChildTime += static_cast<DWORD>(dwTime);
}

void CDebugTimer::UnRegister()
{
    nmsTimer::CThreadRegistry& registry = *nmsTimer::g_threadRegistry;
    const auto it = registry.find(m_dwThread);
    if (it == registry.end())
        return;
    if (it->second == this)
    {
        it->second = m_pParent;
        return;
    }
    // Ended before a timer nested in it: that one's parent becomes this one's, so nothing is left
    // pointing here. Levels fall along a chain; a rise means fields were assigned across it.
    for (CDebugTimer* pTimer = it->second; pTimer && pTimer->m_pParent; pTimer = pTimer->m_pParent)
    {
        if (pTimer->m_pParent == this)
        {
            pTimer->m_pParent = m_pParent;
            return;
        }
        if (pTimer->m_pParent->m_nLevel >= pTimer->m_nLevel)
            return;
    }
}

void CDebugTimer::End()
{
    if (!m_szTitle)
        return;
    if (m_bStat)
        UpdateStat();
    if (m_bLog)
        Log(m_szTitle);
}

void CDebugTimer::UpdateStat() const
{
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
    for (const auto& [szKey, stat] : *nmsTimer::g_statRegistry)
        items.push_back(CItm{stat.m_dwCount, stat.m_dwTime, stat.m_dwChildTime, stat.m_dwLastTime,
                             stat.m_dwLastChildTime, szKey});
}

void CDebugTimer::GetText(const CItm& item, CString& line)
{
    const DWORD dwOwnTime = item.m_dwTime - item.m_dwChildTime;
    line.Format(u"%s count %u, time %u %u, average %u %u, last %u %u"_w, item.m_szTitle,
                item.m_dwCount, item.m_dwTime, dwOwnTime, Average(item.m_dwTime, item.m_dwCount),
                Average(dwOwnTime, item.m_dwCount), item.m_dwLastTime,
                item.m_dwLastTime - item.m_dwLastChildTime);
}

void CDebugTimer::GetText(const std::vector<CItm>& items, std::vector<CString>& lines)
{
    for (const CItm& item : items)
    {
        CString line;
        GetText(item, line);
        lines.push_back(line);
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
    CString line;
    CItm item;
    if (GetInfo(szTitle, item))
        GetText(item, line);
    else
        line.Format(u"%s : no information"_w, szTitle);
    (void)GetLogFile().Record(line); // a line the log does not take is not tried again
}

void CDebugTimer::Reset()
{
    CSingleLock lock(RegistryLock());
    nmsTimer::g_statRegistry->clear();
}
