#pragma once

// The contents of one or more INI files in memory, internal to the library: only CIniFile makes,
// loads, asks and destroys one. A load reads the file whole and adds its sections after those
// already held; nothing is ever merged, replaced or removed before the destructor.

#include "coresys.h"
#include "fwalloc.h"
#include "fwlist.h"
#include "fwstring.h"
#include "iniobserver.h"

#include <bit>
#include <vector>

// A name's length and a hash of its units folded more coarsely than any comparison without
// regard to case folds them: names that compare equal always have equal tags, so a lookup
// compares the text only where the tags agree. PERFORMANCE.md: INI tags.
struct CIniTag
{
    unsigned int nLength = 0;
    unsigned int nHash = 0;

    bool operator==(const CIniTag& other) const noexcept
    {
        // One comparison of both halves.
        return std::bit_cast<unsigned long long>(*this) == std::bit_cast<unsigned long long>(other);
    }
    // Of the 8-bit text from p to pEnd, as it reads once converted.
    static CIniTag Of(const char* p, const char* pEnd) noexcept;
    // Of the wide text up to its first zero.
    static CIniTag Of(const unsigned short* sz) noexcept;
};

static_assert(sizeof(CIniTag) == sizeof(unsigned long long));

// One "key = value" line; both trimmed of spaces and tabs, either may be empty.
struct CIniEntry
{
    CString m_sKey;
    CString m_sValue; // may hold further "="
    CIniTag m_tagKey;
};

// One header line. Owns its entries.
struct CIniSection
{
    CIniSection(CString&& sName, CIniTag tagName) noexcept;
    ~CIniSection();
    CIniSection(const CIniSection&) = delete;
    CIniSection& operator=(const CIniSection&) = delete;

    // Appends an entry whose key shares *pSharedKey, or without one is made in strings from the
    // text pKey to pKeyEnd, and whose value is made from pValue to pValueEnd (a zero stands at
    // each end). Its record comes from records. False, and nothing kept, when no record can be had;
    // a string that cannot be had throws std::bad_alloc, with nothing kept either.
    bool AddEntry(CRecordArena& records, CStringStore& strings, const CString* pSharedKey,
                  const char* pKey, const char* pKeyEnd, CIniTag tagKey, const char* pValue,
                  const char* pValueEnd);
    // The entry at nIndex in file order, or null past the last.
    const CIniEntry* EntryAt(int nIndex) const noexcept;
    int EntryCount() const noexcept
    {
        return m_nEntries;
    }
    // The latest entry, or null before the first; at once, however many there are.
    const CIniEntry* LastEntry() const noexcept;
    // The first entry whose key is sKey without regard to case (tagKey its tag), or null.
    const CIniEntry* FindEntry(CIniTag tagKey, const CString& sKey) const noexcept;
    // Destroys every entry from nCount on, so that the section holds its first nCount again;
    // the slots they took stay with the document's records, unused.
    void DropEntriesFrom(int nCount) noexcept;

    CString m_sName; // the text between the brackets as written, blanks and case included
    CIniTag m_tagName;

  private:
    struct CEntryBlock;
    // In file order, slot after slot; entries are never removed. The blocks are the document's.
    CEntryBlock* m_pEntryBlocks = nullptr;    // the oldest first
    CEntryBlock* m_pLastEntryBlock = nullptr; // the newest, whose free slots are used next
    int m_nFreeEntries = 0;                   // unused records left in the newest block
    int m_nEntries = 0;
};

// Loads and destruction change the document; Find only reads it, so lookups may run on several
// threads at once, but never beside a load or the destruction.
class CIniDocument
{
  public:
    CIniDocument() noexcept;
    virtual ~CIniDocument();
    CIniDocument(const CIniDocument&) = delete;
    CIniDocument& operator=(const CIniDocument&) = delete;

