#include "fwfile.h"

#include "utf8.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace
{
// The report goes to a host terminal or journal, which reads UTF-8. Control characters (a name
// may hold a line end) become '?', so the report stays one line.
std::string ReportText(const unsigned short* sz)
{
    std::vector<unsigned short> vUnits;
    for (; *sz; ++sz)
        vUnits.push_back(*sz < 0x20 || *sz == 0x7F ? static_cast<unsigned short>('?') : *sz);
    std::string str;
    (void)nmsWide::ToUtf8(vUnits.data(), vUnits.size(), str, nmsWide::EUnpaired::Replace);
    return str;
}

const char* CauseText(int nCause)
{
    switch (nCause)
    {
    case CFileException::none:
        return "no error";
    case CFileException::genericException:
        return "unspecified error";
    case CFileException::fileNotFound:
        return "file not found";
    case CFileException::badPath:
        return "bad path";
    case CFileException::tooManyOpenFiles:
        return "too many open files";
    case CFileException::accessDenied:
        return "access denied";
    case CFileException::invalidFile:
        return "file not open";
    case CFileException::removeCurrentDir:
        return "cannot remove the current directory";
    case CFileException::directoryFull:
        return "directory full";
    case CFileException::badSeek:
        return "seek error";
    case CFileException::hardIO:
        return "I/O error";
    case CFileException::sharingViolation:
        return "sharing violation";
    case CFileException::lockViolation:
        return "lock violation";
    case CFileException::diskFull:
        return "disk full";
    case CFileException::endOfFile:
        return "end of file";
    default:
        return "unknown error";
    }
}

// What CreateFileW is asked for one flag word; false for a word that names no valid access or
// share mode. Flags the device knows beyond these (text or binary type, no inheritance) change
// nothing here: descriptors are close-on-exec anyway.
struct COpenArgs
{
    DWORD dwAccess;
    DWORD dwShareMode;
    DWORD dwDisposition;
};

bool MapOpenFlags(unsigned int nFlags, COpenArgs& args)
{
    switch (nFlags & 0x3)
    {
    case CFile::modeRead:
        args.dwAccess = GENERIC_READ;
        break;
    case CFile::modeWrite:
        args.dwAccess = GENERIC_WRITE;
        break;
    case CFile::modeReadWrite:
        args.dwAccess = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        return false;
    }
    switch (nFlags & 0x70)
    {
    case CFile::shareCompat:
    case CFile::shareExclusive:
        args.dwShareMode = 0;
        break;
    case CFile::shareDenyWrite:
        args.dwShareMode = FILE_SHARE_READ;
        break;
    case CFile::shareDenyRead:
        args.dwShareMode = FILE_SHARE_WRITE;
        break;
    case CFile::shareDenyNone:
        args.dwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default:
        return false;
    }
    if (nFlags & CFile::modeCreate)
        args.dwDisposition = (nFlags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    else
        args.dwDisposition = OPEN_EXISTING;
    return true;
}

// The cause for the reason a file service gave (GetLastError); genericException for none or
// another one.
int CauseOf(DWORD dwError)
{
    switch (dwError)
    {
    case ERROR_FILE_NOT_FOUND:
        return CFileException::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return CFileException::badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return CFileException::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
        return CFileException::accessDenied;
    case ERROR_INVALID_HANDLE:
        return CFileException::invalidFile;
    case ERROR_SHARING_VIOLATION:
        return CFileException::sharingViolation;
    case ERROR_DISK_FULL:
        return CFileException::diskFull;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return CFileException::hardIO;
    case ERROR_NEGATIVE_SEEK:
        return CFileException::badSeek;
    default:
        return CFileException::genericException;
    }
}

int OpenFailureCause(const unsigned short* szFileName, unsigned int nFlags)
{
    // The open's own reason where it gave one; else what the name shows now.
    if (const DWORD dwError = GetLastError();
        dwError != ERROR_SUCCESS && dwError != ERROR_GEN_FAILURE)
        return CauseOf(dwError);
    const std::size_t nLength = nmsWide::Length(szFileName);
    if (nLength == 0 || nLength > MAX_PATH)
        return CFileException::badPath;
    const DWORD dwAttributes = GetFileAttributesW(szFileName);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return (nFlags & CFile::modeCreate) ? CFileException::badPath
                                            : CFileException::fileNotFound;
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return CFileException::accessDenied;
    if ((dwAttributes & FILE_ATTRIBUTE_READONLY) && (nFlags & 0x3) != CFile::modeRead)
        return CFileException::accessDenied;
    return CFileException::genericException;
}
} // namespace

CException::~CException() = default;

void CException::ReportError() const
{
    // one write of the whole line, so reports of several threads do not mix
    const std::string strLine = "OrlixService: " + ReportText(GetErrorMessage().GetString()) + "\n";
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    std::fflush(stderr);
}

CString CException::GetErrorMessage() const
{
    return CString("unknown error");
}

CFileException::CFileException(int nCause, const CString& sFileName)
    : m_cause(nCause), m_strFileName(sFileName)
{
}

void CFileException::ReportError() const
{
    CException::ReportError();
}

CString CFileException::GetErrorMessage() const
{
    if (m_strFileName.IsEmpty())
        return CString("file error: ") + CString(CauseText(m_cause));
    return CString("error accessing ") + m_strFileName + CString(": ") +
           CString(CauseText(m_cause));
}

CFile::CFile() noexcept : m_hFile(nullptr)
{
}

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const unsigned short* szFileName, unsigned int nOpenFlags, CFileException* pError)
{
    CString sFileName;
    try
    {
        sFileName = szFileName;
    }
    catch (const std::bad_alloc&)
    {
        // The name could not be kept: no file is opened, and the reason tells it from a missing
        // one.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        if (pError)
            pError->m_cause = CFileException::genericException;
        return FALSE;
    }
    auto fail = [&](int nCause) {
        if (pError)
        {
            pError->m_cause = nCause;
            pError->m_strFileName = sFileName;
        }
        return FALSE;
    };
    if (m_hFile)
        return fail(CFileException::genericException);
    COpenArgs args{};
    if (!MapOpenFlags(nOpenFlags, args))
        return fail(CFileException::genericException);
    SetLastError(ERROR_SUCCESS);
    HANDLE hFile = CreateFileW(szFileName, args.dwAccess, args.dwShareMode, nullptr,
                               args.dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE || !hFile)
        return fail(OpenFailureCause(szFileName, nOpenFlags));
    m_hFile = hFile;
    m_strFileName = sFileName;
    return TRUE;
}

