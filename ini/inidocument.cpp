#include "inidocument.h"

#include "fwalloc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace
{
// Entry records come in blocks, and list nodes too, so AddTail seldom allocates; a small section
// wastes one block at most.
constexpr int kEntryNodesPerBlock = 32;
constexpr int kSectionNodesPerBlock = 16;

inline bool IsBlank(char ch) noexcept
{
    return ch == ' ' || ch == '\t';
}

// The first ch from p on before pEnd, or null: the first 32 bytes are searched here, eight at a
// time, and only the rest of a longer line by memchr. PERFORMANCE.md: line search.
inline char* FindByte(char* p, char* pEnd, char ch) noexcept
{
    if constexpr (std::endian::native == std::endian::little)
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        constexpr int kWords = 4;
        const std::uint64_t nPattern = kOnes * static_cast<unsigned char>(ch);
        for (int i = 0; i < kWords && pEnd - p >= 8; ++i, p += 8)
        {
            std::uint64_t n;
            std::memcpy(&n, p, sizeof n);
            n ^= nPattern;
            // A byte of ch is a zero byte now; the lowest flag marks the first one exactly.
            const std::uint64_t nZeros = (n - kOnes) & ~n & kHighs;
            if (nZeros != 0)
                return p + std::countr_zero(nZeros) / 8;
        }
    }
    return static_cast<char*>(std::memchr(p, ch, static_cast<std::size_t>(pEnd - p)));
}

// The text from p to pEnd (a zero stands at pEnd) in the default code page, converted once.
inline CString ToWide(CStringStore& store, const char* p, const char* pEnd)
{
    std::ptrdiff_t n = pEnd - p;
    return store.FromAnsi(p, n <= INT_MAX ? static_cast<int>(n) : -1);
}
// Whether s holds the 8-bit text from p to pEnd, of the same length: compared where the text is
// plain ASCII, which the code page leaves as it is; any other byte counts as a difference.
bool SameText(const CString& s, const char* p, const char* pEnd) noexcept
{
    const unsigned short* pUnits = s.GetString();
    for (; p < pEnd; ++p, ++pUnits)
        if (static_cast<unsigned char>(*p) >= 0x80 || *pUnits != static_cast<unsigned char>(*p))
            return false;
    return true;
}

// The first index from nFrom on whose hash is nHash, or nCount when there is none.
std::size_t FindHash(const unsigned int* pHashes, std::size_t nCount, std::size_t nFrom,
                     unsigned int nHash) noexcept
{
    // Whole blocks without a branch inside, so the compiler compares several hashes at a time;
    // the block that holds a match, and the rest after the last whole block, go one by one.
    // PERFORMANCE.md: hash blocks.
    constexpr std::size_t kBlock = 32;
    for (; nCount - nFrom >= kBlock; nFrom += kBlock)
    {
        unsigned int nAny = 0;
        for (std::size_t j = 0; j < kBlock; ++j)
            nAny |= pHashes[nFrom + j] == nHash ? ~0u : 0u;
        if (nAny != 0)
            break;
    }
    for (; nFrom < nCount; ++nFrom)
        if (pHashes[nFrom] == nHash)
            break;
    return nFrom;
}
} // namespace

// Records come in blocks too, so an entry costs little more than its two strings.
struct CIniSection::CEntryBlock
{
    CEntryBlock* pNext;
    // The hashes of the slots' keys, so that a lookup reads them alone.
    unsigned int aKeyHashes[kEntryNodesPerBlock];
    alignas(CIniEntry) unsigned char aStorage[kEntryNodesPerBlock * sizeof(CIniEntry)];

    CIniEntry* Slot(int nIndex) noexcept
    {
        return reinterpret_cast<CIniEntry*>(aStorage) + nIndex;
    }
};

// Letters of ASCII lose their case, every unit from 0x80 on counts as one and the same: every
// byte of the code page from 0x80 on becomes such a unit, and the case fold never moves a unit
// across 0x80.
inline unsigned int TagUnit(unsigned int u) noexcept
{
    return u < 0x80 ? (u | 0x20) : 0x80;
}

inline unsigned int TagStep(unsigned int nHash, unsigned int u) noexcept
{
    return (nHash ^ TagUnit(u)) * 16777619u;
}

CIniTag CIniTag::Of(const char* p, const char* pEnd) noexcept
{
    CIniTag tag{static_cast<unsigned int>(pEnd - p), 2166136261u};
    for (; p < pEnd; ++p)
        tag.nHash = TagStep(tag.nHash, static_cast<unsigned char>(*p));
    return tag;
}

