#pragma once

// What the loads of INI documents on one thread make of their files, told while they happen, so
// that a tool can show a file exactly as the library reads it. Internal: the exported classes do
// not need it and nothing of it is exported. Without a watch, a load pays one look at a
// thread-local pointer.

#include "coresys.h"

struct CIniSection;

namespace nmsIniTrace
{
enum class ELine
{
    Blank,     // empty or blanks only: ignored
    Header,    // "[...]": a new section
    Entry,     // "key = value", added to the current section
    NoEquals,  // neither empty, nor a header, nor holding "=": the load fails
    NoSection, // an entry before any header: no section to go into, the load fails
    NoMemory,  // its record could not be kept: the load fails
};

// Called on the loading thread, in this order per load: Opened; then, when the file could be
// read, Read, Line and Skipped in text order, Ended; last Loaded (not after a failed open). The
// pointers of Line, Skipped and Ended point into the text given to Read, which the parse
// overwrites afterwards: an observer that wants the bytes copies them in Read.
class CObserver
{
  public:
    // bOpened false: the file adds nothing and the load succeeds; GetLastError tells why.
    virtual void Opened(const unsigned short* szFileName, bool bOpened) = 0;
    // The file's nCount bytes as read, before the parse; a zero follows them.
    virtual void Read(const char* pText, unsigned int nCount) = 0;
    // One line from pStart to pEnd, untrimmed, without its carriage return. pSection: the
    // header's section, or the one an entry went into (its last entry is this line's).
    virtual void Line(const char* pStart, const char* pEnd, ELine eLine,
                      const CIniSection* pSection) = 0;
    // The byte at p followed a carriage return and was skipped, whatever it was.
    virtual void Skipped(const char* p) = 0;
    // The text ended at p: at a zero byte, or at the end of the file.
    virtual void Ended(const char* p) = 0;
    virtual void Loaded(HRESULT hr) = 0;

  protected:
    ~CObserver() = default;
};

// Tells rObserver of every load on this thread while it lives. Watches do not nest.
class CWatch
{
  public:
    explicit CWatch(CObserver& rObserver) noexcept;
    ~CWatch();
    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;
};

// The observer of this thread's loads; null without a watch.
CObserver* Current() noexcept;
} // namespace nmsIniTrace
