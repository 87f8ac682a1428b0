#pragma once

// The C entry onto the module frame's observer (nmsModuleTest::SetObserver). Only the build of the
// library that the module frame tests load has it; the library itself does not export it. Reached
// through dlsym, since those tests do not link the library.

#include "module/moduletest.h"

extern "C" __attribute__((visibility("default"))) void nmsModuleTestSetObserver(
    nmsModuleTest::PFN_OBSERVER pfnObserver);
