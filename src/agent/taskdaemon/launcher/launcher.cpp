#include "agent/taskdaemon/launcher/launcher.h"

#include <cstring>
#include <system_error>

#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "common/context.h"
#include "common/gofmt.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/process_tree.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

// The system's own text for the failure's errno, as the launch reports it.
Error systemText(const Error& error) {
  const int err = error.errnum();
  return err == 0 ? error : Error::fromErrno(std::strerror(err), err);
}

std::unexpected<LaunchFailure> failAt(LaunchStep step, Error error) {
  return std::unexpected(LaunchFailure{step, std::move(error)});
}

}  // namespace

Result<fs::path> absolutePath(std::string_view path) {
  std::error_code ec;
  fs::path absolute = path.empty() ? fs::current_path(ec) : fs::absolute(fs::path(path), ec);
  if (ec) return fail(Error::pathError("abs", path, ec.value()));
  absolute = absolute.lexically_normal();
  if (std::string text = absolute.string(); text.size() > 1 && text.ends_with('/')) {
    text.pop_back();
    absolute = text;
  }
  return absolute;
}

bool sameRuntimePath(const fs::path& a, const fs::path& b) { return canonicalRuntimePath(a) == canonicalRuntimePath(b); }

bool isProfileInvocation(const std::vector<std::string>& args, std::string_view agentId,
                         std::initializer_list<std::string_view> operations) {
  if (args.size() != kProfileCacheArgument + 1 || args[0] != "profile" || args[1] != "--agent" ||
      args[2] != agentId || args[3] != "--operation" || args[5] != "--cache-file") {
    return false;
  }
  for (const std::string_view operation : operations) {
    if (args[4] == operation) return true;
  }
  return false;
}

Result<ProfileCacheFile> profileCacheFile(std::string_view argument) {
  auto path = absolutePath(unicode::trimSpace(argument));
  if (!path || !path->is_absolute()) return fail("invalid Agent runtime cache path");
  std::error_code ec;
  const bool regular = fs::is_regular_file(*path, ec);
  return ProfileCacheFile{std::move(*path), regular && !ec};
}

bool argvHasOption(const std::vector<std::string>& argv, std::string_view name, std::string_view value) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == name && argv[i + 1] == value) return true;
  }
  return false;
}

std::expected<Launched, LaunchFailure> launch(const LaunchPlan& plan) {
  auto output = platform::makePipe();
  if (!output) return failAt(LaunchStep::outputPipe, systemText(output.error()));
  // A socket pair rather than a pipe: writing to a child that has already
  // ended must fail, not raise SIGPIPE.
  platform::PipeEnds input;
  if (!plan.bootstrap.empty()) {
    auto pair = platform::makeSocketPair();
    if (!pair) return failAt(LaunchStep::inputPipe, systemText(pair.error()));
    input = std::move(*pair);
  }

  platform::SpawnOptions spawn = plan.spawn;
  spawn.stdinFd = input.read ? input.read.get() : -1;
  spawn.stdoutFd = output->write.get();
  spawn.stderrFd = plan.mergeStderr ? output->write.get() : -1;
  spawn.newSession = true;
  auto started = platform::spawnProcess(spawn);
  output->write.reset();
  input.read.reset();
  if (!started) return failAt(LaunchStep::start, started.error());
  Launched launched{std::make_shared<platform::ChildProcess>(std::move(*started)), std::move(output->read)};

  if (!plan.bootstrap.empty()) {
    Status sent = platform::sendAll(input.write.get(), plan.bootstrap);
    input.write.reset();
    if (!sent) {
      abandonLaunch(*launched.child, true);
      return failAt(LaunchStep::bootstrap, systemText(sent.error()));
    }
  }
  return launched;
}

Result<std::string> readHandshakeLine(int output, std::chrono::milliseconds limit, std::size_t maxLine,
                                      std::string_view tooLong) {
  platform::LineLimits limits;
  limits.cap = maxLine;
  limits.deadline = std::chrono::steady_clock::now() + limit;
  auto read = platform::readLine(output, limits);
  if (!read) return fail(read.error());
  switch (read->end) {
    case platform::LineRead::End::newline:
      return std::move(read->line);
    case platform::LineRead::End::tooLong:
      return fail(std::string(tooLong));
    case platform::LineRead::End::timedOut:
      return fail(sprintf("no answer within %s", timefmt::formatGoDuration(limit)));
    case platform::LineRead::End::endOfStream:
      break;
  }
  // A line reader reports a line cut off by the end as plain EOF.
  return fail(errEOF());
}

void abandonLaunch(platform::ChildProcess& child, bool wholeTree) {
  if (!child.valid()) return;
  if (wholeTree) (void)platform::killProcessTree(child.pid(), child.pidfd());
  (void)child.killNow();
  (void)child.wait();
}

}  // namespace orvane::taskdaemon