CIniTag CIniTag::Of(const unsigned short* sz) noexcept
{
    CIniTag tag{0, 2166136261u};
    for (; sz[tag.nLength]; ++tag.nLength)
        tag.nHash = TagStep(tag.nHash, sz[tag.nLength]);
    return tag;
}

CIniSection::CIniSection(CString&& sName, CIniTag tagName) noexcept
    : m_sName(static_cast<CString&&>(sName)), m_tagName(tagName)
{
}

CIniSection::~CIniSection()
{
    for (CEntryBlock* pBlock = m_pEntryBlocks; pBlock; pBlock = pBlock->pNext)
    {
        const int nUsed = pBlock == m_pLastEntryBlock ? kEntryNodesPerBlock - m_nFreeEntries
                                                      : kEntryNodesPerBlock;
        for (int i = 0; i < nUsed; ++i)
            pBlock->Slot(i)->~CIniEntry();
    }
}

bool CIniSection::AddEntry(CRecordArena& records, CStringStore& strings, const CString* pSharedKey,
                           const char* pKey, const char* pKeyEnd, CIniTag tagKey,
                           const char* pValue, const char* pValueEnd)
{
    if (m_nFreeEntries == 0)
    {
        auto* pBlock = static_cast<CEntryBlock*>(records.Alloc(sizeof(CEntryBlock)));
        if (!pBlock)
            return false;
        pBlock->pNext = nullptr;
        (m_pLastEntryBlock ? m_pLastEntryBlock->pNext : m_pEntryBlocks) = pBlock;
        m_pLastEntryBlock = pBlock;
        m_nFreeEntries = kEntryNodesPerBlock;
    }
    const int nSlot = kEntryNodesPerBlock - m_nFreeEntries;
    // Built in its slot, the strings made straight into it; one that throws leaves the slot free.
    ::new (m_pLastEntryBlock->Slot(nSlot))
        CIniEntry{pSharedKey ? CString(*pSharedKey) : ToWide(strings, pKey, pKeyEnd),
                  ToWide(strings, pValue, pValueEnd), tagKey};
    m_pLastEntryBlock->aKeyHashes[nSlot] = tagKey.nHash;
    --m_nFreeEntries;
    ++m_nEntries;
    return true;
}

const CIniEntry* CIniSection::EntryAt(int nIndex) const noexcept
{
    CEntryBlock* pBlock = m_pEntryBlocks;
    for (; pBlock && nIndex >= kEntryNodesPerBlock; nIndex -= kEntryNodesPerBlock)
        pBlock = pBlock->pNext;
    if (!pBlock || (pBlock == m_pLastEntryBlock && nIndex >= kEntryNodesPerBlock - m_nFreeEntries))
        return nullptr;
    return pBlock->Slot(nIndex);
}

const CIniEntry* CIniSection::LastEntry() const noexcept
{
    const int nUsed = kEntryNodesPerBlock - m_nFreeEntries;
    if (m_nEntries == 0)
        return nullptr;
    // A newest block still unused (its first entry's strings could not be had) ends nothing.
    return nUsed > 0 ? m_pLastEntryBlock->Slot(nUsed - 1) : EntryAt(m_nEntries - 1);
}

const CIniEntry* CIniSection::FindEntry(CIniTag tagKey, const CString& sKey) const noexcept
{
    // The slots in block order are the entries in file order: a slot is used in turn, and one
    // whose strings could not be had is taken by the next entry.
    for (CEntryBlock* pBlock = m_pEntryBlocks; pBlock; pBlock = pBlock->pNext)
    {
        const auto nUsed = static_cast<std::size_t>(pBlock == m_pLastEntryBlock
                                                        ? kEntryNodesPerBlock - m_nFreeEntries
                                                        : kEntryNodesPerBlock);
        for (std::size_t i = FindHash(pBlock->aKeyHashes, nUsed, 0, tagKey.nHash); i < nUsed;
             i = FindHash(pBlock->aKeyHashes, nUsed, i + 1, tagKey.nHash))
        {
            const CIniEntry* pEntry = pBlock->Slot(static_cast<int>(i));
            if (pEntry->m_tagKey == tagKey && _wcsicmp(pEntry->m_sKey, sKey) == 0)
                return pEntry;
        }
    }
    return nullptr;
}

