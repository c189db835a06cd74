#pragma once
// The daemon's endpoint and state folder, and endpoint.json, the record of
// the daemon this desktop started, which the agent program's attach mode and
// the stopping of a recorded daemon read. The daemon always serves the one
// fixed endpoint; the desktop trusts no other text from the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

inline constexpr std::string_view kDaemonEndpoint = R"(\\.\pipe\Orvane)";
inline constexpr std::string_view kDaemonStateFolder = "task-daemon";
inline constexpr std::string_view kEndpointFile = "endpoint.json";
inline constexpr std::uint8_t kEndpointFileVersion = 4;

struct DaemonEndpoint {
  std::uint8_t version = 0;
  std::string appVersion;
  std::string endpoint;
  std::uint32_t pid = 0;
  bool operator==(const DaemonEndpoint&) const = default;
};

namespace records {
inline constexpr auto kDaemonEndpoint = json::record<DaemonEndpoint>(
    "DaemonEndpoint",
    field("version", &DaemonEndpoint::version, kRequired),
    field("appVersion", &DaemonEndpoint::appVersion),
    field("endpoint", &DaemonEndpoint::endpoint, kRequired),
    field("pid", &DaemonEndpoint::pid, kRequired));
}  // namespace records

Result<DaemonEndpoint> decodeDaemonEndpoint(std::string_view text);

// The file's form: the four keys in order, one per line, indented by two
// spaces, no line break after the closing brace.
std::string encodeEndpointFile(const DaemonEndpoint& record);

// The record read from the state folder's endpoint.json; none when it is
// missing, unreadable or does not decode.
std::optional<DaemonEndpoint> readEndpointFile(const std::filesystem::path& stateDir);

// Records the started daemon: written to endpoint.json.tmp, then renamed
// over endpoint.json. Failures: "无法创建后台任务目录：{}", "后台服务配置无效：{}",
// "写入后台服务配置失败：{}", "更新后台服务配置失败：{}".
Status writeEndpointFile(const std::filesystem::path& stateDir, std::string_view endpoint, std::uint32_t pid);

struct ResolvedEndpoint {
  std::string endpoint;
  std::filesystem::path stateDir;
};

// The endpoint (always the fixed one) and the state folder ("task-daemon" in
// the data folder); fails only with the data folder's own text. Nothing is
// created.
Result<ResolvedEndpoint> resolveDaemonEndpoint(const std::function<Result<std::filesystem::path>()>& dataDirectory);

}  // namespace orvane::desktop
