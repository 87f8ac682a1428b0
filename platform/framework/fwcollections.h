#pragma once

// The array and the list that the framework's CArray and CList (fwtempl.h) and CStringArray and
// CStringList (fwstrcoll.h) are made of: one body for each, apart from the names a device program
// sees, so that the string collections of afx.h bring no template that a device program gets only
// from afxtempl.h. Defined here in full, so they add nothing to the platform library. The members
// read nothing outside the collection: an index out of range gives a value-initialised element and
// changes nothing; positions are the caller's to keep valid, as on the device.

#include "fwlist.h"

#include <utility>
#include <vector>

namespace nmsCollections
{
template <class TYPE, class ARG_TYPE> class CArrayOf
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
    // Grows with value-initialised elements or cuts to nNewSize (none for a negative size).
    void SetSize(int nNewSize, int nGrowBy = -1)
    {
        (void)nGrowBy;
        m_v.resize(nNewSize < 0 ? 0 : static_cast<std::size_t>(nNewSize));
    }
    // The index of the new element.
    int Add(ARG_TYPE value)
    {
        m_v.push_back(value);
        return GetUpperBound();
    }
    TYPE GetAt(int nIndex) const
    {
        return IsIndex(nIndex) ? m_v[static_cast<std::size_t>(nIndex)] : TYPE{};
    }
    void SetAt(int nIndex, ARG_TYPE value)
    {
        if (IsIndex(nIndex))
            m_v[static_cast<std::size_t>(nIndex)] = value;
    }
    // Sets the element, growing the array to reach it.
    void SetAtGrow(int nIndex, ARG_TYPE value)
    {
        if (nIndex < 0)
            return;
        if (nIndex >= GetSize())
            SetSize(nIndex + 1);
        m_v[static_cast<std::size_t>(nIndex)] = value;
    }
    TYPE& ElementAt(int nIndex)
    {
        return m_v.at(static_cast<std::size_t>(nIndex));
    }
    TYPE& operator[](int nIndex)
    {
        return ElementAt(nIndex);
    }
    TYPE operator[](int nIndex) const
    {
        return GetAt(nIndex);
    }
    TYPE* GetData() noexcept
    {
        return m_v.data();
    }
    const TYPE* GetData() const noexcept
    {
        return m_v.data();
    }
    // nCount copies of value before nIndex (at the end for nIndex == GetSize()).
    void InsertAt(int nIndex, ARG_TYPE value, int nCount = 1)
    {
        if (nIndex < 0 || nIndex > GetSize() || nCount <= 0)
            return;
        m_v.insert(m_v.begin() + nIndex, static_cast<std::size_t>(nCount), value);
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
    int Append(const CArrayOf& other)
    {
        const int nFirst = GetSize();
        m_v.insert(m_v.end(), other.m_v.begin(), other.m_v.end());
        return nFirst;
    }
    void Copy(const CArrayOf& other)
    {
        m_v = other.m_v;
    }

  private:
    bool IsIndex(int nIndex) const noexcept
    {
        return nIndex >= 0 && nIndex < GetSize();
    }
    std::vector<TYPE> m_v;
};

// A position is a node of the list; it stays valid until its element is removed.
template <class TYPE, class ARG_TYPE> class CListOf
{
  public:
    explicit CListOf(int nBlockSize = 10) noexcept
    {
        (void)nBlockSize;
    }
    ~CListOf()
    {
        RemoveAll();
    }
    CListOf(const CListOf&) = delete;
    CListOf& operator=(const CListOf&) = delete;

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
    POSITION AddHead(ARG_TYPE value)
    {
        return Link(new CNode{value}, nullptr, m_pHead);
    }
    POSITION AddTail(ARG_TYPE value)
    {
        return Link(new CNode{value}, m_pTail, nullptr);
    }
    // The first and last elements; a value-initialised one for an empty list.
    TYPE GetHead() const
    {
        return m_pHead ? m_pHead->data : TYPE{};
    }
    TYPE GetTail() const
    {
        return m_pTail ? m_pTail->data : TYPE{};
    }
    TYPE RemoveHead()
    {
        return m_pHead ? Unlink(m_pHead) : TYPE{};
    }
    TYPE RemoveTail()
    {
        return m_pTail ? Unlink(m_pTail) : TYPE{};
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
    TYPE& GetNext(POSITION& rPosition) const noexcept
    {
        CNode* p = ToNode(rPosition);
        rPosition = ToPosition(p->pNext);
        return p->data;
    }
    TYPE& GetPrev(POSITION& rPosition) const noexcept
    {
        CNode* p = ToNode(rPosition);
        rPosition = ToPosition(p->pPrev);
        return p->data;
    }
    TYPE& GetAt(POSITION position) const noexcept
    {
        return ToNode(position)->data;
    }
    void SetAt(POSITION position, ARG_TYPE value)
    {
        ToNode(position)->data = value;
    }
    // Before / after the element at position; at the head / the tail for null.
    POSITION InsertBefore(POSITION position, ARG_TYPE value)
    {
        CNode* pNext = position ? ToNode(position) : m_pHead;
        return Link(new CNode{value}, pNext ? pNext->pPrev : m_pTail, pNext);
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE value)
    {
        CNode* pPrev = position ? ToNode(position) : m_pTail;
        return Link(new CNode{value}, pPrev, pPrev ? pPrev->pNext : m_pHead);
    }
    void RemoveAt(POSITION position)
    {
        (void)Unlink(ToNode(position));
    }
    // The first element equal to value after startAfter (from the head for null); null when none.
    POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const
    {
        for (CNode* p = startAfter ? ToNode(startAfter)->pNext : m_pHead; p; p = p->pNext)
            if (p->data == value)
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
        TYPE data;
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
    TYPE Unlink(CNode* p)
    {
        TYPE value = std::move(p->data);
        (p->pPrev ? p->pPrev->pNext : m_pHead) = p->pNext;
        (p->pNext ? p->pNext->pPrev : m_pTail) = p->pPrev;
        --m_nCount;
        delete p;
        return value;
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    int m_nCount = 0;
};
} // namespace nmsCollections
