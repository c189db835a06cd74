#pragma once
// Fixtures of the script runner tests: published scripts with their real
// digest, the method profile that carries one, a hermetic host, and a job
// log whose records a test reads back.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentjob/script_environment.h"
#include "agent/platformclient/records.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/structured_log.h"

namespace orvane::agentjob::testsupport {

inline platformclient::RuntimeScript publishedScript(std::string id, std::string content,
                                                     std::string interpreter = "shell",
                                                     std::vector<std::string> platforms = {"linux-x64"}) {
  platformclient::RuntimeScript script;
  script.scriptId = std::move(id);
  script.interpreter = std::move(interpreter);
  script.platforms = std::move(platforms);
  script.sha256 = crypto::sha256Hex(content);
  script.content = std::move(content);
  return script;
}

inline platformclient::RuntimeExecutionPlan methodProfile(const platformclient::RuntimeScript& script,
                                                          platformclient::RawJson permissions = std::nullopt) {
  platformclient::RuntimeExecutionPlan profile;
  profile.runnerKind = "script";
  profile.config = json::Value{{"script", platformclient::toJson(script)}};
  profile.permissions = std::move(permissions);
  return profile;
}

// A host whose environment holds only what the test gives, with private
// folders made under `root/tmp`.
inline ScriptHost hostIn(const std::filesystem::path& root, std::vector<std::string> environment = {}) {
  ScriptHost host;
  host.environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + root.string()};
  host.environment.insert(host.environment.end(), environment.begin(), environment.end());
  host.executable = "/opt/orvane/bin/orvane-agent";
  host.tempRoot = root / "tmp";
  std::filesystem::create_directories(host.tempRoot);
  return host;
}

// The JSON records of a logger, safe to write from several threads.
class RecordedLog {
 public:
  log::StructuredLogger logger{[this](std::string_view line) -> Status {
                                 const std::lock_guard lock(mu_);
                                 lines_.emplace_back(line);
                                 return {};
                               },
                               {},
                               log::LoggerOptions{log::Level::info, {}}};

  std::vector<json::Value> records(std::string_view msg = {}) const {
    const std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (const auto& line : lines_) {
      auto record = json::parse(line).value();
      if (msg.empty() || record["msg"] == msg) out.push_back(std::move(record));
    }
    return out;
  }
  // The "line" attributes of the output records of one stream.
  std::vector<std::string> outputLines(std::string_view stream) const {
    std::vector<std::string> out;
    for (const auto& record : records("published script output"))
      if (record["stream"] == stream) out.push_back(record["line"].get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::agentjob::testsupport