void CIniSection::DropEntriesFrom(int nCount) noexcept
{
    if (nCount < 0 || nCount >= m_nEntries)
        return;
    // The block that keeps the last entry left, and the one that holds the first to go.
    CEntryBlock* pKept = nullptr;
    CEntryBlock* pFirstDropped = m_pEntryBlocks;
    int nFirstSlot = nCount;
    for (; nFirstSlot >= kEntryNodesPerBlock; nFirstSlot -= kEntryNodesPerBlock)
    {
        pKept = pFirstDropped;
        pFirstDropped = pFirstDropped->pNext;
    }
    if (nFirstSlot > 0)
        pKept = pFirstDropped;
    for (CEntryBlock* pBlock = pFirstDropped; pBlock; pBlock = pBlock->pNext)
    {
        const int nUsed = pBlock == m_pLastEntryBlock ? kEntryNodesPerBlock - m_nFreeEntries
                                                      : kEntryNodesPerBlock;
        for (int i = pBlock == pFirstDropped ? nFirstSlot : 0; i < nUsed; ++i)
            pBlock->Slot(i)->~CIniEntry();
        if (pBlock == m_pLastEntryBlock)
            break;
    }
    if (pKept)
    {
        pKept->pNext = nullptr; // the blocks after it stay with the records, unused
        m_pLastEntryBlock = pKept;
        m_nFreeEntries = kEntryNodesPerBlock - 1 - (nCount - 1) % kEntryNodesPerBlock;
    }
    else
    {
        m_pEntryBlocks = m_pLastEntryBlock = nullptr;
        m_nFreeEntries = 0;
    }
    m_nEntries = nCount;
}

CIniDocument::CIniDocument() noexcept
    : m_lstSections(kSectionNodesPerBlock), m_pCurSection(nullptr), m_pObserver(nullptr)
{
}

CIniDocument::~CIniDocument()
{
    // Their storage goes with m_records.
    for (POSITION pos = m_lstSections.GetHeadPosition(); pos;)
        static_cast<CIniSection*>(m_lstSections.GetNext(pos))->~CIniSection();
}

HRESULT CIniDocument::Load(const unsigned short* szFileName)
{
    try
    {
        m_sFileName = szFileName;
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return E_FAIL; // nothing read, nothing added
    }
    m_pObserver = nmsIniTrace::Current();
    SetLastError(ERROR_SUCCESS);
    HANDLE hFile = CreateFileW(m_sFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD dwOpenError = GetLastError();
    if (m_pObserver)
        m_pObserver->Opened(m_sFileName, hFile != INVALID_HANDLE_VALUE);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        // A file that cannot be opened reads as an empty one; one that could not be opened for
        // want of memory is a file that could not be read.
        return dwOpenError == ERROR_NOT_ENOUGH_MEMORY ? E_FAIL : S_OK;
    }

    HRESULT hr = E_FAIL;
    // All bits set is the failure of the query; n + 1 would wrap to an empty buffer.
    DWORD nSize = GetFileSize(hFile, nullptr);
    if (nSize != INVALID_FILE_SIZE)
    {
        char* pText = static_cast<char*>(LocalAlloc(LPTR, SIZE_T{nSize} + 1));
        if (!pText)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else
        {
            // Whatever the read leaves unwritten stays zero and ends the text there.
            DWORD nRead = 0;
            if (ReadFile(hFile, pText, nSize, &nRead, nullptr))
            {
                if (m_pObserver)
                    m_pObserver->Read(pText, nSize);
                hr = ParseBuffer(pText, nSize);
            }
            (void)LocalFree(pText);
        }
    }
    (void)CloseHandle(hFile); // read-only: nothing can be lost at the close
    if (m_pObserver)
        m_pObserver->Loaded(hr);
    return hr;
}

HRESULT CIniDocument::LoadText(const char* pBytes, unsigned int nCount)
{
    // The zero after the text must fit in an unsigned count, as after a file's bytes.
    if (nCount == UINT_MAX)
        return E_FAIL;
    char* pText = static_cast<char*>(LocalAlloc(LMEM_FIXED, SIZE_T{nCount} + 1));
    if (!pText)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return E_FAIL;
    }
    if (nCount > 0)
        std::memcpy(pText, pBytes, nCount);
    pText[nCount] = '\0';
    m_pObserver = nullptr;
    const HRESULT hr = ParseBuffer(pText, nCount);
    (void)LocalFree(pText);
    return hr;
}

