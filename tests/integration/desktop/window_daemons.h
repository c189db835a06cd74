#pragma once
// The window suites' daemon stop lives in the test support now; a suite that
// still includes it from here gets it from there.
#include "support/desktop_daemons.h"
