// A maintenance application as the product's applications are written on the device: an
// application object with InitInstance and ExitInstance, a message map with thread, window and
// command messages, CString editing (Trim, Find, Mid, MakeUpper, Replace, SpanExcluding,
// MakeReverse, CompareNoCase), CStringArray, _stprintf, _ttoi, wcslen, ASSERT, TRACE and
// AfxMessageBox. It checks a list of jobs, prints each one normalised and ends with the count of
// bad jobs as its exit status.

#include <afxwin.h>

#include "OrlixService.h"

#define WM_JOB_DONE (WM_USER + 10)
#define WM_JOBS_CHECKED (WM_APP + 1)
#define ID_JOB_CANCEL 101

class CJobsApp : public CWinApp
{
  public:
    CJobsApp();
    virtual BOOL InitInstance();
    virtual int ExitInstance();

  protected:
    afx_msg void OnJobDone(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnJobsChecked(WPARAM wParam, LPARAM lParam);
    afx_msg void OnCancel();
    DECLARE_MESSAGE_MAP()

  private:
    BOOL CheckJob(CString strJob, CString& strResult);
    CStringArray m_aJobs;
    int m_nBad;
};

BEGIN_MESSAGE_MAP(CJobsApp, CWinApp)
ON_THREAD_MESSAGE(WM_JOB_DONE, OnJobDone)
ON_MESSAGE(WM_JOBS_CHECKED, OnJobsChecked)
ON_COMMAND(ID_JOB_CANCEL, OnCancel)
END_MESSAGE_MAP()

CJobsApp theApp;

CJobsApp::CJobsApp() : CWinApp(_T("JobsApp"))
{
    m_nBad = 0;
}

void CJobsApp::OnJobDone(WPARAM wParam, LPARAM lParam)
{
}

LRESULT CJobsApp::OnJobsChecked(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

void CJobsApp::OnCancel()
{
}

// A job is "NAME = COUNT [unit]"; the name gets upper case, blanks to '_'.
BOOL CJobsApp::CheckJob(CString strJob, CString& strResult)
{
    strJob.Trim();
    if (strJob.IsEmpty() || strJob[0] == _T(';'))
        return FALSE;
    int nEq = strJob.Find(_T('='));
    if (nEq <= 0)
    {
        strResult.Format(_T("bad job \"%s\""), (LPCTSTR)strJob);
        m_nBad++;
        return TRUE;
    }
    CString strName = strJob.Left(nEq);
    CString strValue = strJob.Mid(nEq + 1);
    strName.TrimRight();
    strValue.TrimLeft();
    strName.MakeUpper();
    strName.Replace(_T(' '), _T('_'));
    int nCount = _ttoi(strValue);
    CString strUnit = strValue.SpanExcluding(_T(" ")) == strValue
                          ? CString(_T("pcs"))
                          : strValue.Mid(strValue.Find(_T(' ')) + 1);
    strUnit.MakeLower();
    if (nCount <= 0)
    {
        strResult.Format(_T("bad count in %s"), (LPCTSTR)strName);
        m_nBad++;
        return TRUE;
    }
    TCHAR szCount[16];
    _stprintf(szCount, _T("%d"), nCount);
    strResult = strName + _T(": ") + szCount + _T(' ') + strUnit;
    if (strResult.GetLength() > 24)
        strResult = strResult.Left(21) + CString(_T('.'), 3);
    return TRUE;
}

BOOL CJobsApp::InitInstance()
{
    ASSERT(AfxGetApp() == this);
    TRACE(_T("%s: InitInstance\n"), m_pszAppName);

    CString strJobs = _T("; maintenance jobs|  clean filter = 3 |oil change=1 Litre|broken|wash = ")
                      _T("zero| check all sensors in the hall = 12 pcs ");
    int nStart = 0;
    for (;;)
    {
        int nBar = strJobs.Find(_T("|"), nStart);
        if (nBar < 0)
        {
            m_aJobs.Add(strJobs.Mid(nStart));
            break;
        }
        m_aJobs.Add(strJobs.Mid(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
    ASSERT(m_aJobs.GetSize() == 6);

    int nChecked = 0;
    for (int i = 0; i <= m_aJobs.GetUpperBound(); i++)
    {
        CString strResult;
        if (!CheckJob(m_aJobs.GetAt(i), strResult))
            continue;
        nChecked++;
        _tprintf(_T("%d. %s\n"), nChecked, (LPCTSTR)strResult);
    }
    CString strSummary;
    strSummary.Format(_T("%s: %d jobs, %d bad"), m_pszAppName, nChecked, m_nBad);
    GetLogFile().Record(strSummary);

    // Some string checks as the old code did them.
    TCHAR szName[] = _T("JobsApp");
    ASSERT(wcslen(szName) == 8);
    ASSERT(_tcslen(m_pszAppName) == 8);
    CString strRev(szName);
    strRev.MakeReverse();
    if (strRev.CompareNoCase(_T("PPASBOJ")) != 0)
        return FALSE;
    if (m_nBad > 0)
        AfxMessageBox(_T("Some jobs are bad"), MB_OK | MB_ICONWARNING);
    return TRUE;
}

int CJobsApp::ExitInstance()
{
    _tprintf(_T("%s done\n"), m_pszAppName);
    CWinApp::ExitInstance();
    return m_nBad;
}
