#include "inifile.h"

#include "inidocument.h"

#include "fwalloc.h"

#include <new>

CIniFile::CIniFile(const CString& sFileName) : m_pDocument(AfxNew<CIniDocument>())
{
    if (m_pDocument && !sFileName.IsEmpty())
        (void)m_pDocument->Load(sFileName); // this constructor reports nothing
}

CIniFile::CIniFile() : m_pDocument(AfxNew<CIniDocument>())
{
}

CIniFile::~CIniFile()
{
    AfxDelete(m_pDocument);
}

bool CIniFile::Init(const CString& sFileName)
{
    if (!m_pDocument)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // there was none for the document
        return false;
    }
    return m_pDocument->Load(sFileName) >= 0;
}

bool CIniFile::get(const CString& sSection, const CString& sKey, CString& sValue)
{
    try
    {
        return m_pDocument && m_pDocument->Find(sSection, sKey, sValue);
    }
    catch (const std::bad_alloc&)
    {
        return false; // the append left sValue as it was
    }
}

CString CIniFile::GetString(const CString& sSection, const CString& sKey, const CString& sDefault)
{
    CString sValue;
    if (!get(sSection, sKey, sValue))
        sValue = sDefault;
    return sValue;
}

int CIniFile::GetInt(const CString& sSection, const CString& sKey, int nDefault)
{
    // The default goes through its text too, so a missing key reads it back unchanged.
    CString sDefault;
    try
    {
        sDefault.Format(u"%d"_w, nDefault);
    }
    catch (const std::bad_alloc&)
    {
        return nDefault;
    }
    return _wtoi(GetString(sSection, sKey, sDefault));
}

bool CIniFile::GetBool(const CString& sSection, const CString& sKey, bool bDefault)
{
    return GetInt(sSection, sKey, bDefault ? 1 : 0) != 0;
}
