// The agent program with every run recorded: before the real mode runs, one
// JSON line {"args", "env", "stdin"} is appended to the file that
// ORVANE_TEST_RECORD_FILE names (nothing is recorded while it is unset),
// standard input read whole and handed on unchanged. The streaming modes
// ("daemon", "attach", "terminal-attach") keep their standard input
// unread. It is the real program in every other respect, so a daemon it
// starts reports it as its own executable, as the desktop expects.
//
// With ORVANE_TEST_PROFILE_SCRIPTS set, the `profile` mode runs the first
// script's "content" of the plan it is given with bash (output inherited,
// its exit status the mode's) in place of the workflow runner.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/cli/modes.h"
#include "agent/cli/profile_mode.h"
#include "common/json.h"
#include "platform/process.h"
#include "support/recording_agent.h"

extern char** environ;

namespace {

std::string readAll(int fd) {
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) return data;
  }
}

// Standard input replaced by an in-memory file holding `data`.
void replayStandardInput(const std::string& data) {
  const int fd = ::memfd_create("recorded-stdin", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
}

void record(int argc, char** argv, const char* file) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool streaming = mode == "daemon" || mode == "attach" || mode == "terminal-attach";
  orvane::json::Value line = orvane::json::Value::object();
  line["args"] = orvane::json::Value::array();
  for (int i = 0; i < argc; ++i) line["args"].push_back(argv[i]);
  line["env"] = orvane::json::Value::array();
  for (char** entry = environ; *entry != nullptr; ++entry) line["env"].push_back(*entry);
  if (!streaming) {
    const std::string input = readAll(STDIN_FILENO);
    line["stdin"] = input;
    replayStandardInput(input);
  }
  const std::string text = line.dump(-1, ' ', false, orvane::json::Value::error_handler_t::replace) + "\n";
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

class ScriptProfileRuntime final : public orvane::cli::ProfileRuntime {
 public:
  orvane::Result<orvane::json::Value> readRuntimeConfigCache(const std::string&, std::string_view,
                                                             std::string_view) const override {
    return orvane::fail("this test program runs only plans given on standard input");
  }
  orvane::Result<orvane::json::Value> runtimePlanFromWorkflow(std::string_view,
                                                              const orvane::json::Value& config) const override {
    return config;
  }
  orvane::Result<std::string> runRuntimePlan(const orvane::Context&, std::string_view, std::string_view,
                                             std::string_view, const orvane::log::StructuredLogger&,
                                             const orvane::json::Value& plan) const override {
    const auto scripts = plan.find("scripts");
    if (scripts == plan.end() || !scripts->is_array() || scripts->empty() || !(*scripts)[0].contains("content"))
      return orvane::fail("the plan has no script");
    orvane::platform::SpawnOptions options;
    options.program = "/bin/bash";
    options.args = {"bash", "-c", (*scripts)[0].at("content").get<std::string>()};
    options.stdoutFd = STDOUT_FILENO;
    options.stderrFd = STDERR_FILENO;
    auto child = orvane::platform::spawnProcess(options);
    if (!child) return orvane::fail(child.error());
    auto exit = child->wait();
    std::fflush(stdout);
    std::_Exit(exit ? *exit : 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv(orvane::testing::kRecordFileVariable)) record(argc, argv, file);
  static const ScriptProfileRuntime scripts;
  orvane::cli::Wiring wiring;
  if (std::getenv(orvane::testing::kProfileScriptsVariable) != nullptr) wiring.profileRuntime = &scripts;
  return orvane::cli::runMain(argc, argv, wiring);
}
