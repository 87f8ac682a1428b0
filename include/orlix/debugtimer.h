#pragma once

// Scoped profiling timers. A timer measures the milliseconds of the tick counter from the end of
// its construction to the start of its destruction, nested per thread: a timer started while
// another of its thread runs is that one's child, and its elapsed time is added to the parent's
// child time. A timer made with the statistics flag adds its measurement to the statistics of
// its title pointer when it ends; with the log flag it then writes its title's statistics line
// into the log. Times and counts are unsigned 32-bit and wrap at 2^32; the getters' unsigned long
// results always fit in 32 bits.
//
// One registry lock (recursive) guards the thread registry and the statistics; a timer that ends
// with the log flag writes its line while holding it, so the log file's lock is only ever taken
// inside it. The title's text belongs to the caller: it must stay valid and unchanged while the
// timer runs and, with the statistics flag, as long as its entry exists (until Reset or unload).

#include "orlixapi.h"

#include "fwstring.h"

#include <vector>

class ORLIX_API CDebugTimer
{
  public:
    // The statistics of one title pointer.
    struct CItm
    {
        DWORD m_dwCount = 0;                       // timer ends added
        DWORD m_dwTime = 0;                        // sum of their elapsed times
        DWORD m_dwChildTime = 0;                   // sum of their child times
        DWORD m_dwLastTime = 0;                    // elapsed time of the latest end
        DWORD m_dwLastChildTime = 0;               // child time of the latest end
        const nmsWide::TUnit* m_szTitle = nullptr; // wchar_t units in a device program
    };

    // Starts a timer on the calling thread. bTrace changes nothing. A null title still nests and
    // measures, but adds no statistics and writes no line. Without memory for the thread's first
    // entry the timer measures without a parent and nothing nests in it.
    CDebugTimer(const unsigned short* szTitle, bool bTrace, bool bStat, bool bLog);
#if ORLIX_SHORT_WCHAR
    // A device program's wchar_t title: the same text, at the same address.
    template <nmsWide::CDeviceChar T>
    CDebugTimer(const T* szTitle, bool bTrace, bool bStat, bool bLog)
        : CDebugTimer(nmsWide::Units(szTitle), bTrace, bStat, bLog)
    {
    }
    template <nmsWide::CDeviceChar T> static bool GetInfo(const T* szTitle, CItm& item)
    {
        return GetInfo(nmsWide::Units(szTitle), item);
    }
    template <nmsWide::CDeviceChar T> static void Log(const T* szTitle)
    {
        Log(nmsWide::Units(szTitle));
    }
#endif
    // Ends it, on the thread that made it (its parent's child time is added without a lock), after
    // the timers nested in it. One that ends before a timer nested in it unlinks itself: that
    // timer's time then goes to the grandparent, and nothing is left pointing at the ended one.
    ~CDebugTimer();
    // A second timer built from a running one would end it a second time.
    CDebugTimer(const CDebugTimer&) = delete;
    // Copies every field and touches no registry: this timer then ends as other would, in its
    // nesting, so it is only of use in place of other. Between running timers of one thread it is
    // safe, if of little use: a timer whose parent is itself or has ended adds its time to no
    // parent, and nothing is left pointing at an ended timer. From a timer of another thread only
    // the measurement is copied (title, start tick, child time, flags): this timer keeps its own
    // thread, parent and level, so its thread's chain never leads into the other thread's, and it
    // ends on its own thread as before.
    CDebugTimer& operator=(const CDebugTimer& other);

    // The title as given (wchar_t units in a device program: the same function).
    const nmsWide::TUnit* GetTittle() const;
    unsigned long GetThread() const;
    // The start tick while the timer runs.
    unsigned long GetTime() const;
    // Elapsed milliseconds of the timers directly nested in this one that have ended so far.
    unsigned long GetChildTime() const;
    // 0 for a thread's outermost timer, the parent's level plus 1 otherwise.
    int GetLevel() const;

    // The statistics of the entry with the lowest title address whose text equals szTitle
    // exactly; item's title is then szTitle itself. False, and item untouched, when there is none
    // (always for a null szTitle).
    static bool GetInfo(const unsigned short* szTitle, CItm& item);
    // Appends one record per entry, in ascending order of the title addresses.
    static void GetInfo(std::vector<CItm>& items);
    // Replaces line with "<title> count <n>, time <time> <own>, average <time> <own>, last <time>
    // <own>", own time being time minus child time; averages are divided in single precision and
    // truncated (exact below 2^24), 0 for a count of 0, at most 4294967295.
    static void GetText(const CItm& item, CString& line);
    // Appends one line per record, in order.
    static void GetText(const std::vector<CItm>& items, std::vector<CString>& lines);
    // Appends one line per entry, in ascending order of the title addresses.
    static void GetText(std::vector<CString>& lines);
    // Does nothing.
    static void Trace();
    // Writes the line of GetInfo(szTitle), or "<title> : no information", into the log; the
    // registry lock is released before the line is written. Nothing for a null szTitle.
    static void Log(const unsigned short* szTitle);
    // Removes every entry; running timers are not affected, their ends start new entries.
    static void Reset();

  private:
    void Register();
    void SetChildTime(unsigned long dwTime);
    // Unlinks this timer from its thread's chain; the parent to add its time to, or null when
    // the parent is this timer itself or no longer on the chain.
    CDebugTimer* UnRegister();
    void End();
    void UpdateStat() const;

    const unsigned short* m_szTitle; // the caller's text, not a copy
    CDebugTimer* m_pParent;          // the thread's innermost running timer at the start
    DWORD m_dwThread;
    DWORD m_dwTime; // the start tick while running, then the elapsed time
    DWORD m_dwChildTime;
    int m_nLevel;
    bool m_bLog;
    bool m_bStat;
};
