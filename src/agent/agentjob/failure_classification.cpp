#include "agent/agentjob/failure_classification.h"

#include <array>
#include <string_view>

#include "common/unicode.h"

namespace orvane::agentjob {
namespace {

struct ClassRow {
  std::array<std::string_view, 3> mentions;  // unused places stay empty
  std::string_view errorClass;
  std::string_view stage;
};

// The first row with a mention in the text decides.
const std::array<ClassRow, 5> kRows = {{
    {{"insufficient disk space"}, "disk_space", "preflight"},
    {{"websocket handshake", "install tunnel", "relay"}, "tunnel_connection_failed", "install_proxy"},
    {{"download node archive", "node archive", "node.js installer"}, "node_download_failed", "node_setup"},
    {{"npm exited", "npm error", "npm err"}, "npm_install_failed", "package_install"},
    {{"verification", "executable not found", "agent probe"}, "verification_failed", "verification"},
}};

}  // namespace

FailureClass classifyInstallFailure(const std::optional<Error>& error,
                                    std::span<const platformclient::DiagnosticEvent> events) {
  if (!error) return {};
  std::string text = error->message();
  for (const auto& event : events) {
    text += '\n';
    text += event.message;
    text += '\n';
    text += event.detail;
  }
  const std::string lowered = unicode::toLower(text);
  for (const auto& row : kRows) {
    for (const auto mention : row.mentions) {
      if (!mention.empty() && lowered.find(mention) != std::string::npos) {
        return {std::string(row.errorClass), std::string(row.stage)};
      }
    }
  }
  return {"runner_error", "installer"};
}

}  // namespace orvane::agentjob
