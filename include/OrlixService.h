#pragma once

// Everything the library exports, in one include.
//
// Out of memory: no exception leaves the library's operations; only CString's own operations
// throw std::bad_alloc, as the framework's string does. An operation with a failure result gives
// it when memory runs out, and leaves nothing behind: no temporary file, no directory beyond those
// made before, no open handle. A constructor that reports nothing leaves an object that answers
// with its failure results (the defaults, false); a destructor never throws, and the log line or
// statistics entry it could not make is lost, nothing else. An operation without a failure result
// that fills the caller's string or vector leaves it as it was. The product location functions and
// GetTmpFileName give the empty CString, which needs no memory.

#include "orlix/alloc.h"
#include "orlix/debugtimer.h"
#include "orlix/inifile.h"
#include "orlix/kalufilepath.h"
#include "orlix/kaluproduct.h"
#include "orlix/kyfile.h"
#include "orlix/kyinifile.h"
#include "orlix/logfile.h"
#include "orlix/logwriter.h"
#include "orlix/orlixversion.h"
#include "orlix/thread.h"
