#include "fwstring.h"

#include "chunks.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

// One heap block: this header, then nCapacity units of text and a zero after them. Every empty
// string shares the static block, which is never counted, freed nor written.
struct CString::CData
{
    // Holders of the block; 0 while a buffer from GetBuffer is out (one holder then, whose
    // copies take a text of their own).
    std::atomic<int> nRefs;
    int nLength;
    int nCapacity;
    // Where the block lies in the chunk of a CStringStore it was carved from; 0 for a block of its
    // own.
    unsigned int nChunkOffset;

    // Lengths and capacities stay below INT_MAX, so that capacity + 1 never overflows.
    static constexpr long long kMaxLength = INT_MAX - 1;

    unsigned short* Text() noexcept
    {
        return reinterpret_cast<unsigned short*>(reinterpret_cast<char*>(this) + sizeof(CData));
    }
    const unsigned short* Text() const noexcept
    {
        return reinterpret_cast<const unsigned short*>(reinterpret_cast<const char*>(this) +
                                                       sizeof(CData));
    }
    bool IsOwnedAlone() const noexcept;

    static CData* EmptyBlock() noexcept;
    // Throws std::bad_alloc, also for a capacity past kMaxLength.
    static CData* Alloc(long long nCapacity);
    static void Free(CData* pData) noexcept;
    static CData* Copy(const unsigned short* p, int nLength, long long nCapacity);
    static CData* Share(CData* pData);
    static void Release(CData* pData) noexcept;

    // Length of zero-terminated text (0 for null), kMaxLength + 1 for anything longer.
    static long long CheckedLength(const unsigned short* sz) noexcept
    {
        const std::size_t n = nmsWide::Length(sz);
        return n > static_cast<std::size_t>(kMaxLength) ? kMaxLength + 1
                                                        : static_cast<long long>(n);
    }

    static void AssignCopy(CString& s, const unsigned short* p, long long nLength);
    static void AssignAnsi(CString& s, const char* p, std::size_t nLength);
    // Converts the nLength bytes of p into pData, whose capacity is nLength, as its whole text.
    static void Widen(CData* pData, const char* p, int nLength) noexcept;
    static void Append(CString& s, const unsigned short* p, long long nCount);
    // s alone holds its block afterwards, with room for nMinCapacity units; the text is kept.
    static void MakeOwnedAlone(CString& s, long long nMinCapacity);
    static CString Concat(const unsigned short* p1, int n1, const unsigned short* p2, long long n2);

    struct CStatic;
    static const CStatic s_empty;
};

struct CString::CData::CStatic
{
    CData data;
    unsigned short szText[2];
};

struct CStringStore::CChunk
{
    // Blocks carved from it and not freed yet, and while the store carves from it, the spare
    // holds it keeps: more than it could still carve, so a block freed before the store leaves the
    // chunk never brings the count to 0.
    std::atomic<std::size_t> nHolds;
    std::size_t nBytes; // the whole chunk's, this header included

    // Gives up nCount holds; the last one frees the chunk.
    static void Release(CChunk* pChunk, std::size_t nCount) noexcept
    {
        // Holding every count there is, no other thread can be changing it.
        if (pChunk->nHolds.load(std::memory_order_acquire) == nCount ||
            pChunk->nHolds.fetch_sub(nCount, std::memory_order_acq_rel) == nCount)
        {
            const std::size_t nBytes = pChunk->nBytes;
            pChunk->~CChunk();
            nmsChunks::Give(nmsChunks::EOwner::Strings, pChunk, nBytes);
        }
    }
};

CString::CData* CString::CData::EmptyBlock() noexcept
{
    static_assert(offsetof(CStatic, szText) == sizeof(CData), "the text follows the header");
    return const_cast<CData*>(&s_empty.data);
}

// Constant-initialised and const: it lives in read-only memory, so a stray write would fault at
// once instead of changing every empty string.
constinit const CString::CData::CStatic CString::CData::s_empty = {{0, 0, 0, 0}, {0, 0}};

CString::CData* CString::CData::Alloc(long long nCapacity)
{
    if (nCapacity < 0 || nCapacity > kMaxLength)
        throw std::bad_alloc();
    void* p = ::operator new(sizeof(CData) +
                             (static_cast<std::size_t>(nCapacity) + 1) * sizeof(unsigned short));
    CData* pData = ::new (p) CData{1, 0, static_cast<int>(nCapacity), 0};
    pData->Text()[0] = 0;
    return pData;
}

