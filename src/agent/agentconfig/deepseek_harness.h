#pragma once
// DeepSeek Harness keeps its model provider in two YAML files, settings.yaml
// and .credentials.yaml. The desktop edits every agent's providers as one
// JSON provider-list document, so these present the pair as such a document
// and write a document back into them, keeping everything else they hold.

#include <string>
#include <string_view>
#include <vector>

#include "agent/agentconfig/config_file.h"
#include "common/error.h"

namespace orvane::agentconfig {

// The provider's address when the settings name none.
inline constexpr std::string_view kDeepSeekDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDeepSeekDefaultKeyVariable = "DEEPSEEK_API_KEY";
inline constexpr std::string_view kDeepSeekDefaultModel = "deepseek-flash";

struct DeepSeekHarnessDocument {
  std::string content;  // the provider-list document as indented JSON
  std::string path;     // the settings file
};

// `paths` are the settings file and the credentials file, in that order.
Result<DeepSeekHarnessDocument> readDeepSeekHarness(const std::vector<std::string>& paths);

struct DeepSeekHarnessWrite {
  // The backups of the settings and of the credentials, each empty when
  // that file did not exist before (or the step that makes it was not
  // reached).
  std::vector<std::string> backups;
  Status status;
};

// Applies the document's chosen provider to both files (each backed up and
// replaced atomically), then reads them back to prove the write took. An
// invalid document changes no file.
DeepSeekHarnessWrite writeDeepSeekHarness(const std::vector<std::string>& paths, std::string_view document,
                                          const WallClock& now = {});

}  // namespace orvane::agentconfig
