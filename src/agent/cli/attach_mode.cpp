// The `attach` mode: a system terminal window shows a daemon session and
// types into it, as the kind "terminal".

#include "agent/cli/console_attach.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::cli {

int runAttachMode(const std::vector<std::string>& args) {
  auto bound = platform::bindTerminalConsoleIO();
  if (!bound) fail("准备终端显示失败：%v", bound.error());
  platform::TerminalRestore& binding = *bound;

  FlagSet flags("attach");
  const std::string& daemonEndpoint = flags.stringFlag("daemon-endpoint", "", "Orvane daemon IPC endpoint");
  flags.parseOrExit(args);
  if (flags.args().size() != 1 || unicode::trimSpace(flags.args()[0]).empty()) {
    finishAttach(binding, 1, "usage: orvane-agent attach [--daemon-endpoint <socket-or-pipe>] <session-id>");
  }

  std::string endpoint(unicode::trimSpace(daemonEndpoint));
  if (endpoint.empty()) {
    auto found = defaultDaemonEndpoint();
    if (!found) finishAttach(binding, 1, sprintf("locate Orvane daemon: %v", found.error()));
    endpoint = std::move(*found);
  }
  if (auto attached = runDaemonTerminalAttach(endpoint, flags.args()[0], "terminal"); !attached) {
    finishAttach(binding, 1, attached.error().message());
  }
  finishAttach(binding, 0);
}

}  // namespace orvane::cli