void CFile::Write(const void* pBuffer, unsigned int nCount)
{
    if (!m_hFile)
        throw CFileException(CFileException::invalidFile, m_strFileName);
    if (nCount == 0)
        return;
    DWORD dwWritten = 0;
    SetLastError(ERROR_SUCCESS);
    if (WriteFile(m_hFile, pBuffer, nCount, &dwWritten, nullptr) && dwWritten == nCount)
        return;
    // Without a reason: some bytes arrived, then no more, so the disk took what room it had; a
    // write that moved nothing at all is taken for an I/O error.
    const DWORD dwError = GetLastError();
    const int nCause = dwError != ERROR_SUCCESS ? CauseOf(dwError)
                       : dwWritten > 0          ? CFileException::diskFull
                                                : CFileException::hardIO;
    throw CFileException(nCause == CFileException::genericException ? CFileException::hardIO
                                                                    : nCause,
                         m_strFileName);
}

void CFile::Flush()
{
    if (!m_hFile)
        return;
    SetLastError(ERROR_SUCCESS);
    if (!FlushFileBuffers(m_hFile))
        throw CFileException(GetLastError() == ERROR_DISK_FULL ? CFileException::diskFull
                                                               : CFileException::hardIO,
                             m_strFileName);
}

void CFile::Close() noexcept
{
    if (!m_hFile)
        return;
    (void)CloseHandle(m_hFile); // the handle is gone either way; nothing to report
    m_hFile = nullptr;
}

void CFile::ThrowLastError(int nCauseWithoutReason) const
{
    const DWORD dwError = GetLastError();
    const int nCause = dwError == ERROR_SUCCESS ? nCauseWithoutReason : CauseOf(dwError);
    throw CFileException(nCause == CFileException::genericException ? nCauseWithoutReason : nCause,
                         m_strFileName);
}

unsigned int CFile::Read(void* pBuffer, unsigned int nCount)
{
    if (!m_hFile)
        throw CFileException(CFileException::invalidFile, m_strFileName);
    if (nCount == 0)
        return 0;
    DWORD dwRead = 0;
    SetLastError(ERROR_SUCCESS);
    if (!ReadFile(m_hFile, pBuffer, nCount, &dwRead, nullptr))
        ThrowLastError(CFileException::hardIO);
    return dwRead;
}

unsigned long long CFile::GetLength() const
{
    if (!m_hFile)
        throw CFileException(CFileException::invalidFile, m_strFileName);
    DWORD dwHigh = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
    // all bits low are a size too, when the service gave no reason
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        ThrowLastError(CFileException::hardIO);
    return (static_cast<unsigned long long>(dwHigh) << 32) | dwLow;
}

void CFile::Abort() noexcept
{
    Close();
}

CString CFile::GetFilePath() const
{
    return m_hFile ? m_strFileName : CString();
}

CStdioFile::CStdioFile() noexcept : m_bText(true), m_nPending(-1)
{
}

