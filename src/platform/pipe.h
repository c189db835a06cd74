#pragma once
// Pipes between this process and its children.
//
//   auto pipe = platform::makePipe();        // read end, write end
//   auto pair = platform::makeSocketPair();  // two connected stream sockets
//
// Every end is close-on-exec: a child gets only the ends handed to it.

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

Result<PipeEnds> makePipe();

// A connected pair of Unix-domain stream sockets, either end usable for both
// directions; named read and write for the way a child's stdin uses them.
// Sending on one never raises SIGPIPE (sendAll), unlike writing a pipe.
Result<PipeEnds> makeSocketPair();

}  // namespace orvane::platform
