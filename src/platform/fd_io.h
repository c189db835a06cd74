#pragma once
// Descriptor I/O that can be bounded by a Context and a deadline.
//
//   waitReady(fd, Direction::read, ctx, deadline)  ready / time-out / ctx end
//   waitAnyReadable({fd, stopFd}, deadline)         which one is readable
//   pollDescriptors(watched, deadline)              readiness of several (event loops)
//   readSome(fd, buffer[, ctx, deadline])           one read, 0 at the end
//   receiveNow(fd, buffer), peerGone(fd)             socket checks without waiting
//   writeAll(fd, data[, ctx, deadline])             write(2) until done
//   sendAll(fd, data or pieces[, ctx, deadline])    send(2) with MSG_NOSIGNAL
//   readLine(fd, {cap, deadline, chunk}, ctx)        one line, bounded in size
//   and time (a peer's first line, a child's hello line)
//   setBlocking, setSendTimeout, duplicate, shutdownWrite/shutdownRead/shutdownBoth
//
// The plain forms block without limit. The bounded forms never wait past
// the deadline and end with the context's error once it ends (their waits
// poll the context's wake descriptor). A deadline passing reads as
// errTimeout() ("i/o timeout", ETIMEDOUT). System failures carry their errno
// with Go's text ("write: broken pipe").

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::platform {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class Direction { read, write };

// "i/o timeout", carrying ETIMEDOUT: a deadline that passed.
const Error& errTimeout();
// "<op>: <reason>" with `err`, the reason in lower case as Go writes it.
Error syscallError(std::string_view op, int err);
// strerror(err) with its first letter in lower case (unless it starts an
// acronym).
std::string errnoText(int err);

// True once `fd` is ready; false when the deadline passed first. Fails with
// the context's error once it ends, or when poll fails.
Result<bool> waitReady(int fd, Direction direction, const Context& ctx, Deadline deadline = {});

// Waits until one of `fds` is readable (or hung up): the index of the first
// such, none when the deadline passed first. Fails when poll fails.
Result<std::optional<std::size_t>> waitAnyReadable(std::span<const int> fds, Deadline deadline = {});

// One descriptor of a pollDescriptors() call: what to wait for, and what
// was found.
struct WatchedFd {
  int fd = -1;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // data, the end of input, or an error to read
  bool writable = false;
  bool failed = false;  // an error or a hang-up
};

// Waits until one of `fds` is ready or the deadline passes; the count of
// ready descriptors (0: the deadline passed). Fails when poll fails.
Result<int> pollDescriptors(std::span<WatchedFd> fds, Deadline deadline = {});

// One read(2) into `out` (interrupted reads retried); 0 at the end of input.
Result<std::size_t> readSome(int fd, std::span<char> out);
// The same, waiting first for data until the deadline or the context's end.
Result<std::size_t> readSome(int fd, std::span<char> out, const Context& ctx, Deadline deadline = {});

// What has arrived on a socket, without waiting: nullopt when nothing has,
// 0 at the end of input.
Result<std::optional<std::size_t>> receiveNow(int fd, std::span<char> out);
// True when the socket's peer has closed it or the connection failed, seen
// without waiting or consuming anything. `sentMore` (when given) tells
// whether the peer has sent bytes that wait to be read.
bool peerGone(int fd, bool* sentMore = nullptr);

// Writes all of `data`, retrying short and interrupted writes.
Status writeAll(int fd, std::string_view data);
// The same on a descriptor that may be non-blocking: waits while it is full.
Status writeAll(int fd, std::string_view data, const Context& ctx, Deadline deadline = {});

// Sends every byte of the pieces, in order, without joining them; never
// raises SIGPIPE. A descriptor that is no socket is written instead. The
// plain form blocks (a send time limit set on the socket makes it fail).
Status sendAll(int fd, std::span<const std::string_view> pieces);
Status sendAll(int fd, std::string_view data);
// The same without blocking in the send: waits while the socket is full.
Status sendAll(int fd, std::span<const std::string_view> pieces, const Context& ctx, Deadline deadline = {});
Status sendAll(int fd, std::string_view data, const Context& ctx, Deadline deadline = {});

struct LineLimits {
  // Never more than this many bytes are read.
  std::size_t cap = 8192;
  Deadline deadline;
  // Bytes asked for by each read.
  std::size_t chunk = 4096;
};

struct LineRead {
  enum class End {
    newline,      // `line` ends with its LF
    endOfStream,  // no LF came before the input ended
    tooLong,      // `cap` bytes held no LF
    timedOut,     // the deadline passed first
  };
  End end = End::newline;
  // The line with its LF, or what arrived before the end.
  std::string line;
  // Bytes read behind the LF.
  std::string rest;
};

// Reads up to and including the first LF. Fails on a read error or with the
// context's error once it ends; every other ending is a LineRead::End.
Result<LineRead> readLine(int fd, const LineLimits& limits, const Context& ctx = Context());

// Clears or sets O_NONBLOCK.
Status setBlocking(int fd, bool blocking);
// Limits each later send on the socket to `limit` (SO_SNDTIMEO).
Status setSendTimeout(int fd, std::chrono::milliseconds limit);
// A second descriptor (close-on-exec) on the same open file.
Result<UniqueFd> duplicate(int fd);
// Ends the sending side of a socket; the peer reads the end of input.
void shutdownWrite(int fd);
// Ends the receiving side: wakes a thread blocked reading the socket, while
// what was sent stays on its way.
void shutdownRead(int fd);
// Ends both sides: wakes a thread blocked reading or writing the socket.
void shutdownBoth(int fd);

}  // namespace orvane::platform
