#pragma once
// Small documents of the platform service for tests: a catalog answer and a
// runtime configuration that passes the client's snapshot rules, each as
// JSON to edit before it is served.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::testing {

inline nlohmann::ordered_json catalogEntryDocument(std::string_view agentId,
                                                   std::vector<std::string> platforms = {}) {
  return {{"agentId", agentId},
          {"displayName", std::string(agentId) + " CLI"},
          {"description", "an agent"},
          {"publisher", "Example"},
          {"iconKey", agentId},
          {"sortOrder", 1},
          {"capabilities", {{"session", true}}},
          {"supportedPlatforms", platforms},
          {"official", true},
          {"openSource", false}};
}

inline std::string catalogAnswer(const std::vector<nlohmann::ordered_json>& entries) {
  return nlohmann::ordered_json{{"agents", entries}}.dump();
}

// One launchApp workflow of one action whose method runs one shell script.
inline nlohmann::ordered_json runtimeConfigDocument(std::string_view agentId, std::string_view platform) {
  return {{"agentId", agentId},
          {"capabilities", {{"session", true}}},
          {"platform", platform},
          {"effectiveConfig", {{"model", "m1"}}},
          {"configRevision", "r1"},
          {"workflows",
           {{{"workflowId", "wf-launch"},
             {"workflowKey", "launch"},
             {"operation", "launchApp"},
             {"platform", "linux"},
             {"enabled", true},
             {"actions",
              {{{"actionId", "act-launch"},
                {"actionKey", "launch"},
                {"enabled", true},
                {"methods", {{{"methodId", "m1"}, {"scriptId", "s-launch"}, {"enabled", true}}}}}}},
             {"steps", {{{"stepId", "st1"}, {"stepIndex", 0}, {"actionId", "act-launch"}, {"enabled", true}}}}}}},
          {"scripts", {{{"scriptId", "s-launch"}, {"interpreter", "shell"}, {"content", "echo launch"}}}},
          {"supported", true}};
}

}  // namespace orvane::testing
