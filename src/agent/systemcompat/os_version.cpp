#include "agent/systemcompat/os_version.h"

#include <algorithm>
#include <charconv>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::systemcompat {
namespace {

// What the check reads of an effective configuration.
struct SystemRequirements {
  std::string minimumOsVersion;
};
struct EffectiveConfig {
  SystemRequirements systemRequirements;
};

constexpr auto kRequirementsRecord = json::record<SystemRequirements>(
    "struct", json::field("minimumOsVersion", &SystemRequirements::minimumOsVersion));
constexpr auto kEffectiveConfigRecord = json::record<EffectiveConfig>(
    "struct", json::field("systemRequirements", &EffectiveConfig::systemRequirements, kRequirementsRecord));

}  // namespace

Result<std::string> currentOSVersion() { return platform::readOsVersion(); }

Result<std::vector<std::uint32_t>> versionParts(std::string_view version) {
  version = unicode::trimSpace(version);
  if (version.empty()) return fail("version is empty");
  std::vector<std::uint32_t> parts;
  for (std::size_t start = 0;;) {
    const auto dot = version.find('.', start);
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return fail("version contains an empty component");
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
      return fail("version contains a non-numeric component");
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<bool> versionAtLeast(std::string_view current, std::string_view minimum) {
  const auto have = versionParts(current);
  if (!have) return fail(errorf("invalid current version %q: %w", current, have.error()));
  const auto want = versionParts(minimum);
  if (!want) return fail(errorf("invalid minimum version %q: %w", minimum, want.error()));
  for (std::size_t i = 0; i < std::max(have->size(), want->size()); ++i) {
    const std::uint32_t a = i < have->size() ? (*have)[i] : 0;
    const std::uint32_t b = i < want->size() ? (*want)[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

Result<std::string> minimumOSVersion(std::string_view effectiveConfig) {
  if (effectiveConfig.empty()) return std::string();
  const auto decoded = [&]() -> Result<std::string> {
    auto config = json::parse(effectiveConfig);
    if (!config) return fail(config.error());
    auto read = json::read(kEffectiveConfigRecord, *config);
    if (!read) return fail(read.error());
    return std::move(read->systemRequirements.minimumOsVersion);
  }();
  if (!decoded) return fail(errorf("decode system requirements: %w", decoded.error()));
  const std::string minimum(unicode::trimSpace(*decoded));
  if (minimum.empty()) return minimum;
  if (auto parts = versionParts(minimum); !parts)
    return fail(errorf("invalid minimum OS version %q: %w", minimum, parts.error()));
  return minimum;
}

Status checkVersion(std::string_view effectiveConfig, const std::function<Result<std::string>()>& currentVersion) {
  const auto minimum = minimumOSVersion(effectiveConfig);
  if (!minimum) return fail(minimum.error());
  if (minimum->empty()) return {};
  const auto current = currentVersion();
  if (!current) return fail(errorf("无法确认当前系统版本：%w", current.error()));
  const auto supported = versionAtLeast(*current, *minimum);
  if (!supported) return fail(errorf("无法比较当前系统版本：%w", supported.error()));
  if (!*supported) return fail(sprintf("不支持该系统版本：需要 %s 或更高版本，当前为 %s", *minimum, *current));
  return {};
}

Status checkCurrent(std::string_view effectiveConfig) { return checkVersion(effectiveConfig, currentOSVersion); }

}  // namespace orvane::systemcompat
