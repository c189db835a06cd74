#pragma once
// The agent program's configuration and API-check modes as the desktop runs
// them: one child per call, the request on its standard input, at most 30 s,
// and the one JSON document it prints handed back unchanged.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::desktop {

class ClientDiagnostics;

inline constexpr std::chrono::milliseconds kHelperModeLimit{30000};

// What a helper run needs of the desktop: the agent program and the client
// diagnostics (the daemon client's wiring when there is one).
struct HelperModeWiring {
  std::function<Result<std::filesystem::path>()> locateAgent;
  ClientDiagnostics* diagnostics = nullptr;
  std::chrono::milliseconds limit = kHelperModeLimit;
};

// `orvane-agent config --stdin` with `request` written compactly, keys in
// byte order. Failures: the locating text unchanged, "启动配置组件失败：{}",
// "配置组件异常：{}" (time-out or failed wait), the output summary of a
// non-zero exit, "配置响应无效：{}".
Result<json::Value> runConfigHelper(const HelperModeWiring& wiring, const json::Value& request);

// The trimmed catalog adapter id, unless the catalog names none ("当前 Agent
// 尚未提供配置能力") or the page means another ("Agent 配置格式与服务目录不一致").
Result<std::string> checkConfigAdapter(std::string_view catalogAdapterId, const std::optional<std::string>& requested);

// The configuration request: adapter, adapterId, agent, operation and, for
// writes, input or rawInput.
struct ConfigRequestInput {
  std::optional<json::Value> input;
  std::optional<std::string> rawInput;
};
json::Value configHelperRequest(std::string_view agent, std::string_view adapterId, const json::Value& adapter,
                                std::string_view operation, const ConfigRequestInput& write = {});

// `orvane-agent check-api` with `request` on its standard input; a request
// for a session proxy is refused before anything starts. Failures are
// recorded as "api-reachability" / "api_check_failed" where the check's
// stages say so.
Result<json::Value> checkApiReachability(const HelperModeWiring& wiring, const json::Value& request);

}  // namespace orvane::desktop