void CString::CData::Free(CData* pData) noexcept
{
    const unsigned int nChunkOffset = pData->nChunkOffset;
    pData->~CData();
    if (nChunkOffset == 0)
        ::operator delete(pData);
    else
        CStringStore::CChunk::Release(
            reinterpret_cast<CStringStore::CChunk*>(reinterpret_cast<char*>(pData) - nChunkOffset),
            1);
}

CString::CData* CString::CData::Copy(const unsigned short* p, int nLength, long long nCapacity)
{
    CData* pData = Alloc(nCapacity < nLength ? nLength : nCapacity);
    if (nLength > 0)
        std::memcpy(pData->Text(), p, static_cast<std::size_t>(nLength) * sizeof(unsigned short));
    pData->nLength = nLength;
    pData->Text()[nLength] = 0;
    return pData;
}

CString::CData* CString::CData::Share(CData* pData)
{
    if (pData == EmptyBlock())
        return pData;
    // A block whose buffer is out may still be written through it: the copy takes its own text,
    // and so may run out of memory.
    if (pData->nRefs.load(std::memory_order_relaxed) == 0)
        return pData->nLength == 0 ? EmptyBlock()
                                   : Copy(pData->Text(), pData->nLength, pData->nLength);
    pData->nRefs.fetch_add(1, std::memory_order_relaxed);
    return pData;
}

void CString::CData::Release(CData* pData) noexcept
{
    if (pData == EmptyBlock())
        return;
    // A count of 1 (or 0, buffer out) means this holder is the only one, and no other thread can
    // be copying it; the acquire pairs with the release of the holders that went before.
    if (pData->nRefs.load(std::memory_order_acquire) <= 1 ||
        pData->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Free(pData);
}

bool CString::CData::IsOwnedAlone() const noexcept
{
    return this != EmptyBlock() && nRefs.load(std::memory_order_acquire) <= 1;
}

CString::CString() noexcept : m_pData(CData::EmptyBlock())
{
}

CString::CString(const CString& s) : m_pData(CData::Share(s.m_pData))
{
}

CString::CString(CString&& s) noexcept : m_pData(s.m_pData)
{
    s.m_pData = CData::EmptyBlock();
}

CString::CString(const unsigned short* sz) : m_pData(CData::EmptyBlock())
{
    CData::AssignCopy(*this, sz, CData::CheckedLength(sz));
}

CString::CString(const unsigned short* p, int nLength) : m_pData(CData::EmptyBlock())
{
    if (p && nLength > 0)
        CData::AssignCopy(*this, p, nLength);
}

CString::CString(const char* sz) : m_pData(CData::EmptyBlock())
{
    *this = sz;
}

CString::~CString()
{
    CData::Release(m_pData);
}

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): itself shares its own block, so nothing moves
CString& CString::operator=(const CString& s)
{
    if (m_pData != s.m_pData)
    {
        CData* pData = CData::Share(s.m_pData);
        CData::Release(m_pData);
        m_pData = pData;
    }
    return *this;
}

CString& CString::operator=(CString&& s) noexcept
{
    if (this != &s)
    {
        CData::Release(m_pData);
        m_pData = s.m_pData;
        s.m_pData = CData::EmptyBlock();
    }
    return *this;
}

CString& CString::operator=(const unsigned short* sz)
{
    CData::AssignCopy(*this, sz, CData::CheckedLength(sz));
    return *this;
}

CString& CString::operator=(const char* sz)
{
    CData::AssignAnsi(*this, sz, sz ? std::strlen(sz) : 0);
    return *this;
}

void CString::CData::AssignCopy(CString& s, const unsigned short* p, long long nLength)
{
    if (!p || nLength <= 0)
    {
        s.Empty();
        return;
    }
    if (nLength > kMaxLength)
        throw std::bad_alloc();
    const int n = static_cast<int>(nLength);
    if (s.m_pData->IsOwnedAlone() && s.m_pData->nCapacity >= n)
    {
        // p may lie in this very text
        std::memmove(s.m_pData->Text(), p, static_cast<std::size_t>(n) * sizeof(unsigned short));
        s.m_pData->nLength = n;
        s.m_pData->Text()[n] = 0;
        return;
    }
    CData* pData = CData::Copy(p, n, n);
    CData::Release(s.m_pData);
    s.m_pData = pData;
}

