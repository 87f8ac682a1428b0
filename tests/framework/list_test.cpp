/*
 * Checks the list by storing made-up pointer values and comparing a whole walk with the sequence
 * expected. One helper turns numbers into pointers, another builds the wanted run and a third
 * reads the real one through positions, so a single comparison covers both content and order. The
 * tests remove from both ends, refill emptied lists and make allocations fail during an append.
 * The pointers are compared but not followed.
 */
#include "fwalloc.h"
#include "fwlist.h"
#include "nmssystest.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using nmsSysTest::CAllocationFault;

// The added 1 keeps Item(0) from being null, which is what an empty list gives for its head or
// tail.
void* Item(std::size_t n)
{
    return reinterpret_cast<void*>(n + 1);
}

std::vector<void*> Walk(const CPtrList& lst)
{
    std::vector<void*> v;
    // GetNext hands back the item and moves pos on; pos turns null after the last node and ends
    // the loop.
    for (POSITION pos = lst.GetHeadPosition(); pos;)
        v.push_back(lst.GetNext(pos));
    return v;
}

// The end is left out: Items(2, 7) gives items 2 to 6.
std::vector<void*> Items(std::size_t nFirst, std::size_t nEnd)
{
    std::vector<void*> v;
    for (std::size_t n = nFirst; n < nEnd; ++n)
        v.push_back(Item(n));
    return v;
}
} // namespace

TEST(ListTest, WalkGivesTheItemsInTheOrderAppendedAcrossBlocks)
{
    // 25 is a multiple of neither 3 nor 10, so blocks of those sizes would end partly filled.
    // Sizes 0 and -5 must still give a working list.
    for (int nBlockSize : {1, 3, 10, 0, -5})
    {
        SCOPED_TRACE(nBlockSize);
        CPtrList lst(nBlockSize);
        EXPECT_TRUE(lst.IsEmpty());
        EXPECT_EQ(nullptr, lst.GetHeadPosition());
        for (std::size_t n = 0; n < 25; ++n)
            ASSERT_NE(nullptr, lst.AddTail(Item(n)));
        EXPECT_EQ(25, lst.GetCount());
        EXPECT_EQ(Items(0, 25), Walk(lst));
        EXPECT_EQ(Item(0), lst.GetHead());
        EXPECT_EQ(Item(24), lst.GetTail());
    }
}

TEST(ListTest, RemoveHeadTakesFromTheFrontAndTheListGrowsOnAtTheEnd)
{
    CPtrList lst(4);
    for (std::size_t n = 0; n < 6; ++n)
        lst.AddTail(Item(n));
    EXPECT_EQ(Item(0), lst.RemoveHead());
    EXPECT_EQ(Item(1), lst.RemoveHead());
    lst.AddTail(Item(6));
    EXPECT_EQ(Items(2, 7), Walk(lst));
    for (std::size_t n = 2; n < 7; ++n)
        EXPECT_EQ(Item(n), lst.RemoveHead());
    EXPECT_TRUE(lst.IsEmpty());
    EXPECT_EQ(nullptr, lst.GetHeadPosition());
    EXPECT_EQ(nullptr, lst.GetTail());
    // an empty list gives null rather than reading through a missing node
    EXPECT_EQ(nullptr, lst.RemoveHead());
    lst.AddTail(Item(9));
    EXPECT_EQ(Items(9, 10), Walk(lst));
}

TEST(ListTest, RemoveTailTakesFromTheEndFromEitherSideOfAHeadRemoval)
{
    CPtrList lst(4);
    for (std::size_t n = 0; n < 6; ++n)
        lst.AddTail(Item(n));
    EXPECT_EQ(Item(5), lst.RemoveTail());
    EXPECT_EQ(Item(0), lst.RemoveHead());
    EXPECT_EQ(Item(4), lst.RemoveTail());
    lst.AddTail(Item(6));
    EXPECT_EQ((std::vector<void*>{Item(1), Item(2), Item(3), Item(6)}), Walk(lst));
    EXPECT_EQ(Item(6), lst.GetTail());
    // The order skips 4 and 5, which were taken off before 6 was appended.
    for (std::size_t n : {6, 3, 2, 1})
        EXPECT_EQ(Item(n), lst.RemoveTail());
    EXPECT_TRUE(lst.IsEmpty());
    EXPECT_EQ(nullptr, lst.GetHeadPosition());
    EXPECT_EQ(nullptr, lst.GetHead());
    EXPECT_EQ(nullptr, lst.RemoveTail());
    lst.AddTail(Item(9));
    EXPECT_EQ(Items(9, 10), Walk(lst));
    EXPECT_EQ(Item(9), lst.RemoveHead());
}

TEST(ListTest, GetNextGivesTheStoredPointerToChange)
{
    CPtrList lst;
    lst.AddTail(Item(0));
    POSITION pos = lst.GetHeadPosition();
    // GetNext returns a reference into the node, so the assignment changes the list itself. The
    // same call has moved pos past the only node.
    lst.GetNext(pos) = Item(5);
    EXPECT_EQ(nullptr, pos);
    EXPECT_EQ(Item(5), lst.GetHead());
}

TEST(ListTest, RemoveAllEmptiesTheListForReuse)
{
    CPtrList lst(2);
    for (std::size_t n = 0; n < 5; ++n)
        lst.AddTail(Item(n));
    lst.RemoveAll();
    EXPECT_TRUE(lst.IsEmpty());
    EXPECT_EQ(nullptr, lst.GetHeadPosition());
    lst.AddTail(Item(7));
    EXPECT_EQ(Items(7, 8), Walk(lst));
}

TEST(ListTest, AppendingAllocatesOnlyForANewBlock)
{
    CPtrList lst(4);
    ASSERT_NE(nullptr, lst.AddTail(Item(0)));
    // From here on no allocation succeeds, so items 1 to 3 must fit in the block that item 0
    // brought in.
    CAllocationFault fault(1, true);
    for (std::size_t n = 1; n < 4; ++n)
        EXPECT_NE(nullptr, lst.AddTail(Item(n)));
    EXPECT_EQ(Items(0, 4), Walk(lst));
    // a removed node serves the next append
    EXPECT_EQ(Item(0), lst.RemoveHead());
    EXPECT_NE(nullptr, lst.AddTail(Item(4)));
    EXPECT_EQ(Items(1, 5), Walk(lst));
}

TEST(ListTest, AppendWithoutMemoryGivesNullAndLeavesTheListUnchanged)
{
    CPtrList lst(2);
    lst.AddTail(Item(0));
    lst.AddTail(Item(1));
    {
        // Both nodes of the block are in use, so the third append needs a new block and meets the
        // failure.
        CAllocationFault fault(1, false);
        EXPECT_EQ(nullptr, lst.AddTail(Item(2)));
    }
    EXPECT_EQ(2, lst.GetCount());
    EXPECT_EQ(Items(0, 2), Walk(lst));
    EXPECT_EQ(Item(1), lst.GetTail());
    EXPECT_NE(nullptr, lst.AddTail(Item(2)));
    EXPECT_EQ(Items(0, 3), Walk(lst));
}

TEST(ListTest, EmptyListWithoutMemoryStaysEmpty)
{
    CPtrList lst;
    {
        CAllocationFault fault(1, false);
        EXPECT_EQ(nullptr, lst.AddTail(Item(0)));
    }
    EXPECT_TRUE(lst.IsEmpty());
    EXPECT_EQ(nullptr, lst.GetHeadPosition());
    EXPECT_EQ(nullptr, lst.GetTail());
}
