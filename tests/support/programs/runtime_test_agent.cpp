// The agent program for runtime tests: every mode is the real program's
// except `profile`, which reads its cache file as a small test script. The
// daemon starts runtimes only from its own executable, so the tests run this
// program as the daemon too.
//
// Cache file: {"serve": <HTTP status answered on $ORVANE_RUNTIME_PORT>,
//              "script": <bash text run to its end, output inherited>,
//              "exit": <exit code once the script ended; absent: run on>,
//              "execOnFile": <once this file exists, become `sleep 300`>}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "agent/cli/modes.h"
#include "agent/cli/profile_mode.h"
#include "platform/files.h"
#include "common/json.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "runtime test agent: %s\n", message.c_str());
  std::exit(3);
}

void serve(int status) {
  const char* portText = std::getenv("ORVANE_RUNTIME_PORT");
  if (portText == nullptr) die("ORVANE_RUNTIME_PORT is not set");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(portText)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    die("cannot listen on the runtime port");
  }
  std::thread([fd, status] {
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " Test\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    while (true) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      char buffer[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::write(peer, reply.data(), reply.size());
      ::close(peer);
    }
  }).detach();
}

void execOnFile(std::filesystem::path trigger) {
  std::thread([trigger] {
    while (!std::filesystem::exists(trigger)) std::this_thread::sleep_for(20ms);
    // The profile mode blocks the termination signals for its watcher.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    die("exec sleep failed");
  }).detach();
}

// The cache file is the plan; running it plays the script.
class ScriptProfileRuntime final : public orvane::cli::ProfileRuntime {
 public:
  orvane::Result<orvane::json::Value> readRuntimeConfigCache(const std::string& path, std::string_view,
                                                             std::string_view) const override {
    const auto text = orvane::platform::readFile(path);
    if (!text) die("cannot read the cache file");
    auto script = orvane::json::parse(*text);
    if (!script || !script->is_object()) die("the cache file is not a JSON object");
    return std::move(*script);
  }

  orvane::Result<orvane::json::Value> runtimePlanFromWorkflow(std::string_view,
                                                              const orvane::json::Value& config) const override {
    return config;
  }

  orvane::Result<std::string> runRuntimePlan(const orvane::Context&, std::string_view, std::string_view,
                                             std::string_view, const orvane::log::StructuredLogger&,
                                             const orvane::json::Value& script) const override {
    if (script.contains("execOnFile")) execOnFile(script.at("execOnFile").get<std::string>());
    if (script.contains("serve")) serve(script.at("serve").get<int>());
    if (script.contains("script")) {
      orvane::platform::SpawnOptions options;
      options.program = "/bin/bash";
      options.args = {"bash", "-c", script.at("script").get<std::string>()};
      options.stdoutFd = STDOUT_FILENO;
      options.stderrFd = STDERR_FILENO;
      auto child = orvane::platform::spawnProcess(options);
      if (!child) die(child.error().message());
      (void)child->wait();
    }
    if (script.contains("exit")) std::_Exit(script.at("exit").get<int>());
    while (true) ::pause();
  }
};

}  // namespace

int main(int argc, char** argv) {
  static const ScriptProfileRuntime runtime;
  return orvane::cli::runMain(argc, argv, {.profileRuntime = &runtime});
}
