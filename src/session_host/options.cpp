#include "session_host/options.h"
