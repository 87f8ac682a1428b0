#pragma once

// A thin owner of one platform file handle. Every operation answers with a bool and nothing else:
// no error code is kept and the platform's error state is not read.

#include "orlixapi.h"
#include "widestr.h"

#include <vector>

namespace Ky
{
// Owns at most one open file and closes it when destroyed. One thread at a time; not copied.
class ORLIX_API CFile
{
  public:
    CFile();
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool isOpened() const;
    // bWrite alone creates or empties the file; bRead needs it to exist and keeps its content;
    // neither flag fails. While it is open, others may only read it. False, with nothing
    // changed, when the platform refuses. The file an object holds already is not closed: on
    // success the object holds the new one, and the old handle stays open until the process
    // ends, so the caller owns closing it first (Close).
    bool Open(const unsigned short* szFileName, bool bRead, bool bWrite);
#if ORLIX_SHORT_WCHAR
    template <nmsWide::CDeviceChar T> bool Open(const T* szFileName, bool bRead, bool bWrite)
    {
        return Open(nmsWide::Units(szFileName), bRead, bWrite);
    }
#endif
    // False when no file is open or the platform refuses; the object then keeps its handle.
    bool Close();
    // The low 32 bits of the size; false, *pnSize untouched, on failure, also for a size whose
    // low 32 bits are all set, and for a null pnSize.
    bool GetSize(unsigned int* pnSize) const;
    // True only if all nCount bytes arrived; the position moves by those that did.
    bool Read(void* pBuffer, unsigned int nCount);
    // Grows vData with zero bytes to nCount when it is shorter (never shrinks it), then reads
    // into its first nCount bytes; the bytes beyond stay. A failed read leaves it grown; without
    // memory to grow it, false with nothing read and the vector as it was.
    bool Read(std::vector<unsigned char>& vData, unsigned int nCount);
    // True only if all nCount bytes went; the position moves by those that did.
    bool Write(const void* pBuffer, unsigned int nCount);

  private:
    void* m_hFile; // null while no file is open
};
} // namespace Ky