void CString::CData::AssignAnsi(CString& s, const char* p, std::size_t nLength)
{
    if (!p || nLength == 0)
    {
        s.Empty();
        return;
    }
    if (nLength > static_cast<std::size_t>(kMaxLength))
        throw std::bad_alloc();
    const int n = static_cast<int>(nLength);
    // One byte gives one unit, so the block is sized once and the code page is walked once.
    CData* pData = s.m_pData;
    if (!s.m_pData->IsOwnedAlone() || s.m_pData->nCapacity < n)
        pData = CData::Alloc(n);
    Widen(pData, p, n);
    if (pData != s.m_pData)
    {
        CData::Release(s.m_pData);
        s.m_pData = pData;
    }
}

void CString::CData::Widen(CData* pData, const char* p, int nLength) noexcept
{
    int nDone = MultiByteToWideChar(CP_ACP, 0, p, nLength, pData->Text(), nLength);
    if (nDone < 0 || nDone > nLength)
        nDone = 0;
    pData->nLength = nDone;
    pData->Text()[nDone] = 0;
}

void CString::CData::Append(CString& s, const unsigned short* p, long long nCount)
{
    if (!p || nCount <= 0)
        return;
    const long long nNewLength = static_cast<long long>(s.m_pData->nLength) + nCount;
    if (nNewLength > kMaxLength)
        throw std::bad_alloc();
    const int nOld = s.m_pData->nLength;
    const int n = static_cast<int>(nCount);
    if (s.m_pData->IsOwnedAlone() && s.m_pData->nCapacity >= nNewLength)
    {
        // p may lie in this text, before its end: the regions do not overlap
        std::memmove(s.m_pData->Text() + nOld, p,
                     static_cast<std::size_t>(n) * sizeof(unsigned short));
    }
    else
    {
        // grow by half again, so that appending one unit at a time stays linear
        long long nCapacity = static_cast<long long>(s.m_pData->nCapacity) * 3 / 2;
        if (nCapacity < nNewLength)
            nCapacity = nNewLength;
        if (nCapacity > kMaxLength)
            nCapacity = kMaxLength;
        CData* pData = CData::Copy(s.m_pData->Text(), nOld, nCapacity);
        // p stays valid until the old block is released
        std::memcpy(pData->Text() + nOld, p, static_cast<std::size_t>(n) * sizeof(unsigned short));
        CData::Release(s.m_pData);
        s.m_pData = pData;
    }
    s.m_pData->nLength = static_cast<int>(nNewLength);
    s.m_pData->Text()[nNewLength] = 0;
}

CString& CString::operator+=(const CString& s)
{
    if (m_pData->nLength == 0 && m_pData != s.m_pData)
        return *this = s;
    // s may be this string: its length is read before anything changes
    CData::Append(*this, s.m_pData->Text(), s.m_pData->nLength);
    return *this;
}

CString& CString::operator+=(const unsigned short* sz)
{
    CData::Append(*this, sz, CData::CheckedLength(sz));
    return *this;
}

CString& CString::operator+=(unsigned short ch)
{
    CData::Append(*this, &ch, 1);
    return *this;
}

int CString::GetLength() const noexcept
{
    return m_pData->nLength;
}

bool CString::IsEmpty() const noexcept
{
    return m_pData->nLength == 0;
}

void CString::Empty() noexcept
{
    CData::Release(m_pData);
    m_pData = CData::EmptyBlock();
}

const unsigned short* CString::GetString() const noexcept
{
    return m_pData->Text();
}

unsigned short CString::GetAt(int nIndex) const noexcept
{
    if (nIndex < 0 || nIndex >= m_pData->nLength)
        return 0;
    return m_pData->Text()[nIndex];
}

void CString::SetAt(int nIndex, unsigned short ch)
{
    if (nIndex < 0 || nIndex >= m_pData->nLength)
        return;
    CData::MakeOwnedAlone(*this, m_pData->nLength);
    m_pData->Text()[nIndex] = ch;
}

void CString::CData::MakeOwnedAlone(CString& s, long long nMinCapacity)
{
    if (s.m_pData->IsOwnedAlone() && s.m_pData->nCapacity >= nMinCapacity)
        return;
    CData* pData = CData::Copy(s.m_pData->Text(), s.m_pData->nLength, nMinCapacity);
    CData::Release(s.m_pData);
    s.m_pData = pData;
}

int CString::ReverseFind(unsigned short ch) const noexcept
{
    const unsigned short* p = m_pData->Text();
    for (int i = m_pData->nLength - 1; i >= 0; --i)
        if (p[i] == ch)
            return i;
    return -1;
}

int CString::Find(unsigned short ch, int nStart) const noexcept
{
    const unsigned short* p = m_pData->Text();
    for (int i = nStart < 0 ? 0 : nStart; i < m_pData->nLength; ++i)
        if (p[i] == ch)
            return i;
    return -1;
}

