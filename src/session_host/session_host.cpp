#include "session_host/session_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gofmt.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/event_fd.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/process_hygiene.h"
#include "platform/pseudo_terminal.h"
#include "platform/standard_streams.h"
#include "platform/tcp.h"
#include "platform/thread.h"
#include "session_host/control_server.h"
#include "session_host/host_state.h"
#include "session_host/options.h"
#include "session_host/output_reader.h"
#include "session_host/screen_size.h"
#include "session_host/supervisor.h"
#include "session_host/terminal_screen.h"
#include "session_host/threaded_screen.h"

namespace orvane::session_host {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kTokenLineCap = 8192;
constexpr std::size_t kEnvLineCap = 1 << 20;
constexpr auto kTokenLineDeadline = std::chrono::seconds(10);

[[noreturn]] void exitHost(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void failStart(const Error& error) {
  const std::string line = "orvane-session-host: " + error.message() + "\n";
  (void)platform::writeAll(platform::kStderrFd, line);
  exitHost(kStartFailed);
}

[[noreturn]] void failStart(std::string_view step, const Error& cause) { failStart(errorf("%s: %w", step, cause)); }

class PtyPort final : public TerminalPort {
 public:
  PtyPort(UniqueFd writer, const platform::PseudoTerminal& terminal)
      : writer_(std::move(writer)), terminal_(terminal) {}
  Status write(std::string_view bytes) override {
    if (auto written = platform::writeAll(writer_.get(), bytes); !written)
      return fail(Error::fromErrno("write to program", written.error().errnum()));
    return {};
  }
  Status resize(std::uint16_t rows, std::uint16_t cols) override { return terminal_.resize(rows, cols); }

 private:
  UniqueFd writer_;
  const platform::PseudoTerminal& terminal_;
};

// A log that cannot be opened is no reason to fail the start.
UniqueFd openLog(const std::optional<std::string>& path) {
  if (!path) return {};
  auto file = platform::openForAppend(*path, 0666);
  return file ? std::move(*file) : UniqueFd();
}

Result<std::string> workingDirectory(const std::optional<std::string>& cwd) {
  if (cwd) return *cwd;
  return platform::workingDirectory();
}

std::string helloLine(std::uint16_t port, const std::string& token) {
  json::Value hello = json::Value::object();
  hello["address"] = sprintf("127.0.0.1:%d", port);
  hello["token"] = token;
  return json::marshal(hello) + "\n";
}

}  // namespace

void runSessionHost(int argc, char** argv) {
  platform::applyProcessHygiene();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (!unicode::validUtf8(args.back())) failStart(Error("command-line argument is not valid Unicode"));
  }
  const auto deadline = std::chrono::steady_clock::now() + kTokenLineDeadline;
  std::size_t linesRead = 0;
  const auto options = readOptions(args, [&deadline, &linesRead] {
    return readNextLine(STDIN_FILENO, linesRead++ == 0 ? kTokenLineCap : kEnvLineCap, deadline);
  });
  if (!options) failStart(options.error());

  UniqueFd logFile = openLog(options->logPath);

  auto terminal = platform::PseudoTerminal::open(options->rows, options->cols);
  if (!terminal) failStart("open PTY", terminal.error());
  const auto cwd = workingDirectory(options->cwd);
  if (!cwd) failStart("session working directory is unavailable", cwd.error());
  const platform::PtyCommand command{
      options->program, options->args,
      buildProgramEnvironment(platform::currentEnvironment(), options->env, options->removeEnv), *cwd};
  const auto pid = terminal->spawn(command);
  if (!pid) failStart("spawn PTY process", pid.error());
  auto reader = terminal->duplicateMaster();
  if (!reader) failStart("clone PTY reader", reader.error());
  auto writer = terminal->duplicateMaster();
  if (!writer) failStart("take PTY writer", writer.error());

  auto listener = platform::TcpListener::listen();
  if (!listener) failStart("bind attach listener", listener.error());

  if (auto written = platform::writeAll(platform::kStdoutFd, helloLine(listener->port(), options->token)); !written)
    failStart(Error::fromErrno("write hello line", written.error().errnum()));

  auto screen = TerminalScreen::create(options->rows, options->cols, kScrollbackRows);
  if (!screen) failStart(screen.error());
  HostFields fields;
  fields.logFile = std::move(logFile);
  try {
    // Parsing runs beside the output reader, which then takes the output
    // as fast as the terminal gives it.
    fields.screen = std::make_unique<ThreadedScreen>(std::move(*screen));
  } catch (const std::system_error& e) {
    failStart(Error(std::string("start thread: ") + e.what()));
  }
  fields.token = options->token;
  fields.rows = options->rows;
  fields.cols = options->cols;
  // Shared with threads that are never joined: it lives until the process ends.
  auto* state = new HostState(std::move(fields), std::make_unique<PtyPort>(std::move(*writer), *terminal));

  const platform::EventFd finish;
  if (!finish.valid()) failStart(Error::fromErrno("eventfd", errno));
  std::thread outputReader;
  try {
    outputReader = platform::startThread("output-reader", [state, fd = reader->get(), finishFd = finish.fd()] {
      try {
        pumpPtyOutput(fd, *state, finishFd);
      } catch (...) {
        // The reader's failure does not change the exit status.
      }
    });
    platform::startThread("control-accept", [state, listener = std::move(*listener)]() mutable {
      try {
        acceptControlConnections(listener, *state);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    failStart(Error(std::string("start thread: ") + e.what()));
  }

  ChildProgram program(*pid);
  const int status = superviseProgram(*state, program);

  finish.signal();
  outputReader.join();
  exitHost(status);
}

}  // namespace orvane::session_host
