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
        typeText = 0x4000,       // CStdioFile: line ends are CR LF in the file, "\n" in the text
        typeBinary = 0x8000,     // CStdioFile: lines are read and written as they are
    };

    enum SeekPosition : unsigned int
    {
        begin = 0x0,
        current = 0x1,
        end = 0x2,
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
#if ORLIX_SHORT_WCHAR
    template <nmsWide::CDeviceChar T>
    BOOL Open(const T* szFileName, unsigned int nOpenFlags, CFileException* pError = nullptr)
    {
        return Open(nmsWide::Units(szFileName), nOpenFlags, pError);
    }
#endif
    // Writes all nCount bytes at the current position; throws CFileException when they do not all
    // arrive (a full disk, an I/O error) or no file is open.
    void Write(const void* pBuffer, unsigned int nCount);
    // Up to nCount bytes from the current position; the count read, 0 at the end of the file.
    // Throws CFileException when the host reports an error or no file is open.
    unsigned int Read(void* pBuffer, unsigned int nCount);
    // The file's size in bytes; throws CFileException when it cannot be had or no file is open.
    unsigned long long GetLength() const;
    // Moves the position by lOffset from begin, current or end (past the end too); the new
    // position. Throws CFileException (badSeek for a position before the start) with the position
    // unchanged.
    unsigned long long Seek(long long lOffset, unsigned int nFrom);
    void SeekToBegin()
    {
        (void)Seek(0, begin);
    }
    unsigned long long SeekToEnd()
    {
        return Seek(0, end);
    }
    unsigned long long GetPosition() const;
    // Cuts or extends the file to nNewLength bytes; the position stays where it was.
    void SetLength(unsigned long long nNewLength);
    // Throws CFileException when the host reports an error for the file. With ORLIX_DURABLE_FLUSH=1
    // the data are on the storage when it returns.
    void Flush();
    // Closes the file; nothing when none is open. Reports nothing.
    void Close() noexcept;
    // As Close: a file that cannot be closed cleanly is left all the same, without an exception.
    void Abort() noexcept;
    // The name the file was opened with; empty while none is open.
    CString GetFilePath() const;
    bool IsOpen() const noexcept
    {
        return m_hFile != nullptr;
    }

  protected:
    // The open handle, for the members of a derived class; null while no file is open.
    HANDLE GetHandle() const noexcept
    {
        return m_hFile;
    }
    // Throws the CFileException for the latest failure of a service on this file.
    [[noreturn]] void ThrowLastError(int nCauseWithoutReason) const;

  private:
    HANDLE m_hFile; // null while no file is open
    CString m_strFileName;
};

// A file read and written by lines. The text is 8-bit in the default code page (Windows-1252), as
// the platform's other text files; in text mode (the default; typeText) a "\n" is written as CR LF
// and a CR LF is read as "\n", with typeBinary lines go as they are.
class ORLIX_PLATFORM_API CStdioFile : public CFile
{
  public:
    CStdioFile() noexcept;
    BOOL Open(const unsigned short* szFileName, unsigned int nOpenFlags,
              CFileException* pError = nullptr);
#if ORLIX_SHORT_WCHAR
    template <nmsWide::CDeviceChar T>
    BOOL Open(const T* szFileName, unsigned int nOpenFlags, CFileException* pError = nullptr)
    {
        return Open(nmsWide::Units(szFileName), nOpenFlags, pError);
    }
    template <nmsWide::CDeviceChar T> void WriteString(const T* sz)
    {
        WriteString(nmsWide::Units(sz));
    }
    template <nmsWide::CDeviceChar T> T* ReadString(T* szBuffer, unsigned int nMax)
    {
        return ReadString(nmsWide::Units(szBuffer), nMax) ? szBuffer : nullptr;
    }
#endif
    // Writes the text, its line ends as the mode says; throws as Write.
    void WriteString(const unsigned short* sz);
    // The next line without its line end into rString; FALSE at the end of the file with nothing
    // read. Throws as Read.
    BOOL ReadString(CString& rString);
    // At most nMax - 1 units of the next line, with its "\n" when it fits, and a zero; null at the
    // end of the file with nothing read, and for a null buffer or nMax 0.
    unsigned short* ReadString(unsigned short* szBuffer, unsigned int nMax);

  private:
    // The next byte, the pending one first; -1 at the end of the file.
    int ReadByte();
    bool m_bText;
    int m_nPending; // a byte read ahead (after a CR that did not start a line end), -1 for none
};