CString CString::Left(int nCount) const
{
    return Mid(0, nCount);
}

CString CString::Mid(int nFirst) const
{
    return Mid(nFirst, INT_MAX);
}

CString CString::Mid(int nFirst, int nCount) const
{
    const int nLength = m_pData->nLength;
    if (nFirst < 0)
        nFirst = 0;
    if (nFirst > nLength)
        nFirst = nLength;
    if (nCount > nLength - nFirst)
        nCount = nLength - nFirst;
    if (nCount <= 0)
        return CString();
    if (nCount == nLength)
        return *this;
    return CString(m_pData->Text() + nFirst, nCount);
}

CString CString::Right(int nCount) const
{
    const int nLength = m_pData->nLength;
    if (nCount <= 0)
        return CString();
    if (nCount >= nLength)
        return *this;
    return CString(m_pData->Text() + (nLength - nCount), nCount);
}

int CString::Compare(const unsigned short* sz) const noexcept
{
    static const unsigned short s_szNone[1] = {0};
    if (!sz)
        sz = s_szNone;
    const unsigned short* p = m_pData->Text();
    const int nLength = m_pData->nLength;
    for (int i = 0; i < nLength; ++i)
    {
        // sz ends first (also against a zero inside this text): this is the longer one
        if (sz[i] == 0)
            return 1;
        if (p[i] != sz[i])
            return p[i] < sz[i] ? -1 : 1;
    }
    return sz[nLength] == 0 ? 0 : -1;
}

int CString::CompareNoCase(const unsigned short* sz) const noexcept
{
    static const unsigned short s_szNone[1] = {0};
    return _wcsicmp(m_pData->Text(), sz ? sz : s_szNone);
}

unsigned short* CString::GetBuffer(int nMinLength)
{
    long long nCapacity = nMinLength < m_pData->nLength ? m_pData->nLength : nMinLength;
    CData::MakeOwnedAlone(*this, nCapacity);
    unsigned short* p = m_pData->Text();
    // the units past the text up to and with the last zero read as zeros, not as stale text
    std::memset(p + m_pData->nLength, 0,
                static_cast<std::size_t>(m_pData->nCapacity - m_pData->nLength + 1) *
                    sizeof(unsigned short));
    m_pData->nRefs.store(0, std::memory_order_relaxed);
    return p;
}

void CString::ReleaseBuffer(int nNewLength)
{
    if (m_pData == CData::EmptyBlock())
        return;
    // called without GetBuffer on a shared string, it must not change the other holders' text
    CData::MakeOwnedAlone(*this, m_pData->nLength);
    unsigned short* p = m_pData->Text();
    const int nCapacity = m_pData->nCapacity;
    int nLength = 0;
    if (nNewLength == -1)
    {
        while (nLength < nCapacity && p[nLength] != 0)
            ++nLength;
    }
    else
        nLength = nNewLength < 0 ? 0 : (nNewLength > nCapacity ? nCapacity : nNewLength);
    m_pData->nLength = nLength;
    p[nLength] = 0;
    m_pData->nRefs.store(1, std::memory_order_relaxed);
}

std::string CString::ToAnsi() const
{
    const int nLength = m_pData->nLength;
    std::string str;
    if (nLength == 0)
        return str;
    str.resize(static_cast<std::size_t>(nLength));
    int nDone = WideCharToMultiByte(CP_ACP, 0, m_pData->Text(), nLength, str.data(), nLength,
                                    nullptr, nullptr);
    str.resize(nDone < 0 || nDone > nLength ? 0 : static_cast<std::size_t>(nDone));
    return str;
}

CString CString::FromAnsi(const char* p, int nLength)
{
    CString s;
    if (p && nLength == -1)
        CData::AssignAnsi(s, p, std::strlen(p));
    else if (p && nLength > 0)
        CData::AssignAnsi(s, p, static_cast<std::size_t>(nLength));
    return s;
}

bool operator==(const CString& s1, const CString& s2) noexcept
{
    const CString::CData* p1 = s1.m_pData;
    const CString::CData* p2 = s2.m_pData;
    return p1 == p2 ||
           (p1->nLength == p2->nLength &&
            std::memcmp(p1->Text(), p2->Text(),
                        static_cast<std::size_t>(p1->nLength) * sizeof(unsigned short)) == 0);
}

bool operator==(const CString& s1, const unsigned short* sz2) noexcept
{
    return s1.Compare(sz2) == 0;
}

