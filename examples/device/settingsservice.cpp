// A settings service as the product's services are written on the device: WinMain, _T text,
// TCHAR buffers, the product INI file and the log. It reads its settings, reports them in the
// log and writes a status file beside the product's INI file, then ends with status 0.

#include <tchar.h>
#include <windows.h>

#include "OrlixService.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow)
{
    CLogWriter log(_T("settings service"), NULL);
    CKYIniFile ini;
    CString strName = ini.GetString(_T("Service"), _T("Name"), _T("unnamed"));
    int nInterval = ini.GetInt(_T("Service"), _T("Interval"), 1000);

    TCHAR szLine[MAX_PATH];
    _stprintf(szLine, _T("service %s, every %d ms, command line \"%s\""), (LPCTSTR)strName,
              nInterval, lpCmdLine);
    GetLogFile().Record(szLine);

    CString strStatus = kaluGetProductDir() + _T("status.txt");
    HANDLE hFile =
        CreateFile(strStatus, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return 2;
    char szStatus[64];
    int nLength =
        sprintf(szStatus, "interval=%d\r\nlength=%d\r\n", nInterval, (int)_tcslen(szLine));
    DWORD dwWritten = 0;
    BOOL bWritten = WriteFile(hFile, szStatus, nLength, &dwWritten, NULL);
    CloseHandle(hFile);
    _tprintf(_T("%s: %s\n"), (LPCTSTR)strName, bWritten ? _T("status written") : _T("failed"));
    if (!bWritten)
        return 3;
    log.setOK();
    return 0;
}
