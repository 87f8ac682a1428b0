#include "logwriter.h"

#include "logfile.h"

#include <algorithm>

CLogWriter::CLogWriter(const CString& text, CLogWriter* parent) : m_nLevel(0), m_bOK(false)
{
    if (parent)
        m_nLevel = parent->m_nLevel + 1;
    Write(text);
}

CLogWriter::~CLogWriter()
{
    Write(m_bOK ? CString(u"OK"_w) : CString(u"Fail"_w));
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
    unsigned short* p = sLine.GetBuffer(nLevel + nText);
    std::fill(p, p + nLevel, static_cast<unsigned short>('\t'));
    std::copy(text.GetString(), text.GetString() + nText, p + nLevel);
    sLine.ReleaseBuffer(nLevel + nText);
    (void)GetLogFile().Record(sLine); // a line the log does not take is dropped
}
