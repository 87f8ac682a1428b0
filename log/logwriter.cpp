#include "logwriter.h"

#include "logfile.h"

#include <algorithm>
#include <new>

CLogWriter::CLogWriter(const CString& text, CLogWriter* parent) : m_nLevel(0), m_bOK(false)
{
    if (parent)
        m_nLevel = parent->m_nLevel + 1;
    Write(text);
}

CLogWriter::~CLogWriter()
{
    try
    {
        Write(m_bOK ? CString(u"OK"_w) : CString(u"Fail"_w));
    }
    catch (const std::bad_alloc&)
    {
        // The closing line is lost; nothing else is.
    }
}

void CLogWriter::setOK()
{
    m_bOK = true;
}

void CLogWriter::Write(const CString& text)
{
    const int nText = text.GetLength();
    const int nLevel = static_cast<int>(m_nLevel);
    CString sLine;
    try
    {
        unsigned short* p = sLine.GetBuffer(nLevel + nText);
        std::fill(p, p + nLevel, static_cast<unsigned short>('\t'));
        std::copy(text.GetString(), text.GetString() + nText, p + nLevel);
        sLine.ReleaseBuffer(nLevel + nText);
    }
    catch (const std::bad_alloc&)
    {
        return; // no memory for the line: it is lost, as one the log does not take
    }
    (void)GetLogFile().Record(sLine); // a line the log does not take is dropped
}
