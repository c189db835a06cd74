#pragma once
// A fake agent that a fake platform service publishes: its catalog entry and
// a runtime configuration with one workflow per lifecycle operation
// ("install", "upgrade", "uninstall", "detect", "startSession"), each one
// step whose action runs one bash script. The scripts keep the agent's
// installation in a folder of the test's: "version" holds the installed
// version and "bin/<agent>" is the agent's command, which a session runs in
// its pseudo terminal.
//
//   testing::FakePlatform platform;
//   testing::LifecycleAgent agent("fake-agent", tmp.path() / "install");
//   agent.script("install", "exit 3");        // edit before publishing
//   agent.publishOn(platform);
//
// The job runner, the daemon's tasks and the profile mode then run the real
// path against `platform.baseURL()`.

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/platformclient/cache_paths.h"
#include "common/crypto.h"
#include "platform/files.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/scoped_env.h"

namespace orvane::testing {

// `text` in single quotes for bash.
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class LifecycleAgent {
 public:
  LifecycleAgent(std::string agentId, std::filesystem::path home) : agentId_(std::move(agentId)), home_(std::move(home)) {
    const std::string dir = quoted(home_.string());
    const std::string command = quoted((home_ / "bin" / agentId_).string());
    const auto installs = [&](std::string_view version) {
      return "set -e\nmkdir -p " + dir + "/bin\nprintf '#!/bin/bash\\necho \"" + agentId_ + " " + std::string(version) +
             " ready\"\\nwhile read -r line; do echo \"agent got: $line\"; done\\n' > " + command + "\nchmod +x " +
             command + "\necho " + std::string(version) + " > " + dir + "/version\necho installed " +
             std::string(version) + "\n";
    };
    scripts_["install"] = installs("1.0.0");
    scripts_["upgrade"] = "test -f " + dir + "/version\n" + installs("2.0.0");
    scripts_["uninstall"] = "rm -rf " + dir + "/bin " + dir + "/version\necho removed\n";
    scripts_["detect"] = "if [ -f " + dir + "/version ]; then\n  echo STATUS=installed >> \"$ORVANE_RESULT_FILE\"\n" +
                         "  echo \"VERSION=$(cat " + dir + "/version)\" >> \"$ORVANE_RESULT_FILE\"\n  echo COMMAND_PATH=" +
                         command + " >> \"$ORVANE_RESULT_FILE\"\nelse\n  echo STATUS=not_installed >> \"$ORVANE_RESULT_FILE\"\nfi\n";
    scripts_["startSession"] = "exec " + command + "\n";
  }

  const std::string& agentId() const { return agentId_; }
  const std::filesystem::path& home() const { return home_; }

  // Replaces the bash script of a workflow ("install", "upgrade",
  // "uninstall", "detect", "startSession").
  void script(const std::string& operation, std::string text) { scripts_[operation] = std::move(text); }

  // Makes the install script first fetch `url` into the installation
  // folder with the agent program's download mode (so a task log shows the
  // download's records).
  void downloadBeforeInstall(const std::string& url) {
    scripts_["install"] = "\"$ORVANE_DOWNLOADER\" download --direct --url " + quoted(url) + " --output " +
                          quoted((home_ / "pkg.bin").string()) + "\n" + scripts_["install"];
  }

  const std::string& scriptText(const std::string& operation) const { return scripts_.at(operation); }

  // Marks the workflow of `operation` in `config` as one whose installer
  // traffic goes through the install proxy, for each of its methods.
  static void requireProxy(nlohmann::ordered_json& config, std::string_view operation) {
    for (auto& workflow : config["workflows"]) {
      if (workflow["operation"] != operation) continue;
      workflow["requiresProxy"] = true;
      for (auto& action : workflow["actions"])
        for (auto& method : action["methods"]) method["useProxy"] = true;
    }
  }

  // Leaves no workflow: the scripts given after it are the only ones.
  void clearScripts() { scripts_.clear(); }

  // The runtime configuration; edit it (steps, methods, flags) before
  // publishing it with publishOn(platform, config).
  nlohmann::ordered_json runtimeConfig() const {
    nlohmann::ordered_json config = runtimeConfigDocument(agentId_, "linux-x64");
    config["workflows"] = nlohmann::ordered_json::array();
    config["scripts"] = nlohmann::ordered_json::array();
    for (const auto& [operation, text] : scripts_) {
      const std::string script = "s-" + operation;
      const std::string action = "act-" + operation;
      config["workflows"].push_back(
          {{"workflowId", "wf-" + operation},
           {"workflowKey", operation},
           {"operation", operation},
           {"platform", "linux"},
           {"enabled", true},
           {"actions",
            {{{"actionId", action},
              {"actionKey", agentId_ + "." + operation},
              {"enabled", true},
              {"methods", {{{"methodId", "m-" + operation}, {"scriptId", script}, {"enabled", true}}}}}}},
           {"steps", {{{"stepId", "st-" + operation}, {"actionId", action}, {"enabled", true}}}}});
      config["scripts"].push_back({{"scriptId", script},
                                   {"platforms", {"linux"}},
                                   {"interpreter", "shell"},
                                   {"content", text},
                                   {"sha256", crypto::sha256Hex(text)}});
    }
    return config;
  }

  void publishOn(FakePlatform& platform) const { publishOn(platform, runtimeConfig()); }
  void publishOn(FakePlatform& platform, const nlohmann::ordered_json& config) const {
    const std::string document = config.dump();
    // A new tag for every edit, so a client that cached the earlier one
    // takes the new one.
    platform.publish("/v1/agents/" + agentId_ + "/runtime-config", document,
                     "\"" + crypto::sha256Hex(document).substr(0, 16) + "\"");
    const std::string catalog = catalogAnswer({catalogEntryDocument(agentId_, {"linux"})});
    platform.route("GET", "/v1/agents/catalog", [catalog](const RecordedRequest&) { return jsonReply(200, catalog); });
  }

  // Writes the configuration (or an edited one) as the runtime configuration
  // cache file that the profile mode reads (--cache-file).
  void writeCache(const std::filesystem::path& path) const { writeCache(path, runtimeConfig()); }
  // Replaced whole, as the product writes it: a session may be reading the
  // file while a test publishes it again.
  void writeCache(const std::filesystem::path& path, const nlohmann::ordered_json& config) const {
    const auto written =
        platform::writeFileAtomic(path, nlohmann::ordered_json{{"schemaVersion", 1}, {"config", config}}.dump(), 0644);
    if (!written) throw std::runtime_error("write cache " + path.string() + ": " + written.error().message());
  }

  // The runtime configuration cache file that an install from `apiUrl`
  // leaves in the user cache folder `cacheRoot` (XDG_CACHE_HOME of the
  // programs).
  std::filesystem::path cacheFile(const std::filesystem::path& cacheRoot, std::string_view apiUrl) const {
    const ScopedEnv cache{{{"XDG_CACHE_HOME", cacheRoot.string()}}};
    return platformclient::runtimeConfigCachePath(apiUrl, agentId_, "linux-x64", "amd64", std::nullopt);
  }

 private:
  static std::string quoted(const std::string& text) { return shellQuoted(text); }

  std::string agentId_;
  std::filesystem::path home_;
  std::map<std::string, std::string> scripts_;
};

}  // namespace orvane::testing
