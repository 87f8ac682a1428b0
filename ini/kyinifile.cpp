#include "kyinifile.h"

#include "kaluproduct.h"

#include "fwalloc.h"

#include <algorithm>
#include <cstddef>
#include <new>

constinit nmsModule::CStaticObject<CString> CKYIniFile::m_sIniFileName;

void nmsModule::BuildIniFileName()
{
    CKYIniFile::m_sIniFileName.Build();
}

void nmsModule::DestroyIniFileName()
{
    CKYIniFile::m_sIniFileName.Destroy();
}

namespace
{
// A plain directory (its attribute word exactly FILE_ATTRIBUTE_DIRECTORY) is not usable; one with
// a further bit is, and then fails to open as an empty file would.
bool IsUsable(const CString& sFileName)
{
    if (sFileName.IsEmpty())
        return false;
    DWORD dwAttributes = GetFileAttributesW(sFileName);
    return dwAttributes != INVALID_FILE_ATTRIBUTES && dwAttributes != FILE_ATTRIBUTE_DIRECTORY;
}
} // namespace

void CKYIniFile::SetIniFileName(const CString& sFileName)
{
    *m_sIniFileName = sFileName;
}

CKYIniFile::CKYIniFile() : CIniFile(CString())
{
    CString& sFileName = *m_sIniFileName;
    // A name whose attributes cannot be had, for want of memory too, is not usable.
    if (!IsUsable(sFileName))
    {
        CString sProductFileName = kaluGetProductIniFileName();
        if (sProductFileName.IsEmpty())
            return; // no memory for the name: nothing loaded, the defaults answer
        sFileName = sProductFileName;
    }
    // A file that does not load, for want of memory too (one too large to buffer, say), gives
    // way to the product file.
    if (Init(sFileName))
        return;
    CString sProductFileName = kaluGetProductIniFileName();
    // Empty only when the name could not be had for want of memory: the name in use then stays.
    if (!sProductFileName.IsEmpty() && _wcsicmp(sFileName, sProductFileName) != 0)
    {
        sFileName = sProductFileName;
        (void)Init(sFileName); // what the product file holds is all there is to have
    }
}

CKYIniFile::~CKYIniFile() = default;

CIniFile2::CIniFile2() : m_pImpl(AfxNew<CKYIniFile>())
{
}

CIniFile2::~CIniFile2()
{
    AfxDelete(m_pImpl);
    m_pImpl = nullptr;
}

CKYIniFile& CIniFile2::getImpl()
{
    return *m_pImpl;
}

bool CIniFile2::IsPresent(const unsigned short* szSection, const unsigned short* szKey)
{
    try
    {
        CString sValue;
        return m_pImpl && getImpl().get(CString(szSection), CString(szKey), sValue);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void CIniFile2::GetString(unsigned short* szBuffer, unsigned int nSize,
                          const unsigned short* szSection, const unsigned short* szKey,
                          const unsigned short* szDefault)
{
    auto copy = [&](const unsigned short* szValue, std::size_t nLength) {
        const std::size_t nCopy = std::min<std::size_t>(nLength, nSize);
        std::copy_n(szValue, nCopy, szBuffer);
        szBuffer[nCopy] = 0;
    };
    try
    {
        CString sValue =
            m_pImpl ? getImpl().GetString(CString(szSection), CString(szKey), CString(szDefault))
                    : CString(szDefault);
        copy(sValue.GetString(), static_cast<std::size_t>(sValue.GetLength()));
    }
    catch (const std::bad_alloc&)
    {
        // The default needs no string of its own.
        copy(szDefault ? szDefault : u""_w, nmsWide::Length(szDefault));
    }
}

bool CIniFile2::GetBool(const unsigned short* szSection, const unsigned short* szKey, bool bDefault)
{
    try
    {
        return m_pImpl ? getImpl().GetBool(CString(szSection), CString(szKey), bDefault) : bDefault;
    }
    catch (const std::bad_alloc&)
    {
        return bDefault;
    }
}
