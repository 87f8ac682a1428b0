#pragma once

// The framework's afxtempl.h: the collection templates CArray, CList and CMap.

#include "afx.h"

#include "orlix/fwtempl.h"
