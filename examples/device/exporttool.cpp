// An export tool as the product's tools are written on the device: _tmain with arguments, CString
// editing, CStringArray, CStdioFile, CTime and the file services. It writes its arguments, trimmed
// and upper-cased, as lines of a temporary file, copies that to an export file below the product
// directory and removes it, reads the export back and prints a summary.
// Usage: exporttool.exe NAME ITEM...

#include <afx.h>
#include <tchar.h>

#include "OrlixService.h"

int _tmain(int argc, TCHAR* argv[])
{
    if (argc < 3)
    {
        _tprintf(_T("usage: %s NAME ITEM...\n"), argv[0]);
        return 1;
    }
    CStringArray items;
    for (int i = 2; i < argc; ++i)
    {
        CString strItem(argv[i]);
        strItem.Trim();
        strItem.MakeUpper();
        strItem.Replace(_T(" "), _T("_"));
        if (!strItem.IsEmpty())
            items.Add(strItem);
    }

    CString strDir = kaluGetProductDir() + _T("export\\");
    CString strFile = strDir + argv[1] + _T(".txt");
    kaluCreateFilePath(strFile);
    CString strTemp = GetTmpFileName();
    CStdioFile file;
    if (strTemp.IsEmpty() ||
        !file.Open(strTemp, CFile::modeCreate | CFile::modeWrite | CFile::typeText))
        return 2;
    CTime now = CTime::GetCurrentTime();
    CString strHeader;
    strHeader.Format(_T("export %s, %d items, year %d\n"), argv[1], items.GetSize(), now.GetYear());
    file.WriteString(strHeader);
    for (int i = 0; i < items.GetSize(); ++i)
        file.WriteString(items[i] + _T("\n"));
    file.Close();
    BOOL bCopied = CopyFile(strTemp, strFile, FALSE);
    if (!DeleteFile(strTemp) || !bCopied)
        return 5;

    if (!file.Open(strFile, CFile::modeRead | CFile::typeText))
        return 3;
    CString strLine;
    int nLines = 0;
    TCHAR szLast[64] = _T("");
    while (file.ReadString(strLine))
    {
        ++nLines;
        _tcsncpy(szLast, strLine, 63);
        szLast[63] = 0;
    }
    ULONGLONG nBytes = file.GetLength();
    file.Close();
    _tprintf(_T("%d lines, %d bytes, last %s\n"), nLines, (int)nBytes, szLast);
    return nLines == items.GetSize() + 1 ? 0 : 4;
}
