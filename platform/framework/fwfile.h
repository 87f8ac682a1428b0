#pragma once

// The framework's file class. It writes straight through to the host's kernel (no buffer of its
// own), so what Write has written survives a crash of the process.

#include "fwstring.h"

// Base of the framework's exceptions; thrown and caught by value.
class ORLIX_PLATFORM_API CException
{
  public:
    virtual ~CException();
    // The framework's standard report: one line on standard error; the process goes on as if the
    // user had pressed OK at once.
    virtual void ReportError() const;
    // The report's text, without a line end.
    virtual CString GetErrorMessage() const;
};

class ORLIX_PLATFORM_API CFileException : public CException
{
  public:
    enum ECause
    {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException(int nCause = none, const CString& sFileName = CString());
    void ReportError() const override;
    CString GetErrorMessage() const override;

    int m_cause;
    CString m_strFileName;
};

class ORLIX_PLATFORM_API CFile
{
  public:
    // The framework's flag words: an access, a share mode and options or-ed together.
    enum OpenFlags : unsigned int
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000, // as shareExclusive on the device
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,     // a missing file is made, an existing one emptied
        modeNoTruncate = 0x2000, // with modeCreate: an existing file keeps its content
    };

    CFile() noexcept;
    // Closes the file if it is open; reports nothing.
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE when the file cannot be opened as asked (missing without modeCreate, refused by a share
    // mode, not a regular file, a file is open already); pError, when given, gets the cause. FALSE
    // also when memory runs out, never an exception; GetLastError then gives
    // ERROR_NOT_ENOUGH_MEMORY.
    BOOL Open(const unsigned short* szFileName, unsigned int nOpenFlags,
              CFileException* pError = nullptr);
    // Writes all nCount bytes at the current position; throws CFileException when they do not all
    // arrive (a full disk, an I/O error) or no file is open.
    void Write(const void* pBuffer, unsigned int nCount);
    // Throws CFileException when the host reports an error for the file. With ORLIX_DURABLE_FLUSH=1
    // the data are on the storage when it returns.
    void Flush();
    // Closes the file; nothing when none is open. Reports nothing.
    void Close() noexcept;
    bool IsOpen() const noexcept
    {
        return m_hFile != nullptr;
    }

  private:
    HANDLE m_hFile; // null while no file is open
    CString m_strFileName;
};
