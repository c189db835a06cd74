#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace orvane::platform {

Result<PipeEnds> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(syscallError("pipe", errno));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<PipeEnds> makeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(syscallError("socketpair", errno));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace orvane::platform