HRESULT CIniDocument::ParseBuffer(char* pText, unsigned int nSize)
{
    const CLoadStart start{m_lstSections.GetCount(), m_pCurSection, m_pModelSection,
                           m_pCurSection ? m_pCurSection->EntryCount() : 0};
    m_bOutOfMemory = false;
    HRESULT hr = E_FAIL;
    try
    {
        hr = ParseText(pText, nSize + 1);
    }
    catch (const std::bad_alloc&) // a string that could not be had
    {
        m_bOutOfMemory = true;
    }
    if (!m_bOutOfMemory)
        return hr;
    // Part of a file would read as the whole of it: the caller gets nothing of it instead.
    DropSince(start);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return E_FAIL;
}

void CIniDocument::DropSince(const CLoadStart& start) noexcept
{
    while (m_lstSections.GetCount() > start.nSections)
    {
        // Its storage stays with m_records.
        static_cast<CIniSection*>(m_lstSections.RemoveTail())->~CIniSection();
        m_vSectionHashes.pop_back();
        m_vSectionsByHash.pop_back();
    }
    if (start.pCurSection)
        start.pCurSection->DropEntriesFrom(start.nCurEntries);
    m_pCurSection = start.pCurSection;
    m_pModelSection = start.pModelSection;
}

HRESULT CIniDocument::ParseText(char* pText, unsigned int nCount)
{
    if (nCount == 0)
        return S_OK;
    HRESULT hr = S_OK;
    char* const pBufferEnd = pText + nCount;
    // The text ends at the first zero byte that no carriage return swallows; the zero at
    // pText[nCount - 1] (the one after the file's bytes) bounds every search. Searching for the
    // two bytes apart keeps each search a plain memchr.
    pBufferEnd[-1] = '\0';
    char* pZero = static_cast<char*>(std::memchr(pText, '\0', nCount));
    char* pLine = pText;
    for (;;)
    {
        char* pReturn = FindByte(pLine, pZero, '\r');
        if (!pReturn)
        {
            if (ParseLine(pLine, pZero) < 0)
                hr = E_FAIL;
            if (m_pObserver)
                m_pObserver->Ended(pZero);
            return hr;
        }
        *pReturn = '\0';
        if (ParseLine(pLine, pReturn) < 0)
            hr = E_FAIL;
        if (m_bOutOfMemory)
            return E_FAIL; // nothing of the text is kept: the rest need not be read
        // The byte after a carriage return is swallowed, whatever it is: a zero too.
        char* pSwallowed = pReturn + 1;
        if (m_pObserver)
        {
            if (pSwallowed + 1 < pBufferEnd)
                m_pObserver->Skipped(pSwallowed);
            else
                m_pObserver->Ended(pSwallowed);
        }
        if (pSwallowed == pZero)
        {
            if (pSwallowed + 1 >= pBufferEnd)
                return hr; // a carriage return that ends the file ends the text
            pZero = static_cast<char*>(std::memchr(
                pSwallowed + 1, '\0', static_cast<std::size_t>(pBufferEnd - pSwallowed - 1)));
        }
        pLine = pSwallowed + 1;
    }
}

