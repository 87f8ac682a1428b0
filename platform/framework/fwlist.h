#pragma once

// CPtrList: an ordered list of pointers that it does not own. Nodes come from blocks of several
// at a time, so appending rarely allocates. The walk (GetHeadPosition, GetNext) is defined here,
// inline: a call into the shared library would cost more than the step itself.

#include "platformapi.h"

#include <cstddef>

struct __POSITION;
using POSITION = __POSITION*;

class ORLIX_PLATFORM_API CPtrList
{
  public:
    explicit CPtrList(int nBlockSize = 10) noexcept;
    ~CPtrList();
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    // Appends at the end; null when no node could be had (the list is unchanged).
    POSITION AddTail(void* p);
    // The first node, null for an empty list.
    POSITION GetHeadPosition() const noexcept
    {
        return reinterpret_cast<POSITION>(m_pHead);
    }
    // The pointer at rPosition, moving rPosition to the next node (null after the last).
    void*& GetNext(POSITION& rPosition) noexcept
    {
        CNode* pNode = reinterpret_cast<CNode*>(rPosition);
        rPosition = reinterpret_cast<POSITION>(pNode->pNext);
        return pNode->data;
    }
    void* GetNext(POSITION& rPosition) const noexcept
    {
        const CNode* pNode = reinterpret_cast<const CNode*>(rPosition);
        rPosition = reinterpret_cast<POSITION>(pNode->pNext);
        return pNode->data;
    }
    void* GetHead() const noexcept;
    void* GetTail() const noexcept;
    // Removes the first node and returns its pointer; the list must not be empty.
    void* RemoveHead() noexcept;
    // Removes the last node and returns its pointer; the list must not be empty.
    void* RemoveTail() noexcept;
    void RemoveAll() noexcept;
    int GetCount() const noexcept
    {
        return m_nCount;
    }
    bool IsEmpty() const noexcept
    {
        return m_nCount == 0;
    }

  private:
    struct CNode
    {
        CNode* pNext;
        void* data;
        CNode* pPrev;
    };
    struct CBlock;
    CNode* NewNode();

    CNode* m_pHead;
    CNode* m_pTail;
    CNode* m_pFree;    // nodes given back, for the next AddTail
    CBlock* m_pBlocks; // every block of nodes, freed with the list
    int m_nCount;
    int m_nBlockSize;
};