bool operator==(const unsigned short* sz1, const CString& s2) noexcept
{
    return s2.Compare(sz1) == 0;
}

CString CString::CData::Concat(const unsigned short* p1, int n1, const unsigned short* p2,
                               long long n2)
{
    if (n1 + n2 > kMaxLength)
        throw std::bad_alloc();
    CString s;
    if (n1 + n2 == 0)
        return s;
    CData* pData = CData::Alloc(n1 + n2);
    if (n1 > 0)
        std::memcpy(pData->Text(), p1, static_cast<std::size_t>(n1) * sizeof(unsigned short));
    if (n2 > 0)
        std::memcpy(pData->Text() + n1, p2, static_cast<std::size_t>(n2) * sizeof(unsigned short));
    pData->nLength = static_cast<int>(n1 + n2);
    pData->Text()[pData->nLength] = 0;
    s.m_pData = pData;
    return s;
}

CString operator+(const CString& s1, const CString& s2)
{
    if (s2.IsEmpty())
        return s1;
    if (s1.IsEmpty())
        return s2;
    return CString::CData::Concat(s1.GetString(), s1.GetLength(), s2.GetString(), s2.GetLength());
}

CString operator+(const CString& s1, const unsigned short* sz2)
{
    const long long n2 = CString::CData::CheckedLength(sz2);
    if (n2 == 0)
        return s1;
    return CString::CData::Concat(s1.GetString(), s1.GetLength(), sz2, n2);
}

CString operator+(const unsigned short* sz1, const CString& s2)
{
    const long long n1 = CString::CData::CheckedLength(sz1);
    if (n1 == 0)
        return s2;
    if (n1 > CString::CData::kMaxLength)
        throw std::bad_alloc();
    return CString::CData::Concat(sz1, static_cast<int>(n1), s2.GetString(), s2.GetLength());
}

CString operator+(const CString& s1, unsigned short ch)
{
    return CString::CData::Concat(s1.GetString(), s1.GetLength(), &ch, 1);
}

CStringStore::~CStringStore()
{
    Leave();
}

void CStringStore::Leave() noexcept
{
    if (m_pChunk)
        CChunk::Release(m_pChunk, m_nSpareHolds);
    m_pChunk = nullptr;
    m_pFree = m_pEnd = nullptr;
}

void CStringStore::NewChunk()
{
    const std::size_t nChunkBytes =
        nmsChunks::ChunkBytes(nmsChunks::EOwner::Strings, m_nChunksMade);
    void* pMemory = nmsChunks::Take(nmsChunks::EOwner::Strings, nChunkBytes);
    if (!pMemory)
        throw std::bad_alloc();
    // From here on nothing throws.
    Leave();
    // A block takes more than a byte, so there are fewer blocks to carve than bytes.
    m_pChunk = ::new (pMemory) CChunk{{nChunkBytes}, nChunkBytes};
    m_nSpareHolds = nChunkBytes;
    m_pFree = static_cast<char*>(pMemory) + sizeof(CChunk);
    m_pEnd = static_cast<char*>(pMemory) + nChunkBytes;
    ++m_nChunksMade;
}

CString CStringStore::FromAnsi(const char* p, int nLength)
{
    CString s;
    std::size_t n = 0;
    if (p && nLength == -1)
        n = std::strlen(p);
    else if (p && nLength > 0)
        n = static_cast<std::size_t>(nLength);
    if (n == 0)
        return s;
    if (n > static_cast<std::size_t>(CString::CData::kMaxLength))
        throw std::bad_alloc();
    constexpr std::size_t kAlign = alignof(CString::CData);
    const std::size_t nBytes =
        (sizeof(CString::CData) + (n + 1) * sizeof(unsigned short) + kAlign - 1) & ~(kAlign - 1);
    CString::CData* pData = nullptr;
    if (nBytes > nmsChunks::PolicyOf(nmsChunks::EOwner::Strings).nLargestCarvedBytes)
        pData = CString::CData::Alloc(static_cast<long long>(n));
    else
    {
        if (nBytes > static_cast<std::size_t>(m_pEnd - m_pFree))
            NewChunk();
        const auto nOffset = static_cast<unsigned int>(m_pFree - reinterpret_cast<char*>(m_pChunk));
        pData = ::new (m_pFree) CString::CData{1, 0, static_cast<int>(n), nOffset};
        m_pFree += nBytes;
        --m_nSpareHolds; // one spare hold becomes the block's
    }
    CString::CData::Widen(pData, p, static_cast<int>(n));
    s.m_pData = pData;
    return s;
}
