#include "agent/agentruntime/agentruntime.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::agentruntime {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first run of digits and dot-separated digit groups in the trimmed text
// ("v1.2.3-beta" reads as 1.2.3); nullopt when there is none or a part does
// not fit a signed 64-bit integer.
std::optional<std::vector<std::int64_t>> versionParts(std::string_view text) {
  text = unicode::trimSpace(text);
  std::size_t i = 0;
  while (i < text.size() && !isDigit(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  std::vector<std::int64_t> parts;
  while (true) {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc() || end != text.data() + i) return std::nullopt;
    parts.push_back(value);
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
      ++i;
      continue;
    }
    return parts;
  }
}

// <0, 0, >0, or nullopt when either text is no version. Missing parts count 0.
std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const auto left = versionParts(a);
  const auto right = versionParts(b);
  if (!left || !right) return std::nullopt;
  const std::size_t n = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < left->size() ? (*left)[i] : 0;
    const std::int64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool versionMatches(const VariantRule& rule, std::string_view version) {
  version = unicode::trimSpace(version);
  if (!rule.exactVersion.empty()) {
    const auto c = compareVersions(version, rule.exactVersion);
    if (!c || *c != 0) return false;
  }
  if (!rule.minVersion.empty()) {
    const auto c = compareVersions(version, rule.minVersion);
    if (!c || *c < 0) return false;
  }
  if (!rule.maxVersion.empty()) {
    const auto c = compareVersions(version, rule.maxVersion);
    if (!c || *c > 0) return false;
  }
  return true;
}

std::string platformName(std::string_view platform) {
  std::string name = unicode::toLower(unicode::trimSpace(platform));
  if (name == "darwin") name = "macos";
  return name;
}

bool platformMatches(std::string_view rulePlatform, std::string_view platform) {
  const std::string rule = platformName(rulePlatform);
  if (rule.empty() || rule == "*") return true;
  const std::string given = platformName(platform);
  if (given.empty()) return false;
  if (given == rule) return true;
  // A family rule matches every architecture of its family; "linux" is this
  // build's counterpart of the "windows" family.
  for (const std::string_view family : {"windows", "macos", "linux"}) {
    if (rule == family && given.starts_with(std::string(family) + "-")) return true;
  }
  return false;
}

bool ruleMatches(const VariantRule& rule, std::string_view agentID, std::string_view version,
                 std::string_view platform, Feature feature) {
  return unicode::trimSpace(rule.agentID) == unicode::trimSpace(agentID) && rule.feature == feature &&
         platformMatches(rule.platform, platform) && versionMatches(rule, version);
}

int ruleSpecificity(const VariantRule& rule) {
  const std::string_view platform = unicode::trimSpace(rule.platform);
  int score = 0;
  if (!platform.empty() && platform != "*") score += 100;
  if (!rule.exactVersion.empty()) score += 8;
  if (!rule.minVersion.empty()) score += 1;
  if (!rule.maxVersion.empty()) score += 1;
  return score;
}

class ProfileAdapter final : public Adapter {
 public:
  ProfileAdapter(std::string agentID, std::shared_ptr<const sessionadapter::Adapter> sessionAdapter,
                 std::string version, std::string platform)
      : agentID_(std::move(agentID)),
        sessionAdapter_(std::move(sessionAdapter)),
        version_(std::move(version)),
        platform_(std::move(platform)) {}

  std::string id() const override { return agentID_; }
  std::shared_ptr<const sessionadapter::Adapter> sessionAdapter() const override { return sessionAdapter_; }
  std::string variant(Feature feature) const override {
    return resolveVariant(agentID_, version_, platform_, feature);
  }

 private:
  const std::string agentID_;
  const std::shared_ptr<const sessionadapter::Adapter> sessionAdapter_;
  const std::string version_;
  const std::string platform_;
};

}  // namespace

const std::vector<VariantRule>& builtinRules() {
  static const std::vector<VariantRule> rules;
  return rules;
}

std::string resolveVariantFromRules(const std::vector<VariantRule>& rules, std::string_view agentID,
                                    std::string_view version, std::string_view platform, Feature feature) {
  std::string variant(kDefaultVariant);
  int best = -1;
  for (const VariantRule& rule : rules) {
    const std::string_view name = unicode::trimSpace(rule.variant);
    if (name.empty() || !ruleMatches(rule, agentID, version, platform, feature)) continue;
    if (const int score = ruleSpecificity(rule); score > best) {
      variant = name;
      best = score;
    }
  }
  return variant;
}

std::string resolveVariant(std::string_view agentID, std::string_view version, std::string_view platform,
                           Feature feature) {
  return resolveVariantFromRules(builtinRules(), agentID, version, platform, feature);
}

std::shared_ptr<const Adapter> forVersion(std::string_view agentID, std::string_view version,
                                          std::string_view platform, std::string_view nativeSessionProfile) {
  if (unicode::trimSpace(platform).empty()) platform = platform::kPlatformKey;
  const std::string variant = resolveVariant(agentID, version, platform, kFeatureSessionID);
  return std::make_shared<ProfileAdapter>(std::string(unicode::trimSpace(agentID)),
                                          sessionadapter::forVariant(agentID, variant, nativeSessionProfile),
                                          std::string(unicode::trimSpace(version)),
                                          std::string(unicode::trimSpace(platform)));
}

std::shared_ptr<const Adapter> forAgent(std::string_view agentID) {
  return forVersion(agentID, "", platform::kPlatformKey, "");
}

}  // namespace orvane::agentruntime
