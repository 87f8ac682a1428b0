#pragma once

// Everything the library exports, in one include.

#include "alloc.h"
#include "debugtimer.h"
#include "inifile.h"
#include "kalufilepath.h"
#include "kaluproduct.h"
#include "kyfile.h"
#include "kyinifile.h"
#include "logfile.h"
#include "logwriter.h"
#include "thread.h"
