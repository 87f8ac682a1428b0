#pragma once

// The framework's afxmt.h: CCriticalSection and CSingleLock.

#include "afx.h"

#include "orlix/fwsync.h"
