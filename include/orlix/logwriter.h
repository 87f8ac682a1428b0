#pragma once

// Marks one step of work in the process's log: an opening line when made, "OK" or "Fail" when
// destroyed, both indented by one TAB per level of nesting. Lines appear only while logging is on;
// a line the log does not take is not tried again.

#include "orlixapi.h"

#include "fwstring.h"

#include <cstdint>

class ORLIX_API CLogWriter
{
  public:
    // One level deeper than parent (read now, not kept); level 0 without one.
    CLogWriter(const CString& text, CLogWriter* parent);
    // Writes "OK" once setOK was called, otherwise "Fail".
    ~CLogWriter();
    // A copy would write a second closing line.
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    void setOK();

  private:
    void Write(const CString& text);

    std::uint32_t m_nLevel;
    bool m_bOK;
};
