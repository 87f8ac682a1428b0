#pragma once

// The framework's collection templates CArray, CList and CMap, as device programs use them from
// afxtempl.h; ARG_TYPE is the type their members take an element as. CArray and CList are the
// array and list of fwcollections.h, whose header says what an index out of range does; all of
// them are defined in full in headers, so they add nothing to the platform library.

#include "fwcollections.h"

#include <map>
#include <utility>

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public nmsCollections::CArrayOf<TYPE, ARG_TYPE>
{
};

// A position is a node of the list; it stays valid until its element is removed.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public nmsCollections::CListOf<TYPE, ARG_TYPE>
{
  public:
    using nmsCollections::CListOf<TYPE, ARG_TYPE>::CListOf;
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
