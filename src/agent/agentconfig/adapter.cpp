#include "agent/agentconfig/adapter.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "common/env_expand.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace orvane::agentconfig {
namespace {

constexpr std::array kKinds{kJsonProviderList, kTomlProviderList, kYamlProviderList, kDotenvProviderList,
                            kDeepSeekHarnessSettings};

struct Descriptor {
  std::string id;
  std::string kind;
  std::vector<std::string> paths;
};

constexpr auto kDescriptorRecord =
    json::record<Descriptor>("agentconfig.Descriptor", json::field("id", &Descriptor::id),
                             json::field("kind", &Descriptor::kind), json::field("paths", &Descriptor::paths));

Result<Descriptor> decodeDescriptor(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return json::read(kDescriptorRecord, *value);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The resolved form of one descriptor path.
Result<std::string> resolvePath(std::string_view declared) {
  const std::string_view trimmed = unicode::trimSpace(declared);
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return fail("config adapter path is invalid");
  }
  std::filesystem::path path(expandEnvironment(trimmed));
  if (!path.is_absolute()) {
    auto cwd = platform::workingDirectory();
    if (!cwd) return fail(errorf("resolve config adapter path: %w", cwd.error()));
    path = std::filesystem::path(*cwd) / path;
  }
  return PathPolicy::host().clean(path.string());
}

}  // namespace

std::string expandEnvironment(std::string_view text) {
  const std::string home = platform::homeDir().string();
  std::string out(text);
  if (!home.empty()) {
    // The POSIX spelling of the home folder, at the start of a path only.
    if (out == "~" || out.starts_with("~/")) out.replace(0, 1, home);
    replaceAll(out, "${HOME}", home);
  }
  out = envexpand::expandShellReferences(out, platform::environmentVariable);
  if (!home.empty()) {
    replaceAll(out, "%USERPROFILE%", home);
    replaceAll(out, "%HOME%", home);
  }
  return envexpand::expandPercentReferences(out, platform::environmentVariable);
}

std::vector<std::string> uniquePaths(const std::vector<std::string>& paths, const PathPolicy& pathRules) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    const bool seen =
        std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return pathRules.equal(k, path); });
    if (!seen) kept.push_back(path);
  }
  return kept;
}

Adapter adapterForId(std::string_view, std::string_view agentId) { return Adapter{std::string(agentId), {}, {}}; }

Result<Adapter> adapterForDescriptor(std::string_view descriptorJson, std::string_view agentId,
                                     const PathPolicy& pathRules) {
  auto descriptor = decodeDescriptor(descriptorJson);
  if (!descriptor) return fail(errorf("decode config adapter: %w", descriptor.error()));
  if (std::find(kKinds.begin(), kKinds.end(), descriptor->kind) == kKinds.end()) {
    return fail(sprintf("unsupported config adapter kind %q", descriptor->kind));
  }
  if (descriptor->paths.empty() || descriptor->paths.size() > kMaxAdapterPaths) {
    return fail("config adapter paths are required");
  }
  const bool deepSeek = descriptor->kind == kDeepSeekHarnessSettings;
  if (deepSeek && descriptor->paths.size() != 2) {
    return fail("DeepSeek Harness 配置适配器必须声明 settings.yaml 和 .credentials.yaml 两个路径");
  }
  std::vector<std::string> resolved;
  for (const std::string& declared : descriptor->paths) {
    auto path = resolvePath(declared);
    if (!path) return fail(path.error());
    resolved.push_back(std::move(*path));
  }
  resolved = uniquePaths(resolved, pathRules);
  if (deepSeek && resolved.size() < 2) {
    return fail("DeepSeek Harness 配置适配器必须声明两个不同的配置文件路径");
  }
  return Adapter{std::string(unicode::trimSpace(agentId)), descriptor->kind, std::move(resolved)};
}

Result<std::string> locate(const Adapter& adapter) {
  if (adapter.paths.empty()) return fail("agent configuration path is not supported");
  for (const std::string& path : adapter.paths) {
    if (path.empty()) continue;
    auto status = platform::fileStatus(path);
    if (status && !status->directory) return path;
  }
  return adapter.paths.front();
}

}  // namespace orvane::agentconfig
