/*
 * Passes the given observer pointer straight to the module frame's SetObserver.
 */
#include "frameobserver.h"

void nmsModuleTestSetObserver(nmsModuleTest::PFN_OBSERVER pfnObserver)
{
    nmsModuleTest::SetObserver(pfnObserver);
}
