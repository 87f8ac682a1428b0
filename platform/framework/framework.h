#pragma once

// The framework classes in one include.
#include "fwalloc.h"
#include "fwapp.h"
#include "fwfile.h"
#include "fwlist.h"
#include "fwstring.h"
#include "fwsync.h"
#include "fwtime.h"
