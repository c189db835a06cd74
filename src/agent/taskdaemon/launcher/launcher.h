#pragma once
// The one launcher of the daemon's long-lived children. Sessions and app
// runtimes are both the daemon's own executable run in its profile mode,
//   <daemon> profile --agent <agent> --operation <operation> --cache-file <file>
// a runtime directly, a session inside a session host beside the daemon.
// Both starts take the same steps:
//   validate   the program is the daemon's own, the arguments are a profile
//              run of the agent, the cache file is an existing file
//   reserve    the service's slot (a session's start, a runtime's port)
//   launch     the child in a session of its own with its output on a pipe
//              and its bootstrap (a host's token) on standard input
//   handshake  the first line of its output within a limit (a host's hello)
//   record     the service's record, persisted
//   watch      the service's waiter of the child's end
// validate, launch and handshake live here; reserve, record and watch are
// each service's own (sessions/session_start.cpp, runtimes/runtimes.cpp).

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {

// ------------------------------------------------------------ validate

// A requested path made absolute as Go's filepath.Abs does (an empty path is
// the working folder), cleaned, without a trailing separator.
Result<std::filesystem::path> absolutePath(std::string_view path);

// Canonical forms (launcher/runtime_paths.h) equal. Paths compare by their
// bytes, as the file system does.
bool sameRuntimePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Exactly "profile --agent <agentId> --operation <one of operations>
// --cache-file <file>".
bool isProfileInvocation(const std::vector<std::string>& args, std::string_view agentId,
                         std::initializer_list<std::string_view> operations);
// The position of the cache file in a profile invocation.
inline constexpr std::size_t kProfileCacheArgument = 6;

// The cache file of a profile invocation: its argument trimmed and made
// absolute (as absolutePath), and whether it names an existing regular file.
struct ProfileCacheFile {
  std::filesystem::path path;
  bool available = false;
};
// Fails with "invalid Agent runtime cache path" when the argument cannot be
// made absolute.
Result<ProfileCacheFile> profileCacheFile(std::string_view argument);

// Whether an element `name` after argv[0] is followed by exactly `value`:
// the markers by which a launched child is known again (elements compare
// whole, so "s1" never matches "s10").
bool argvHasOption(const std::vector<std::string>& argv, std::string_view name, std::string_view value);

// ------------------------------------------------------------ launch

struct LaunchPlan {
  // Program, arguments, environment, working folder; the standard streams
  // are the launcher's.
  platform::SpawnOptions spawn;
  // Sent to the child's standard input, which then ends; without it the
  // child's input is empty.
  std::string bootstrap;
  // Standard error goes to the output pipe too; otherwise it is discarded.
  bool mergeStderr = false;
};

// Where a launch failed; the services word each failure their own way.
enum class LaunchStep { outputPipe, inputPipe, start, bootstrap };
struct LaunchFailure {
  LaunchStep step;
  // For the pipes and the bootstrap the system's text, as strerror writes
  // it, with its errno; for the start the spawn's error.
  Error error;
};

struct Launched {
  std::shared_ptr<platform::ChildProcess> child;
  // The read end of the child's output.
  UniqueFd output;
};

// Starts the child in a session of its own (setsid). A child whose bootstrap
// cannot be delivered is ended with its tree and reaped.
std::expected<Launched, LaunchFailure> launch(const LaunchPlan& plan);

// ------------------------------------------------------------ handshake

// The child's output up to and including its first line feed, read within
// `limit`. Fails with "no answer within <limit>", `tooLong` once
// `maxLine` bytes hold no line feed, and EOF for an output that ended
// before a line feed (empty or inside the line).
Result<std::string> readHandshakeLine(int output, std::chrono::milliseconds limit, std::size_t maxLine,
                                      std::string_view tooLong);

// Ends a child that was started but is not kept, with or without its tree,
// and reaps it; failures are ignored (the start has failed already).
void abandonLaunch(platform::ChildProcess& child, bool wholeTree);

}  // namespace orvane::taskdaemon
