#pragma once

// The framework's collection templates CArray, CList and CMap, as device programs use them from
// afxtempl.h; ARG_TYPE is the type their members take an element as. Defined here in full, so they
// add nothing to the platform library. As CStringArray and CStringList (fwstrcoll.h), the members
// read nothing outside the collection: an index out of range gives a value-initialised element and
// changes nothing; positions are the caller's to keep valid, as on the device.

#include "fwlist.h"

#include <map>
#include <utility>
#include <vector>

template <class TYPE, class ARG_TYPE = const TYPE&> class CArray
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
    void SetSize(int nNewSize, int nGrowBy = -1)
    {
        (void)nGrowBy;
        m_v.resize(nNewSize < 0 ? 0 : static_cast<std::size_t>(nNewSize));
    }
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
    void InsertAt(int nIndex, ARG_TYPE value, int nCount = 1)
    {
        if (nIndex < 0 || nIndex > GetSize() || nCount <= 0)
            return;
        m_v.insert(m_v.begin() + nIndex, static_cast<std::size_t>(nCount), value);
    }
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
    int Append(const CArray& other)
    {
        const int nFirst = GetSize();
        m_v.insert(m_v.end(), other.m_v.begin(), other.m_v.end());
        return nFirst;
    }
    void Copy(const CArray& other)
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
template <class TYPE, class ARG_TYPE = const TYPE&> class CList
{
  public:
    explicit CList(int nBlockSize = 10) noexcept
    {
        (void)nBlockSize;
    }
    ~CList()
    {
        RemoveAll();
    }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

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
    POSITION GetHeadPosition() const noexcept
    {
        return ToPosition(m_pHead);
    }
    POSITION GetTailPosition() const noexcept
    {
        return ToPosition(m_pTail);
    }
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
    POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const
    {
        for (CNode* p = startAfter ? ToNode(startAfter)->pNext : m_pHead; p; p = p->pNext)
            if (p->data == value)
                return ToPosition(p);
        return nullptr;
    }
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

// Keys are ordered by operator< (the device hashes them; a program that walks a map does not rely
// on its order). The walk goes in the order the keys were first set.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap
{
  public:
    CMap() = default;
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    int GetCount() const noexcept
    {
        return static_cast<int>(m_index.size());
    }
    int GetSize() const noexcept
    {
        return GetCount();
    }
    bool IsEmpty() const noexcept
    {
        return m_index.empty();
    }
    // TRUE with the value in rValue when the key is there; rValue untouched otherwise.
    int Lookup(ARG_KEY key, VALUE& rValue) const
    {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return 0;
        rValue = m_list.GetAt(it->second).second;
        return 1;
    }
    // The key's value, made value-initialised when the key is new.
    VALUE& operator[](ARG_KEY key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            it = m_index.emplace(key, m_list.AddTail(TPair(key, VALUE{}))).first;
        return m_list.GetAt(it->second).second;
    }
    void SetAt(ARG_KEY key, ARG_VALUE value)
    {
        (*this)[key] = value;
    }
    int RemoveKey(ARG_KEY key)
    {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return 0;
        m_list.RemoveAt(it->second);
        m_index.erase(it);
        return 1;
    }
    void RemoveAll() noexcept
    {
        m_list.RemoveAll();
        m_index.clear();
    }
    POSITION GetStartPosition() const noexcept
    {
        return m_list.GetHeadPosition();
    }
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const
    {
        const TPair& pair = m_list.GetNext(rNextPosition);
        rKey = pair.first;
        rValue = pair.second;
    }

  private:
    using TPair = std::pair<KEY, VALUE>;
    CList<TPair> m_list;
    std::map<KEY, POSITION> m_index;
};
