#include "session_host/session_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "platform/process_hygiene.h"
#include "platform/pseudo_terminal.h"
#include "session_host/control_server.h"
#include "session_host/host_state.h"
#include "session_host/options.h"
#include "session_host/output_reader.h"
#include "session_host/socket_io.h"
#include "session_host/supervisor.h"
#include "session_host/terminal_screen.h"


namespace orvane::session_host {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kScrollbackRows = 1000;
constexpr std::size_t kTokenLineCap = 8192;
constexpr auto kTokenLineDeadline = std::chrono::seconds(10);

[[noreturn]] void exitHost(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void failStart(const Error& error) {
  const std::string line = "orvane-session-host: " + error.message() + "\n";
  (void)writeAll(STDERR_FILENO, line);
  exitHost(kStartFailed);
}

[[noreturn]] void failStart(std::string_view step, const Error& cause) { failStart(errorf("%s: %w", step, cause)); }

class PtyPort final : public TerminalPort {
 public:
  PtyPort(UniqueFd writer, const platform::PseudoTerminal& terminal)
      : writer_(std::move(writer)), terminal_(terminal) {}
  Status write(std::string_view bytes) override {
    if (!writeAll(writer_.get(), bytes)) return fail(Error::fromErrno("write to program", errno));
    return {};
  }
  Status resize(std::uint16_t rows, std::uint16_t cols) override { return terminal_.resize(rows, cols); }

 private:
  UniqueFd writer_;
  const platform::PseudoTerminal& terminal_;
};

UniqueFd openLog(const std::optional<std::string>& path) {
  if (!path) return {};
  return UniqueFd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

Result<std::string> workingDirectory(const std::optional<std::string>& cwd) {
  if (cwd) return *cwd;
  char* dir = ::getcwd(nullptr, 0);
  if (dir == nullptr) return fail(Error::fromErrno("getwd", errno));
  std::string text(dir);
  std::free(dir);
  return text;
}


Result<UniqueFd> bindLoopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::fromErrno("socket", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
    return fail(Error::fromErrno("bind 127.0.0.1:0", errno));
  if (::listen(fd.get(), SOMAXCONN) < 0) return fail(Error::fromErrno("listen", errno));
  return fd;
}

Result<std::uint16_t> listenerPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) < 0)
    return fail(Error::fromErrno("getsockname", errno));
  return ntohs(address.sin_port);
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
  const auto options = readOptions(args, [] {
    return readFirstLine(STDIN_FILENO, kTokenLineCap, std::chrono::steady_clock::now() + kTokenLineDeadline);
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

  auto listener = bindLoopback();
  if (!listener) failStart("bind attach listener", listener.error());
  const auto port = listenerPort(listener->get());
  if (!port) failStart("read listener address", port.error());

  if (!writeAll(STDOUT_FILENO, helloLine(*port, options->token)))
    failStart(Error::fromErrno("write hello line", errno));

  auto screen = TerminalScreen::create(options->rows, options->cols, kScrollbackRows);
  if (!screen) failStart(screen.error());
  HostFields fields;
  fields.logFile = std::move(logFile);
  fields.screen = std::move(*screen);
  fields.token = options->token;
  fields.rows = options->rows;
  fields.cols = options->cols;
  // Shared with threads that are never joined: it lives until the process ends.
  auto* state = new HostState(std::move(fields), std::make_unique<PtyPort>(std::move(*writer), *terminal));

  const UniqueFd finish(::eventfd(0, EFD_CLOEXEC));
  if (!finish) failStart(Error::fromErrno("eventfd", errno));
  std::thread outputReader;
  try {
    outputReader = std::thread([state, fd = reader->get(), finishFd = finish.get()] {
      ::pthread_setname_np(::pthread_self(), "output-reader");
      try {
        pumpPtyOutput(fd, *state, finishFd);
      } catch (...) {
        // The reader's failure does not change the exit status.
      }
    });
    std::thread([state, fd = std::move(*listener)]() mutable {
      ::pthread_setname_np(::pthread_self(), "control-accept");
      try {
        acceptControlConnections(std::move(fd), *state);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    failStart(Error(std::string("start thread: ") + e.what()));
  }

  ChildProgram program(*pid);
  const int status = superviseProgram(*state, program);

  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(finish.get(), &one, sizeof one);
  outputReader.join();
  exitHost(status);
}

}  // namespace orvane::session_host
