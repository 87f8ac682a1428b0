// A data collector as the product's applications are written on the device: an application
// object with InitInstance and ExitInstance, a message map, ASSERT and TRACE, a worker thread of
// the library and timers. It collects a few samples on its worker, logs them and ends with the
// count of samples as its exit status.

#include <afxmt.h>
#include <afxwin.h>

#include "OrlixService.h"

#define WM_SAMPLE (WM_USER + 1)

class CCollector : public CThread
{
  public:
    CCollector() : m_nSamples(0)
    {
        m_hEnough = CreateEvent(NULL, TRUE, FALSE, NULL);
    }
    int Samples()
    {
        CSingleLock lock(&m_cs, TRUE);
        return m_nSamples;
    }

    ~CCollector()
    {
        Done();
        if (m_hEnough)
            CloseHandle(m_hEnough);
    }
    // TRUE when the samples were all taken within dwMilliseconds.
    BOOL WaitForSamples(DWORD dwMilliseconds)
    {
        return m_hEnough && WaitForSingleObject(m_hEnough, dwMilliseconds) == WAIT_OBJECT_0;
    }

  protected:
    void OnWork() override
    {
        CSingleLock lock(&m_cs, TRUE);
        if (m_nSamples == 5)
            return; // enough: the steps go on, idle, until the application stops the worker
        CDebugTimer timer(_T("collect"), false, true, true);
        if (++m_nSamples == 5)
            SetEvent(m_hEnough);
    }

  private:
    CCriticalSection m_cs;
    int m_nSamples;
    HANDLE m_hEnough;
};

class CCollectorApp : public CWinApp
{
  public:
    CCollectorApp() : CWinApp(_T("Collector")), m_nSamples(0)
    {
    }
    BOOL InitInstance() override;
    int ExitInstance() override;

  protected:
    afx_msg LRESULT OnSample(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

  private:
    int m_nSamples;
};

BEGIN_MESSAGE_MAP(CCollectorApp, CWinApp)
ON_THREAD_MESSAGE(WM_SAMPLE, OnSample)
END_MESSAGE_MAP()

CCollectorApp theApp;

LRESULT CCollectorApp::OnSample(WPARAM, LPARAM)
{
    return 0;
}

BOOL CCollectorApp::InitInstance()
{
    ASSERT(AfxGetApp() == this);
    TRACE(_T("%s starts\n"), m_pszAppName);
    CCollector collector;
    collector.SetTime(1);
    if (!collector.Create())
        return FALSE;
    VERIFY(collector.WaitForSamples(5000));
    collector.Done();
    m_nSamples = collector.Samples();
    CString strLine;
    strLine.Format(_T("%s collected %d samples"), m_pszAppName, m_nSamples);
    GetLogFile().Record(strLine);
    return TRUE;
}

int CCollectorApp::ExitInstance()
{
    _tprintf(_T("%s: %d samples\n"), m_pszAppName, m_nSamples);
    return m_nSamples;
}
