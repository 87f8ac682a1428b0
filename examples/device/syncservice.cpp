// A sync service as the product's services are written on the device: _tmain with arguments, a
// CThread subclass that moves the files of \Orlix\outbox\ to \Orlix\sent\ one per step
// (FindFirstFile by a wildcard, CopyFile, DeleteFile), an event, the Interlocked routines and the
// log. It drops N files in the outbox, waits until the worker has sent them all, removes the empty
// outbox and ends with status 0.
// Usage: syncservice.exe N [PREFIX]

#include <afxmt.h>
#include <tchar.h>
#include <windows.h>

#include "OrlixService.h"

static LONG g_nMoved = 0;

class CSyncThread : public CThread
{
  public:
    CSyncThread(LPCTSTR szOutbox, LPCTSTR szSent)
        : m_strOutbox(szOutbox), m_strSent(szSent), m_nSteps(0)
    {
        m_hAllSent = CreateEvent(NULL, TRUE, FALSE, NULL);
        m_nExpected = 0;
    }
    virtual ~CSyncThread()
    {
        Done();
        CloseHandle(m_hAllSent);
    }
    void Expect(LONG nFiles)
    {
        InterlockedExchange(&m_nExpected, nFiles);
    }
    BOOL WaitAllSent(DWORD dwTimeout)
    {
        return WaitForSingleObject(m_hAllSent, dwTimeout) == WAIT_OBJECT_0;
    }
    int GetSteps()
    {
        m_cs.Lock();
        int n = m_nSteps;
        m_cs.UnLock();
        return n;
    }

  protected:
    virtual bool OnInit()
    {
        CreateDirectory(m_strSent, NULL);
        return GetFileAttributes(m_strSent) != 0xFFFFFFFF;
    }
    virtual void OnWork()
    {
        m_cs.Lock();
        m_nSteps++;
        m_cs.UnLock();

        WIN32_FIND_DATA fd;
        HANDLE hFind = FindFirstFile(m_strOutbox + _T("*.dat"), &fd);
        if (hFind == INVALID_HANDLE_VALUE)
            return;
        CString strName = fd.cFileName;
        FindClose(hFind);

        CString strFrom = m_strOutbox + strName;
        CString strTo = m_strSent + strName;
        if (!CopyFile(strFrom, strTo, TRUE))
        {
            TCHAR szError[64];
            _stprintf(szError, _T("copy of %s failed: %lu"), (LPCTSTR)strName, GetLastError());
            GetLogFile().Record(szError);
            return;
        }
        if (!DeleteFile(strFrom))
            return;
        GetLogFile().Record(_T("sent ") + strName);
        if (InterlockedIncrement(&g_nMoved) == m_nExpected)
            SetEvent(m_hAllSent);
    }
    virtual void OnFinish()
    {
        GetLogFile().Record(_T("sync thread finished"));
    }

  private:
    CString m_strOutbox;
    CString m_strSent;
    CThread::CCritSec m_cs;
    int m_nSteps;
    HANDLE m_hAllSent;
    volatile LONG m_nExpected;
};

static BOOL DropFile(const CString& strPath, int nIndex)
{
    HANDLE hFile =
        CreateFile(strPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    BYTE abData[16];
    FillMemory(abData, sizeof(abData), (BYTE)('a' + nIndex));
    DWORD dwWritten;
    BOOL bOk = WriteFile(hFile, abData, sizeof(abData), &dwWritten, NULL);
    CloseHandle(hFile);
    return bOk;
}

int _tmain(int argc, TCHAR* argv[])
{
    if (argc < 2)
    {
        _tprintf(_T("usage: %s N [PREFIX]\n"), argv[0]);
        return 1;
    }
    int nFiles = _ttoi(argv[1]);
    LPCTSTR szPrefix = argc > 2 ? argv[2] : _T("item");
    if (nFiles <= 0 || nFiles > 50)
    {
        _tprintf(_T("N must be 1 to 50, not %s\n"), argv[1]);
        return 1;
    }

    CString strOutbox = kaluGetProductDir() + _T("outbox\\");
    CString strSent = kaluGetProductDir() + _T("sent\\");
    if (!kaluCreateFilePath(strOutbox))
        return 2;

    CSyncThread sync(strOutbox, strSent);
    sync.Expect(nFiles);
    sync.SetTime(10);
    sync.Pause();
    if (!sync.Create())
        return 3;
    sync.Pause();
    for (int i = 0; i < nFiles; i++)
    {
        CString strFile;
        strFile.Format(_T("%s%s%02d.dat"), (LPCTSTR)strOutbox, szPrefix, i);
        if (!DropFile(strFile, i))
        {
            _tprintf(_T("cannot drop %s\n"), (LPCTSTR)strFile);
            return 4;
        }
    }
    sync.Continue();
    BOOL bAll = sync.WaitAllSent(10000);
    sync.Done();
    Sleep(1);

    _tprintf(_T("%d of %d files sent in %s%s\n"), g_nMoved, nFiles,
             bAll ? _T("time") : _T("no time"),
             sync.GetSteps() >= nFiles ? _T("") : _T(" (too few steps)"));
    // The outbox is empty again and can go.
    if (!RemoveDirectory(strOutbox.Left(strOutbox.GetLength() - 1)))
    {
        _tprintf(_T("outbox not removed: %lu\n"), GetLastError());
        return 5;
    }
    return bAll ? 0 : 6;
}
