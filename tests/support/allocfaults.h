#pragma once

// Out of memory for the tests, through every allocator the library reaches. While a
// CAllocationFaults lives, the nth allocation from its making (counting from 1) fails, and with
// bFromThenOn every later one too: operator new throws std::bad_alloc, AfxAlloc and LocalAlloc
// give null, and so do malloc, calloc and realloc (the replacements of operator new and of these
// come with this file's object, in front of the host's allocator), whoever calls them: the C
// library too, for a thread's start say. All are counted together and across threads, an
// allocation that AfxAlloc or LocalAlloc passes on to malloc once. One at a time; make and end it
// while no other thread calls a service.

#include "nmssystest.h"

#include "services.h"

class CAllocationFaults
{
  public:
    CAllocationFaults(unsigned int nNth, bool bFromThenOn);
    ~CAllocationFaults();
    CAllocationFaults(const CAllocationFaults&) = delete;
    CAllocationFaults& operator=(const CAllocationFaults&) = delete;

    // Allocations asked for since its making, the failed ones included.
    unsigned int Calls() const;
    // Whether the nth allocation was asked for, so that one did fail.
    bool Hit() const;

  private:
    nmsSysTest::CServiceOverride<decltype(CServices::pfnAfxAlloc)> m_afxAlloc;
    nmsSysTest::CServiceOverride<decltype(CServices::pfnLocalAlloc)> m_localAlloc;
};
