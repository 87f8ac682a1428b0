#pragma once

// The process-wide log: time-stamped lines of 8-bit text (the default code page) in \Halvoren.log.
// Logging is on for an object's whole life when the marker file \Halvoren_Log could be opened at
// its construction; nothing looks at the marker again. The first line an object records empties
// the log file, and the object holds it (others may only read it) until it is destroyed.

#include "orlixapi.h"

#include "fwfile.h"
#include "fwstring.h"
#include "fwsync.h"
#include "fwtime.h"

#include <cstddef>
#include <ctime>
#include <vector>

class ORLIX_API CLogFile
{
  public:
    // Looks for the marker file, once (again at the next Record when memory ran out for it).
    CLogFile();
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Appends "d.mm.yyyy h:mm:ss", a TAB, text and CR LF, written and flushed before it returns;
    // text is written unchanged, one byte per character ('?' for what the code page lacks).
    // False only when the log file cannot be opened (held by another, root not writable) or
    // memory for the line runs out; the next call tries again. When memory ran out for the look
    // at the marker, the next call looks again, instead of switching logging off for good. True
    // when logging is off or the line went out. A failed write or flush closes the file for good,
    // reports the failure once on standard error and still gives true; the lines before it stay
    // in the file. Any thread; lines never mix.
    bool Record(const CString& text);

  private:
    friend ORLIX_API CLogFile& GetLogFile();
    friend bool IsLogFileLockedByCurrentThread() noexcept;
    // For an unload that leaves the object to threads still running: closes the file and writes
    // nothing more, so that a late Record neither writes nor empties the file again.
    void ShutDown();
    void Init() ORLIX_REQUIRES(m_cs);
    bool ReadyControl() ORLIX_REQUIRES(m_cs);
    CString GetFileName() ORLIX_REQUIRES(m_cs);
    void Close() ORLIX_REQUIRES(m_cs);
    const CString& getProductName() ORLIX_REQUIRES(m_cs);
    void setProductName(const CString& sProductName) ORLIX_REQUIRES(m_cs);
    // Puts the time stamp of time and a TAB at the start of m_vLine, unless it is there already.
    void Stamp(const CTime& time) ORLIX_REQUIRES(m_cs);

    // "Halvoren" while logging is on, empty otherwise.
    CString m_sProductName ORLIX_GUARDED_BY(m_cs);
    bool m_bEnabled ORLIX_GUARDED_BY(m_cs); // set only by Init
    // The marker was looked for (not when memory for the look ran out).
    bool m_bDecided ORLIX_GUARDED_BY(m_cs);
    // Open while m_bOpened holds, unless a failed write closed it.
    CFile m_file ORLIX_GUARDED_BY(m_cs);
    bool m_bOpened ORLIX_GUARDED_BY(m_cs);
    bool m_bError ORLIX_GUARDED_BY(m_cs); // a write or flush failed: nothing more is written
    CCriticalSection m_cs;                // the log file lock; guards every field

    // The line being written: the stamp and its TAB stay at the front until the second changes.
    std::vector<char> m_vLine ORLIX_GUARDED_BY(m_cs);
    // Bytes of stamp and TAB in m_vLine; 0 before the first line.
    std::size_t m_nStamp ORLIX_GUARDED_BY(m_cs);
    std::time_t m_tStamp ORLIX_GUARDED_BY(m_cs); // the second that stamp shows
};

// The process's log, built at the first call (the marker file is looked for then, and only then)
// and torn down first when the library is unloaded. Threads that race for the first call all get
// the one object.
ORLIX_API CLogFile& GetLogFile();