HRESULT CIniDocument::ParseLine(char* pLine, char* pEnd)
{
    const char* const pStart = pLine;
    const char* const pLineEnd = pEnd;
    pLine = TrimBlanks(pLine, pEnd);
    if (pLine == pEnd)
        return ReportLine(pStart, pLineEnd, nmsIniTrace::ELine::Blank, nullptr, S_OK);

    if (*pLine == '[' && pEnd[-1] == ']')
    {
        // The name is taken as written; a header is recognised before any "=" is looked for.
        pEnd[-1] = '\0';
        CString sName = ToWide(m_strings, pLine + 1, pEnd - 1);
        void* pStorage = m_records.Alloc(sizeof(CIniSection));
        CIniSection* pSection = pStorage ? ::new (pStorage)
                                               CIniSection(static_cast<CString&&>(sName),
                                                           CIniTag::Of(pLine + 1, pEnd - 1))
                                         : nullptr;
        if (pSection && !AddSection(pSection))
        {
            pSection->~CIniSection(); // its storage stays with m_records
            pSection = nullptr;
        }
        // A header that could not be kept leaves no section current, so its entries are not put
        // into the section before it.
        m_pModelSection = m_pCurSection;
        m_pCurSection = pSection;
        return pSection ? ReportLine(pStart, pLineEnd, nmsIniTrace::ELine::Header, pSection, S_OK)
                        : NoMemory(pStart, pLineEnd);
    }

    char* pEquals = FindByte(pLine, pEnd, '=');
    // An entry needs "=" and a section to go into: one before the first header of the first file
    // has none.
    if (!pEquals)
        return ReportLine(pStart, pLineEnd, nmsIniTrace::ELine::NoEquals, nullptr, E_FAIL);
    if (!m_pCurSection)
        return ReportLine(pStart, pLineEnd, nmsIniTrace::ELine::NoSection, nullptr, E_FAIL);
    *pEquals = '\0';
    char* pKeyEnd = pEquals;
    char* pKey = TrimBlanks(pLine, pKeyEnd);
    char* pValue = TrimBlanks(pEquals + 1, pEnd);
    // Sections of one kind repeat their keys in the same order: the key at the same place in the
    // section before, when it is the same text, is shared instead of made again, and so is its
    // tag, which is of the text alone. PERFORMANCE.md: shared keys.
    const CIniEntry* pModel =
        m_pModelSection ? m_pModelSection->EntryAt(m_pCurSection->EntryCount()) : nullptr;
    const bool bShared = pModel &&
                         pModel->m_tagKey.nLength == static_cast<unsigned int>(pKeyEnd - pKey) &&
                         SameText(pModel->m_sKey, pKey, pKeyEnd);
    const CIniTag tagKey = bShared ? pModel->m_tagKey : CIniTag::Of(pKey, pKeyEnd);
    return m_pCurSection->AddEntry(m_records, m_strings, bShared ? &pModel->m_sKey : nullptr, pKey,
                                   pKeyEnd, tagKey, pValue, pEnd)
               ? ReportLine(pStart, pLineEnd, nmsIniTrace::ELine::Entry, m_pCurSection, S_OK)
               : NoMemory(pStart, pLineEnd);
}

HRESULT CIniDocument::NoMemory(const char* pStart, const char* pEnd)
{
    m_bOutOfMemory = true;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ReportLine(pStart, pEnd, nmsIniTrace::ELine::NoMemory, nullptr, E_FAIL);
}

bool CIniDocument::AddSection(CIniSection* pSection) noexcept
{
    try
    {
        if (m_vSectionHashes.size() == m_vSectionHashes.capacity())
            m_vSectionHashes.reserve(std::max<std::size_t>(16, 2 * m_vSectionHashes.capacity()));
        m_vSectionsByHash.reserve(m_vSectionHashes.capacity());
    }
    catch (...) // no room: nothing has changed but a capacity
    {
        return false;
    }
    if (!m_lstSections.AddTail(pSection))
        return false;
    m_vSectionHashes.push_back(pSection->m_tagName.nHash); // within the capacity: cannot fail
    m_vSectionsByHash.push_back(pSection);
    return true;
}

HRESULT CIniDocument::ReportLine(const char* pStart, const char* pEnd, nmsIniTrace::ELine eLine,
                                 const CIniSection* pSection, HRESULT hr) const
{
    if (m_pObserver)
        m_pObserver->Line(pStart, pEnd, eLine, pSection);
    return hr;
}

char* CIniDocument::TrimBlanks(char* pText, char*& rpEnd) noexcept
{
    while (pText < rpEnd && IsBlank(*pText))
        ++pText;
    while (rpEnd > pText && IsBlank(rpEnd[-1]))
        --rpEnd;
    *rpEnd = '\0';
    return pText;
}

bool CIniDocument::Find(const CString& sSection, const CString& sKey, CString& sValue) const
{
    // Tags are of the zero-terminated text, so units after a zero in the request count for
    // nothing, as in the comparison itself.
    const CIniTag tagSection = CIniTag::Of(sSection);
    const CIniTag tagKey = CIniTag::Of(sKey);
    const unsigned int* const pHashes = m_vSectionHashes.data();
    const std::size_t nCount = m_vSectionHashes.size();
    for (std::size_t i = FindHash(pHashes, nCount, 0, tagSection.nHash); i < nCount;
         i = FindHash(pHashes, nCount, i + 1, tagSection.nHash))
    {
        const CIniSection* pSection = m_vSectionsByHash[i];
        if (pSection->m_tagName != tagSection || _wcsicmp(pSection->m_sName, sSection) != 0)
            continue;
        if (const CIniEntry* pEntry = pSection->FindEntry(tagKey, sKey))
        {
            sValue += pEntry->m_sValue;
            return true;
        }
    }
    return false;
}
