// The `job` mode: one install, upgrade or uninstall in the foreground, with
// the same job runner as the daemon's tasks. The access token comes from
// ORVANE_ACCESS_TOKEN (the option stays accepted, but a command line is
// readable by other local users).

#include "agent/agentjob/install_proxy_start.h"
#include "agent/agentjob/job_runner.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

namespace orvane::cli {

int runJobMode(const std::vector<std::string>& args, const installproxy::DialerNetwork& installTunnel) {
  FlagSet flags("job");
  const std::string& api = flags.stringFlag("api", "", "platform API URL");
  const std::string& agent = flags.stringFlag("agent", "", "Agent ID");
  const std::string& operation = flags.stringFlag("operation", "install", "install or upgrade");
  const std::string& traceId = flags.stringFlag("trace-id", "", "diagnostic trace ID");
  const std::string& accessToken = flags.stringFlag("access-token", "", "account access token");
  const std::string& deviceId = flags.stringFlag("device-id", "", "device ID override");
  const bool& removeUserData =
      flags.boolFlag("remove-user-data", false, "also remove profile-declared Agent configuration and local data");
  flags.parseOrExit(args);
  if (api.empty() || agent.empty()) fail("usage: orvane-agent job --api <url> --agent <id> --operation <install|upgrade>");

  const Context ctx = platform::cancelOnSignals(Context::background());
  const log::StructuredLogger logger(log::fdSink(platform::kStderrFd),
                                     {{"traceId", traceId}, {"agent", agent}, {"operation", operation}},
                                     {.minLevel = log::Level::debug, .clock = {}});

  agentjob::Request request;
  request.apiUrl = api;
  request.agentId = agent;
  request.operation = operation;
  request.traceId = traceId;
  request.accessToken = accessToken;
  if (unicode::trimSpace(request.accessToken).empty()) {
    request.accessToken = platform::environmentVariable("ORVANE_ACCESS_TOKEN").value_or("");
  }
  request.deviceId = deviceId;
  request.removeUserData = removeUserData;

  agentjob::JobServices services = agentjob::JobServices::standard();
  services.installProxy = agentjob::standardInstallProxyStart(installTunnel);
  const agentjob::JobRun ran = agentjob::runJob(ctx, std::move(request), logger, services);
  if (ran.error) {
    logger.error("Agent job failed", {{"error", *ran.error}});
    exitWithMessage("", 1);
  }
  auto encoded = json::marshalChecked(agentjob::toJson(ran.result));
  if (!encoded) fail("encode Agent job result: %v", encoded.error());
  if (platform::writeFully(platform::kStdoutFd, *encoded + "\n") != 0) exitWithMessage("", 1);
  // The signal watcher still runs: end without unwinding under it.
  exitWithMessage("", 0);
}

}  // namespace orvane::cli
