#include "desktop/daemonclient/daemon_endpoint.h"

#include "common/json.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/records/strict_records.h"
#include "platform/files.h"

namespace orvane::desktop {
Result<DaemonEndpoint> decodeDaemonEndpoint(std::string_view text) {
  return strict::decode<DaemonEndpoint>(text, records::kDaemonEndpoint);
}

std::string encodeEndpointFile(const DaemonEndpoint& record) {
  return "{\n  \"version\": " + std::to_string(record.version) +
         ",\n  \"appVersion\": " + strict::compact(json::Value(record.appVersion)) +
         ",\n  \"endpoint\": " + strict::compact(json::Value(record.endpoint)) +
         ",\n  \"pid\": " + std::to_string(record.pid) + "\n}";
}

std::optional<DaemonEndpoint> readEndpointFile(const std::filesystem::path& stateDir) {
  auto text = platform::readFile(stateDir / kEndpointFile);
  if (!text) return std::nullopt;
  auto record = decodeDaemonEndpoint(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Status writeEndpointFile(const std::filesystem::path& stateDir, std::string_view endpoint, std::uint32_t pid) {
  if (auto made = platform::ensureDir(stateDir); !made) return fail("无法创建后台任务目录：" + made.error().message());
  const std::string text =
      encodeEndpointFile({kEndpointFileVersion, std::string(kDesktopVersion), std::string(endpoint), pid});
  const std::filesystem::path temp = stateDir / (std::string(kEndpointFile) + ".tmp");
  if (auto written = platform::writeWholeFile(temp, text); !written)
    return fail("写入后台服务配置失败：" + written.error().message());
  // rename replaces the old record in one step: a reader sees the old file
  // or the new one, never none.
  if (auto renamed = platform::renameFile(temp, stateDir / kEndpointFile); !renamed)
    return fail("更新后台服务配置失败：" + renamed.error().message());
  return {};
}

Result<ResolvedEndpoint> resolveDaemonEndpoint(const std::function<Result<std::filesystem::path>()>& dataDirectory) {
  auto data = dataDirectory();
  if (!data) return fail(data.error());
  // Whatever endpoint.json names, only the fixed endpoint is ever used, so
  // the file is not consulted here.
  return ResolvedEndpoint{std::string(kDaemonEndpoint), *data / kDaemonStateFolder};
}

}  // namespace orvane::desktop