BOOL CStdioFile::Open(const unsigned short* szFileName, unsigned int nOpenFlags,
                      CFileException* pError)
{
    if (!CFile::Open(szFileName, nOpenFlags, pError))
        return FALSE;
    m_bText = (nOpenFlags & typeBinary) == 0;
    m_nPending = -1;
    return TRUE;
}

void CStdioFile::WriteString(const unsigned short* sz)
{
    if (!GetHandle())
        throw CFileException(CFileException::invalidFile);
    // the whole text in one write, so that lines of several writers do not mix
    std::string strBytes;
    for (const unsigned short* p = sz; p && *p; ++p)
    {
        if (*p == '\n' && m_bText)
            strBytes += '\r';
        char ch = '?';
        (void)WideCharToMultiByte(CP_ACP, 0, p, 1, &ch, 1, nullptr, nullptr);
        strBytes += ch;
    }
    Write(strBytes.data(), static_cast<unsigned int>(strBytes.size()));
}

int CStdioFile::ReadByte()
{
    if (m_nPending >= 0)
    {
        const int n = m_nPending;
        m_nPending = -1;
        return n;
    }
    unsigned char ch = 0;
    return Read(&ch, 1) == 1 ? ch : -1;
}

BOOL CStdioFile::ReadString(CString& rString)
{
    if (!GetHandle())
        throw CFileException(CFileException::invalidFile);
    std::string strLine;
    bool bAny = false;
    for (int n = ReadByte(); n >= 0; n = ReadByte())
    {
        bAny = true;
        if (n == '\r' && m_bText)
        {
            const int nNext = ReadByte();
            if (nNext == '\n')
                break;
            m_nPending = nNext;
        }
        else if (n == '\n')
            break;
        strLine += static_cast<char>(n);
    }
    rString = CString::FromAnsi(strLine.data(), static_cast<int>(strLine.size()));
    return bAny ? TRUE : FALSE;
}

unsigned short* CStdioFile::ReadString(unsigned short* szBuffer, unsigned int nMax)
{
    if (!szBuffer || nMax == 0)
        return nullptr;
    if (!GetHandle())
        throw CFileException(CFileException::invalidFile);
    unsigned int nDone = 0;
    bool bAny = false;
    while (nDone + 1 < nMax)
    {
        int n = ReadByte();
        if (n < 0)
            break;
        bAny = true;
        if (n == '\r' && m_bText)
        {
            const int nNext = ReadByte();
            if (nNext == '\n')
                n = '\n';
            else
                m_nPending = nNext;
        }
        const char ch = static_cast<char>(n);
        (void)MultiByteToWideChar(CP_ACP, 0, &ch, 1, szBuffer + nDone, 1);
        ++nDone;
        if (n == '\n')
            break;
    }
    szBuffer[nDone] = 0;
    return bAny ? szBuffer : nullptr;
}

namespace
{
// The position of hFile moved as SetFilePointer moves it, or -1 with the reason set.
long long MovePointer(HANDLE hFile, long long lOffset, DWORD dwMethod)
{
    LONG lHigh = static_cast<LONG>(static_cast<unsigned long long>(lOffset) >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD dwLow = SetFilePointer(hFile, static_cast<LONG>(lOffset), &lHigh, dwMethod);
    if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return -1;
    return static_cast<long long>(
        (static_cast<unsigned long long>(static_cast<DWORD>(lHigh)) << 32) | dwLow);
}
} // namespace

unsigned long long CFile::Seek(long long lOffset, unsigned int nFrom)
{
    if (!m_hFile)
        throw CFileException(CFileException::invalidFile, m_strFileName);
    if (nFrom > end)
        throw CFileException(CFileException::badSeek, m_strFileName);
    const long long nPosition = MovePointer(m_hFile, lOffset, nFrom);
    if (nPosition < 0)
        ThrowLastError(CFileException::badSeek);
    return static_cast<unsigned long long>(nPosition);
}

unsigned long long CFile::GetPosition() const
{
    if (!m_hFile)
        throw CFileException(CFileException::invalidFile, m_strFileName);
    const long long nPosition = MovePointer(m_hFile, 0, FILE_CURRENT);
    if (nPosition < 0)
        ThrowLastError(CFileException::badSeek);
    return static_cast<unsigned long long>(nPosition);
}

void CFile::SetLength(unsigned long long nNewLength)
{
    const unsigned long long nPosition = GetPosition();
    if (MovePointer(m_hFile, static_cast<long long>(nNewLength), FILE_BEGIN) < 0)
        ThrowLastError(CFileException::badSeek);
    SetLastError(ERROR_SUCCESS);
    const BOOL bCut = SetEndOfFile(m_hFile);
    (void)MovePointer(m_hFile, static_cast<long long>(nPosition), FILE_BEGIN);
    if (!bCut)
        ThrowLastError(CFileException::hardIO);
}
