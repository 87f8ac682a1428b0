/*
 * Keeps a doubly linked list of pointers whose nodes are carved from larger blocks. An append
 * takes a node from the free list, which gains a whole new block when it is empty. Removal at
 * either end pushes the node back there for reuse, so memory goes back to the allocator only when
 * RemoveAll, also run by the destructor, frees the blocks.
 */
#include "fwlist.h"

#include "fwalloc.h"

#include <new>

// A block's nodes follow its header in the same allocation.
struct CPtrList::CBlock
{
    CBlock* pNext;
    CNode* Nodes() noexcept
    {
        return reinterpret_cast<CNode*>(this + 1);
    }
};

namespace
{
POSITION ToPosition(void* pNode) noexcept
{
    return static_cast<POSITION>(pNode);
}
} // namespace

// A block size below 1 becomes 1, so a new block gives NewNode at least one node to hand out.
CPtrList::CPtrList(int nBlockSize) noexcept
    : m_pHead(nullptr), m_pTail(nullptr), m_pFree(nullptr), m_pBlocks(nullptr), m_nCount(0),
      m_nBlockSize(nBlockSize > 0 ? nBlockSize : 1)
{
}

CPtrList::~CPtrList()
{
    RemoveAll();
}

CPtrList::CNode* CPtrList::NewNode()
{
    static_assert(sizeof(CBlock) % alignof(CNode) == 0 && alignof(CNode) <= alignof(CBlock));
    if (!m_pFree)
    {
        // With 8-byte pointers and the default of 10 nodes this is 8 + 10 * 24 = 248 bytes.
        const std::size_t nBytes =
            sizeof(CBlock) + static_cast<std::size_t>(m_nBlockSize) * sizeof(CNode);
        void* pStorage = AfxAlloc(nBytes);
        if (!pStorage)
            return nullptr;
        CBlock* pBlock = ::new (pStorage) CBlock{m_pBlocks};
        m_pBlocks = pBlock;
        CNode* pNodes = pBlock->Nodes();
        // chained so the first node of the block is handed out first
        for (int i = m_nBlockSize - 1; i >= 0; --i)
            m_pFree = ::new (&pNodes[i]) CNode{m_pFree, nullptr, nullptr};
    }
    // The node still carries old links and data; AddTail overwrites all three fields.
    CNode* pNode = m_pFree;
    // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): a block holds at least one node
    m_pFree = pNode->pNext;
    return pNode;
}

POSITION CPtrList::AddTail(void* p)
{
    CNode* pNode = NewNode();
    if (!pNode)
        return nullptr;
    pNode->pNext = nullptr;
    pNode->data = p;
    pNode->pPrev = m_pTail;
    if (m_pTail)
        m_pTail->pNext = pNode;
    else
        m_pHead = pNode;
    m_pTail = pNode;
    ++m_nCount;
    return ToPosition(pNode);
}

void* CPtrList::GetHead() const noexcept
{
    return m_pHead ? m_pHead->data : nullptr;
}

void* CPtrList::GetTail() const noexcept
{
    return m_pTail ? m_pTail->data : nullptr;
}

void* CPtrList::RemoveHead() noexcept
{
    // an empty list gives null rather than a read through a null head
    CNode* pNode = m_pHead;
    if (!pNode)
        return nullptr;
    void* p = pNode->data;
    m_pHead = pNode->pNext;
    if (m_pHead)
        m_pHead->pPrev = nullptr;
    else
        m_pTail = nullptr;
    // From here pNext leads into the free list, so a POSITION kept on this node must not be walked
    // further.
    pNode->pNext = m_pFree;
    m_pFree = pNode;
    --m_nCount;
    return p;
}

void* CPtrList::RemoveTail() noexcept
{
    // an empty list gives null, as RemoveHead does
    CNode* pNode = m_pTail;
    if (!pNode)
        return nullptr;
    void* p = pNode->data;
    m_pTail = pNode->pPrev;
    if (m_pTail)
        m_pTail->pNext = nullptr;
    else
        m_pHead = nullptr;
    pNode->pNext = m_pFree;
    m_pFree = pNode;
    --m_nCount;
    return p;
}

void CPtrList::RemoveAll() noexcept
{
    while (m_pBlocks)
    {
        CBlock* pNext = m_pBlocks->pNext;
        AfxFree(m_pBlocks);
        m_pBlocks = pNext;
    }
    // The free list points into the freed blocks too, so it must be cleared before the list is
    // used again.
    m_pHead = m_pTail = m_pFree = nullptr;
    m_nCount = 0;
}
