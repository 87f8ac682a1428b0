#pragma once

// CStringArray and CStringList: the framework's collections of strings, as device programs use
// them. Defined here in full (over the standard containers), so they add nothing to the platform
// library. An index or position out of range is the caller's fault, as on the device; the
// members that take one ASSERT nothing and read nothing outside the collection: GetAt gives an
// empty string and SetAt, InsertAt and RemoveAt do nothing for an index out of range.

#include "fwlist.h"
#include "fwstring.h"

#include <utility>
#include <vector>

class CStringArray
{
  public:
    int GetSize() const noexcept
    {
        return static_cast<int>(m_v.size());
    }
    int GetCount() const noexcept
    {
        return GetSize();
    }
    bool IsEmpty() const noexcept
    {
        return m_v.empty();
    }
    int GetUpperBound() const noexcept
    {
        return GetSize() - 1;
    }
    // Grows with empty strings or cuts to nNewSize (none for a negative size).
    void SetSize(int nNewSize)
    {
        m_v.resize(nNewSize < 0 ? 0 : static_cast<std::size_t>(nNewSize));
    }
    // The index of the new element.
    int Add(const CString& s)
    {
        m_v.push_back(s);
        return GetUpperBound();
    }
    CString GetAt(int nIndex) const
    {
        return IsIndex(nIndex) ? m_v[static_cast<std::size_t>(nIndex)] : CString();
    }
    void SetAt(int nIndex, const CString& s)
    {
        if (IsIndex(nIndex))
            m_v[static_cast<std::size_t>(nIndex)] = s;
    }
    // Sets the element, growing the array to reach it.
    void SetAtGrow(int nIndex, const CString& s)
    {
        if (nIndex < 0)
            return;
        if (nIndex >= GetSize())
            SetSize(nIndex + 1);
        m_v[static_cast<std::size_t>(nIndex)] = s;
    }
    CString& ElementAt(int nIndex)
    {
        return m_v.at(static_cast<std::size_t>(nIndex));
    }
    CString& operator[](int nIndex)
    {
        return ElementAt(nIndex);
    }
    CString operator[](int nIndex) const
    {
        return GetAt(nIndex);
    }
    // nCount copies of s before nIndex (at the end for nIndex == GetSize()).
    void InsertAt(int nIndex, const CString& s, int nCount = 1)
    {
        if (nIndex < 0 || nIndex > GetSize() || nCount <= 0)
            return;
        m_v.insert(m_v.begin() + nIndex, static_cast<std::size_t>(nCount), s);
    }
    // Up to nCount elements from nIndex.
    void RemoveAt(int nIndex, int nCount = 1)
    {
        if (!IsIndex(nIndex) || nCount <= 0)
            return;
        const int nEnd = nCount > GetSize() - nIndex ? GetSize() : nIndex + nCount;
        m_v.erase(m_v.begin() + nIndex, m_v.begin() + nEnd);
    }
    void RemoveAll() noexcept
    {
        m_v.clear();
    }
    int Append(const CStringArray& other)
    {
        const int nFirst = GetSize();
        m_v.insert(m_v.end(), other.m_v.begin(), other.m_v.end());
        return nFirst;
    }
    void Copy(const CStringArray& other)
    {
        m_v = other.m_v;
    }

  private:
    bool IsIndex(int nIndex) const noexcept
    {
        return nIndex >= 0 && nIndex < GetSize();
    }
    std::vector<CString> m_v;
};

// A position is a node of the list; it stays valid until its element is removed.
class CStringList
{
  public:
    CStringList() = default;
    ~CStringList()
    {
        RemoveAll();
    }
    CStringList(const CStringList&) = delete;
    CStringList& operator=(const CStringList&) = delete;

