// A data collector as the product's collectors are written on the device: _tmain, samples taken
// into blocks of the library's pool and queued in a CPtrList, each step in a timer with
// statistics, and the timers' report at the end, printed and written into the log. Its exit
// status is 0 when every sample was counted.
// Usage: datacollector.exe [SAMPLES]

#include <afx.h>
#include <tchar.h>
#include <windows.h>

#include "OrlixService.h"

struct SAMPLE
{
    DWORD dwTick;
    DWORD dwIndex;
    short nValues[8];
};

static const TCHAR szCollect[] = _T("Collect");
static const TCHAR szProcess[] = _T("Process");
static LPCTSTR szTotal = _T("Total");

int _tmain(int argc, TCHAR* argv[])
{
    int nSamples = (argc > 1) ? _tcstol(argv[1], NULL, 10) : 20;
    nmsAlloc::CAlloc pool(sizeof(SAMPLE), 8);
    CPtrList samples;
    long lSum = 0;
    {
        CDebugTimer total(szTotal, false, true, true);
        for (int i = 0; i < nSamples; i++)
        {
            CDebugTimer timer(szCollect, false, true, false);
            SAMPLE* pSample = (SAMPLE*)pool.alloc();
            if (pSample == NULL)
                return 2;
            ZeroMemory(pSample, sizeof(SAMPLE));
            pSample->dwTick = GetTickCount();
            pSample->dwIndex = i;
            for (int j = 0; j < 8; j++)
                pSample->nValues[j] = (short)(i * j - 4);
            samples.AddTail(pSample);
        }
        while (!samples.IsEmpty())
        {
            CDebugTimer timer(szProcess, false, true, false);
            SAMPLE* pSample = (SAMPLE*)samples.RemoveHead();
            for (int j = 0; j < 8; j++)
                lSum += pSample->nValues[j];
            pool.free(pSample);
        }
        // Blocks given back are handed out again.
        void* p1 = pool.alloc();
        void* p2 = pool.alloc();
        ASSERT(p1 != NULL && p2 != NULL && p1 != p2);
        pool.free(p1);
        pool.free(p2);
    }

    CDebugTimer::CItm item;
    if (!CDebugTimer::GetInfo(_T("Collect"), item))
        return 3;
    _tprintf(_T("%lu samples collected, sum %ld\n"), item.m_dwCount, lSum);
    CDebugTimer::Log(szProcess);

    std::vector<CString> lines;
    CDebugTimer::GetText(lines);
    for (size_t i = 0; i < lines.size(); i++)
        _tprintf(_T("%s\n"), (LPCTSTR)lines[i]);

    std::vector<CDebugTimer::CItm> items;
    CDebugTimer::GetInfo(items);
    DWORD dwCount = 0;
    for (size_t i = 0; i < items.size(); i++)
        dwCount += items[i].m_dwCount;
    TCHAR szLine[80];
    _stprintf(szLine, _T("%d titles, %lu timer ends"), (int)items.size(), dwCount);
    GetLogFile().Record(szLine);
    _putts(szLine);
    CDebugTimer::Reset();
    CDebugTimer::GetInfo(items);
    return item.m_dwCount == (DWORD)nSamples ? 0 : 4;
}
