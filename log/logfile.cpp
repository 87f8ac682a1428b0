#include "logfile.h"

#include "log/logfilelock.h"

#include "module/moduleframe.h"
#include "staticobject.h"

#include <atomic>
#include <new>
#include <type_traits>

namespace
{
// Read access, no sharing; the marker must exist.
constexpr unsigned int kMarkerOpenFlags = CFile::modeRead | CFile::shareCompat;
// Made or emptied; others may only read it while this process writes.
constexpr unsigned int kLogOpenFlags = CFile::modeCreate | CFile::shareDenyWrite | CFile::modeWrite;
static_assert(kMarkerOpenFlags == 0 && kLogOpenFlags == 0x1021);

const unsigned short* const kszProductName = u"Halvoren"_w;
} // namespace

CLogFile::CLogFile()
    : m_bEnabled(false), m_bDecided(false), m_bOpened(false), m_bError(false), m_nStamp(0),
      m_tStamp(0)
{
    CSingleLock lock(&m_cs);
    Init();
}

CLogFile::~CLogFile()
{
    CSingleLock lock(&m_cs);
    Close();
}

bool CLogFile::Record(const CString& text)
{
    CSingleLock lock(&m_cs);
    if (!m_bDecided)
        Init();
    if (!m_bDecided)
        return false;
    if (!m_bEnabled || m_bError)
        return true;

    const int nText = text.GetLength();
    try
    {
        // Both are looked at here first: once open, within one second, neither has work to do.
        if (!m_bOpened && !ReadyControl())
            return false;
        const CTime time = CTime::GetCurrentTime();
        if (m_nStamp == 0 || time.GetTime() != m_tStamp)
            Stamp(time);
        if (m_vLine.size() < m_nStamp + static_cast<std::size_t>(nText) + 2)
            m_vLine.resize(m_nStamp + static_cast<std::size_t>(nText) + 2);
    }
    catch (const std::bad_alloc&)
    {
        return false; // nothing written; the next call tries again
    }
    const std::size_t nLine = m_nStamp + static_cast<std::size_t>(nText) + 2;
    char* pText = m_vLine.data() + m_nStamp;
    if (nText > 0) // one byte per unit, '?' for what the code page lacks: it always fits
        (void)WideCharToMultiByte(CP_ACP, 0, text.GetString(), nText, pText, nText, nullptr,
                                  nullptr);
    pText[nText] = '\r';
    pText[nText + 1] = '\n';

    try
    {
        m_file.Write(m_vLine.data(), static_cast<unsigned int>(nLine));
        m_file.Flush();
    }
    catch (const CFileException& e)
    {
        m_file.Close();
        m_bError = true;
        // Still under the lock: other threads' lines wait until the report is done.
        try
        {
            e.ReportError();
        }
        catch (const std::bad_alloc&)
        {
            // No memory for the report's text: the failure stays latched all the same.
        }
    }
    return true;
}

void CLogFile::Init()
{
    try
    {
        const CString sMarker = CString(u"\\"_w) + kszProductName + u"_Log"_w;
        CFile marker;
        SetLastError(ERROR_SUCCESS);
        if (marker.Open(sMarker, kMarkerOpenFlags))
        {
            marker.Close();
            setProductName(CString(kszProductName));
            m_bEnabled = true;
        }
        else if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            return; // not a missing marker: the next Record looks again
        m_bDecided = true;
    }
    catch (const std::bad_alloc&)
    {
        // Undecided as well.
    }
}

bool CLogFile::ReadyControl()
{
    if (m_bOpened)
        return true;
    if (!m_file.Open(GetFileName(), kLogOpenFlags))
        return false;
    m_bOpened = true;
    return true;
}

CString CLogFile::GetFileName()
{
    return CString(u"\\"_w) + getProductName() + u".log"_w;
}

void CLogFile::Close()
{
    if (!m_bOpened)
        return;
    m_bOpened = false;
    m_bError = false;
    m_file.Close(); // nothing when a failed write has closed it already
}

void CLogFile::ShutDown()
{
    CSingleLock lock(&m_cs);
    Close();
    m_bDecided = true; // the marker is not looked for any more
    m_bError = true;   // Record writes nothing from now on
}

const CString& CLogFile::getProductName()
{
    return m_sProductName;
}

void CLogFile::setProductName(const CString& sProductName)
{
    m_sProductName = sProductName;
}

void CLogFile::Stamp(const CTime& time)
{
    if (m_nStamp != 0 && time.GetTime() == m_tStamp)
        return;
    std::tm tm{};
    if (!time.GetLocalTm(&tm))
        tm = std::tm{};
    CString sStamp;
    sStamp.Format(u"%u.%.2u.%u %u:%.2u:%.2u"_w, static_cast<unsigned int>(tm.tm_mday),
                  static_cast<unsigned int>(tm.tm_mon + 1),
                  static_cast<unsigned int>(tm.tm_year + 1900),
                  static_cast<unsigned int>(tm.tm_hour), static_cast<unsigned int>(tm.tm_min),
                  static_cast<unsigned int>(tm.tm_sec));
    sStamp += static_cast<unsigned short>('\t');
    const int nStamp = sStamp.GetLength();
    if (m_vLine.size() < static_cast<std::size_t>(nStamp))
        m_vLine.resize(static_cast<std::size_t>(nStamp));
    // The stamp is digits and punctuation only: one byte each in any code page.
    for (int i = 0; i < nStamp; ++i)
        m_vLine[static_cast<std::size_t>(i)] = static_cast<char>(sStamp[i]);
    m_nStamp = static_cast<std::size_t>(nStamp);
    m_tStamp = time.GetTime();
}

namespace
{
// Built and torn down by hand, so the runtime registers no destructor for it: the module frame's
// list tears it down at unload, before every object built at load.
constinit nmsModule::CStaticObject<CLogFile> s_log;
static_assert(std::is_trivially_destructible_v<nmsModule::CStaticObject<CLogFile>>);
// s_log while it is built, for the check of lock order, which must not build it.
std::atomic<CLogFile*> s_pBuiltLog{nullptr};
} // namespace

bool IsLogFileLockedByCurrentThread() noexcept
{
    const CLogFile* pLog = s_pBuiltLog.load(std::memory_order_acquire);
    return pLog && pLog->m_cs.IsLockedByCurrentThread();
}

CLogFile& GetLogFile()
{
    // A guarded static: threads racing for the first call wait until it is built and registered.
    static const bool s_bBuilt = [] {
        nmsModule::WatchForExit();
        s_log.Build();
        s_pBuiltLog.store(&s_log.Get(), std::memory_order_release);
        // Unregistered: never torn down.
        (void)nmsModule::RegisterTeardown([] {
            if (nmsModule::ObjectsStayForRunningThreads())
                s_log->ShutDown();
            else
            {
                s_pBuiltLog.store(nullptr, std::memory_order_release);
                s_log.Destroy();
            }
        });
        return true;
    }();
    (void)s_bBuilt;
    return s_log.Get();
}