    int GetCount() const noexcept
    {
        return m_nCount;
    }
    int GetSize() const noexcept
    {
        return m_nCount;
    }
    bool IsEmpty() const noexcept
    {
        return m_nCount == 0;
    }
    POSITION AddHead(const CString& s)
    {
        return Link(new CNode{s}, nullptr, m_pHead);
    }
    POSITION AddTail(const CString& s)
    {
        return Link(new CNode{s}, m_pTail, nullptr);
    }
    void AddTail(const CStringList& other)
    {
        for (const CNode* p = other.m_pHead; p; p = p->pNext)
            AddTail(p->data);
    }
    // The first and last elements; an empty string for an empty list.
    CString GetHead() const
    {
        return m_pHead ? m_pHead->data : CString();
    }
    CString GetTail() const
    {
        return m_pTail ? m_pTail->data : CString();
    }
    CString RemoveHead()
    {
        return m_pHead ? Unlink(m_pHead) : CString();
    }
    CString RemoveTail()
    {
        return m_pTail ? Unlink(m_pTail) : CString();
    }
    void RemoveAll() noexcept
    {
        while (m_pHead)
        {
            CNode* p = m_pHead;
            m_pHead = p->pNext;
            delete p;
        }
        m_pTail = nullptr;
        m_nCount = 0;
    }
    // Null for an empty list.
    POSITION GetHeadPosition() const noexcept
    {
        return ToPosition(m_pHead);
    }
    POSITION GetTailPosition() const noexcept
    {
        return ToPosition(m_pTail);
    }
    // The element at rPosition, moving it to the next (GetNext) or the one before (GetPrev), null
    // past the end.
    CString& GetNext(POSITION& rPosition) const noexcept
    {
        CNode* p = ToNode(rPosition);
        rPosition = ToPosition(p->pNext);
        return p->data;
    }
    CString& GetPrev(POSITION& rPosition) const noexcept
    {
        CNode* p = ToNode(rPosition);
        rPosition = ToPosition(p->pPrev);
        return p->data;
    }
    CString& GetAt(POSITION position) const noexcept
    {
        return ToNode(position)->data;
    }
    void SetAt(POSITION position, const CString& s)
    {
        ToNode(position)->data = s;
    }
    // Before / after the element at position; at the head / the tail for null.
    POSITION InsertBefore(POSITION position, const CString& s)
    {
        CNode* pNext = position ? ToNode(position) : m_pHead;
        return Link(new CNode{s}, pNext ? pNext->pPrev : m_pTail, pNext);
    }
    POSITION InsertAfter(POSITION position, const CString& s)
    {
        CNode* pPrev = position ? ToNode(position) : m_pTail;
        return Link(new CNode{s}, pPrev, pPrev ? pPrev->pNext : m_pHead);
    }
    void RemoveAt(POSITION position)
    {
        (void)Unlink(ToNode(position));
    }
    // The first element equal to s after startAfter (from the head for null); null when none.
    POSITION Find(const CString& s, POSITION startAfter = nullptr) const noexcept
    {
        for (CNode* p = startAfter ? ToNode(startAfter)->pNext : m_pHead; p; p = p->pNext)
            if (p->data == s)
                return ToPosition(p);
        return nullptr;
    }
    // The position of the nIndex-th element, null out of range.
    POSITION FindIndex(int nIndex) const noexcept
    {
        if (nIndex < 0 || nIndex >= m_nCount)
            return nullptr;
        CNode* p = m_pHead;
        while (nIndex-- > 0)
            p = p->pNext;
        return ToPosition(p);
    }

  private:
    struct CNode
    {
        CString data;
        CNode* pPrev = nullptr;
        CNode* pNext = nullptr;
    };
    static POSITION ToPosition(CNode* p) noexcept
    {
        return reinterpret_cast<POSITION>(p);
    }
    static CNode* ToNode(POSITION position) noexcept
    {
        return reinterpret_cast<CNode*>(position);
    }
    // Links p between pPrev and pNext, neighbours in the list (null at its ends).
    POSITION Link(CNode* p, CNode* pPrev, CNode* pNext) noexcept
    {
        p->pPrev = pPrev;
        p->pNext = pNext;
        (pPrev ? pPrev->pNext : m_pHead) = p;
        (pNext ? pNext->pPrev : m_pTail) = p;
        ++m_nCount;
        return ToPosition(p);
    }
    CString Unlink(CNode* p)
    {
        CString s = std::move(p->data);
        (p->pPrev ? p->pPrev->pNext : m_pHead) = p->pNext;
        (p->pNext ? p->pNext->pPrev : m_pTail) = p->pPrev;
        --m_nCount;
        delete p;
        return s;
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    int m_nCount = 0;
};
