#include "nmssystest.h"

nmsSysTest::CFault::CFault(EService eService, unsigned int, EFault) : m_eService(eService)
{
}

nmsSysTest::CFault::~CFault() = default;

unsigned int nmsSysTest::CFault::Calls() const
{
    return 0;
}
