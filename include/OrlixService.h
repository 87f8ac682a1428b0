#pragma once

// Everything the library exports, in one include.

#include "debugtimer.h"
#include "inifile.h"
#include "kaluproduct.h"
#include "kyinifile.h"
#include "logfile.h"
#include "logwriter.h"
