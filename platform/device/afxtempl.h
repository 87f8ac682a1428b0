#pragma once

// The framework's afxtempl.h. Of its collection templates, device programs here use the string
// collections (CStringArray, CStringList) and CPtrList, which afx.h brings.

#include "afx.h"
