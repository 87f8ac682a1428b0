#pragma once

// CStringArray and CStringList: the framework's collections of strings, as device programs use
// them; the array and list of fwcollections.h, as CArray and CList are, so they add nothing to the
// platform library. An index or position out of range is the caller's fault, as on the device; the
// members that take one ASSERT nothing and read nothing outside the collection: GetAt gives an
// empty string and SetAt, InsertAt and RemoveAt do nothing for an index out of range.

#include "fwcollections.h"
#include "fwstring.h"

class CStringArray : public nmsCollections::CArrayOf<CString, const CString&>
{
};

// A position is a node of the list; it stays valid until its element is removed.
class CStringList : public nmsCollections::CListOf<CString, const CString&>
{
  public:
    using CListOf::AddTail;
    using CListOf::CListOf;
    // Every element of other, in its order, after the tail.
    void AddTail(const CStringList& other)
    {
        for (POSITION position = other.GetHeadPosition(); position;)
            AddTail(other.GetNext(position));
    }
};