    // Reads szFileName whole and adds what it holds. 0 also when the file cannot be opened
    // (missing, a directory, held open elsewhere): nothing is added then. E_FAIL when its size
    // cannot be told, memory for the open or the buffer cannot be had or the read fails (nothing
    // added), and when a line could not be used (every other line is added all the same). A load
    // that runs out of memory anywhere, in the parse too, adds nothing: what it had taken of the
    // file is dropped again, so no part of a file ever reads as the whole of it. It gives E_FAIL
    // and sets ERROR_NOT_ENOUGH_MEMORY (GetLastError); other loads leave the reason of their last
    // failed service, if any.
    HRESULT Load(const unsigned short* szFileName);
    // Adds what the nCount bytes of a file's text hold, as Load does with the bytes it reads, for
    // a caller that holds the text already: no file is opened and no observer is told. E_FAIL
    // when no buffer can be had for a copy or memory runs out (nothing added), or when a line
    // could not be used.
    HRESULT LoadText(const char* pBytes, unsigned int nCount);
    // Appends the value of the first sKey, without regard to case, in the first section named
    // sSection that holds it (sections of one name act as one, in file order). False, and sValue
    // untouched, when there is none.
    bool Find(const CString& sSection, const CString& sKey, CString& sValue) const;
    // Every section (CIniSection*) in the order its header was read, for walks over the whole
    // document.
    const CPtrList& Sections() const noexcept
    {
        return m_lstSections;
    }

  private:
    // What a load may change of what was there before it: the sections held, and the entries of
    // the section current when it began, which lines before its first header go into.
    struct CLoadStart
    {
        int nSections;
        CIniSection* pCurSection;
        const CIniSection* pModelSection;
        int nCurEntries;
    };
    // pText holds nSize bytes of text and a zero after them; memory running out is E_FAIL, with
    // nothing of the text kept.
    HRESULT ParseBuffer(char* pText, unsigned int nSize);
    // Destroys what was added since start, so that the document is as it was then.
    void DropSince(const CLoadStart& start) noexcept;
    // pText[nCount - 1] is the zero that follows the file's bytes. A carriage return ends a line
    // and swallows the byte after it, whatever it is; a lone line feed ends nothing; a zero byte
    // ends the text. E_FAIL when any line failed; the parse goes on after one.
    HRESULT ParseText(char* pText, unsigned int nCount);
    // pLine is one line, zero-terminated at pEnd. Empty and blank lines are ignored; "[...]" is a
    // header, found before any "=" is looked at; otherwise the first "=" splits key from value.
    // INI files have no comment syntax, no quoting and no escapes.
    HRESULT ParseLine(char* pLine, char* pEnd);
    // Skips the leading spaces and tabs and cuts the trailing ones off at rpEnd (moved back, a zero
    // written there); returns the first character that is kept.
    static char* TrimBlanks(char* pText, char*& rpEnd) noexcept;
    // A line whose record could not be had: E_FAIL, and the load ends out of memory.
    HRESULT NoMemory(const char* pStart, const char* pEnd);
    // Tells the observer what the line from pStart to pEnd became; returns hr.
    HRESULT ReportLine(const char* pStart, const char* pEnd, nmsIniTrace::ELine eLine,
                       const CIniSection* pSection, HRESULT hr) const;
    // Appends a section to the list and to the arrays of tags; false, and none changed, when
    // memory runs out.
    bool AddSection(CIniSection* pSection) noexcept;

    CString m_sFileName;    // the name given to the latest Load
    CStringStore m_strings; // where the names and values are made
    CRecordArena m_records; // where the sections and their entry blocks live
    CPtrList m_lstSections; // CIniSection*, owning, in the order their headers were read
    // The same sections' name hashes and records, in the same order, each in one array: a
    // lookup's walk over the sections reads four bytes a section, in order, and goes to a record
    // only where the hash agrees.
    std::vector<unsigned int> m_vSectionHashes;
    std::vector<const CIniSection*> m_vSectionsByHash; // m_vSectionHashes[i] is of the ith
    CIniSection* m_pCurSection; // made by the latest header line, of this load or an earlier one
    const CIniSection* m_pModelSection =
        nullptr;                         // the one current before it, whose keys it may share
    nmsIniTrace::CObserver* m_pObserver; // of the load under way; null when nobody watches
    bool m_bOutOfMemory = false;         // the load under way ran out of memory
};
