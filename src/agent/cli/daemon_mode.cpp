// The `daemon` mode: the long-lived task daemon on the local endpoint.

#include "agent/agentjob/job_runner.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "agent/installproxy/install_proxy.h"
#include "agent/taskdaemon/apirouter/shared_routing.h"
#include "agent/taskdaemon/server/server.h"
#include "common/context.h"
#include "common/structured_log.h"
#include "platform/signals.h"
#include "platform/local_socket.h"

namespace orvane::cli {
namespace {

// The whole process as the install tunnel proxy, until a signal ends it.
[[noreturn]] void runInstallProxy(const Context& ctx, const std::string& configPath) {
  auto config = installproxy::loadConfig(configPath);
  if (!config) fail("load daemon config: %v", config.error());
  auto secrets = installproxy::secretsFromEnvironment(*config);
  if (!secrets) fail("load daemon credentials: %v", secrets.error());
  const auto run = installproxy::runProxy(ctx, {.config = std::move(*config),
                                                .installToken = secrets->installToken,
                                                .localSecret = secrets->localSecret,
                                                .logger = log::StructuredLogger::processLogger()});
  if (!run) fail("daemon failed: %v", run.error());
  exitWithMessage("", 0);
}

// The job runner behind the daemon's tasks.
taskdaemon::Runner agentJobRunner() {
  return [](const Context& ctx, const taskdaemon::JobRequest& job, const log::StructuredLogger& logger) {
    agentjob::JobRun ran = agentjob::runJob(ctx, job, logger);
    return taskdaemon::JobOutcome{agentjob::toJson(ran.result), std::move(ran.error)};
  };
}

}  // namespace

int runDaemonMode(const std::vector<std::string>& args, taskdaemon::Runner runner,
                  taskdaemon::RoutingFactory routing) {
  FlagSet flags("daemon");
  const std::string& config = flags.stringFlag("config", "", "path to daemon JSON configuration");
  const std::string& endpoint = flags.stringFlag("endpoint", "", "local task IPC endpoint");
  const std::string& stateDir = flags.stringFlag("state-dir", "", "persistent task state directory");
  const std::string& version =
      flags.stringFlag("version", std::string(taskdaemon::kDefaultVersion), "Desktop/daemon application version");
  flags.parseOrExit(args);
  const Context ctx = platform::cancelOnSignals(Context::background());

  if (endpoint.empty() && stateDir.empty()) {
    if (config.empty()) {
      fail("usage: orvane-agent daemon --config <file> OR --endpoint <socket-or-pipe> --state-dir <directory>");
    }
    runInstallProxy(ctx, config);
  }
  if (endpoint.empty() || stateDir.empty()) {
    fail("usage: orvane-agent daemon --endpoint <socket-or-pipe> --state-dir <directory>");
  }

  // The endpoint is taken before any state is touched: a second daemon on
  // the same endpoint ends here and leaves the first one's files as they are.
  auto listener = platform::LocalListener::listen(endpoint);
  if (!listener) fail("task daemon failed: %v", listener.error());
  taskdaemon::ServerOptions options;
  options.routing = routing ? std::move(routing) : taskdaemon::sharedRouting();
  auto server = taskdaemon::Server::newWithVersion(stateDir, runner ? std::move(runner) : agentJobRunner(), version,
                                                   std::move(options));
  if (!server) fail("create task daemon: %v", server.error());
  if (auto served = (*server)->serve(ctx, std::move(*listener)); !served) fail("task daemon failed: %v", served.error());
  // Connection workers may still run: end without unwinding under them.
  exitWithMessage("", 0);
}

}  // namespace orvane::cli
