#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace orvane::platform {

void exitImmediately(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace orvane::platform
