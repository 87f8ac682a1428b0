#include "kyfile.h"

#include "coresys.h"

#include <new>

namespace
{
constexpr DWORD kShareMode = FILE_SHARE_READ;
constexpr DWORD kAttributes = FILE_ATTRIBUTE_NORMAL;
static_assert(kShareMode == 1 && kAttributes == 128);
} // namespace

namespace Ky
{
CFile::CFile() : m_hFile(nullptr)
{
}

CFile::~CFile()
{
    if (m_hFile)
        (void)Close(); // nothing to tell a destructor's caller
}

bool CFile::isOpened() const
{
    return m_hFile != nullptr;
}

bool CFile::Open(const unsigned short* szFileName, bool bRead, bool bWrite)
{
    DWORD dwAccess = 0;
    if (bRead)
        dwAccess |= GENERIC_READ;
    if (bWrite)
        dwAccess |= GENERIC_WRITE;
    // Read and write together open an existing file: 3 | 2 is still 3. Neither gives 0, which
    // the platform refuses.
    DWORD dwDisposition = bRead ? OPEN_EXISTING : 0;
    if (bWrite)
        dwDisposition |= CREATE_ALWAYS;
    HANDLE hFile =
        CreateFileW(szFileName, dwAccess, kShareMode, nullptr, dwDisposition, kAttributes, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    m_hFile = hFile;
    return true;
}

bool CFile::Close()
{
    if (!CloseHandle(m_hFile))
        return false;
    m_hFile = nullptr;
    return true;
}

bool CFile::GetSize(unsigned int* pnSize) const
{
    if (!pnSize)
        return false;
    const DWORD dwSize = GetFileSize(m_hFile, nullptr);
    if (dwSize == INVALID_FILE_SIZE)
        return false;
    *pnSize = dwSize;
    return true;
}

bool CFile::Read(void* pBuffer, unsigned int nCount)
{
    DWORD dwRead = 0;
    return ReadFile(m_hFile, pBuffer, nCount, &dwRead, nullptr) && dwRead == nCount;
}

bool CFile::Read(std::vector<unsigned char>& vData, unsigned int nCount)
{
    try
    {
        if (vData.size() < nCount)
            vData.resize(nCount);
    }
    catch (const std::bad_alloc&)
    {
        return false; // the vector stays as it was
    }
    // data(), not &vData[0]: an empty vector has no first byte to point at.
    return Read(vData.data(), nCount);
}

bool CFile::Write(const void* pBuffer, unsigned int nCount)
{
    DWORD dwWritten = 0;
    return WriteFile(m_hFile, pBuffer, nCount, &dwWritten, nullptr) && dwWritten == nCount;
}
} // namespace Ky
