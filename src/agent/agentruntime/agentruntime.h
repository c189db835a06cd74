#pragma once
// The daemon's one entry to an agent's session behaviour. Where an agent
// behaves differently by version or platform, a table of variant rules picks
// the variant per feature; the most specific matching rule wins. The
// built-in table is empty, so every resolution gives "default".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessionadapter/adapter.h"

namespace orvane::agentruntime {

// Names an ability of an agent whose form may vary by version or platform.
using Feature = std::string_view;
// The one feature resolved today: its variant picks the native session adapter.
inline constexpr Feature kFeatureSessionID = "session-id";
inline constexpr std::string_view kDefaultVariant = "default";

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual std::string id() const = 0;
  virtual std::shared_ptr<const sessionadapter::Adapter> sessionAdapter() const = 0;
  // The variant of `feature` for this adapter's agent, version and platform
  // over the built-in rules.
  virtual std::string variant(Feature feature) const = 0;
};

struct VariantRule {
  std::string agentID;
  // Empty or "*": every platform.
  std::string platform;
  std::string feature;
  std::string exactVersion;
  std::string minVersion;
  std::string maxVersion;
  // A blank variant never applies.
  std::string variant;
};

// The built-in rule table (empty).
const std::vector<VariantRule>& builtinRules();

std::string resolveVariantFromRules(const std::vector<VariantRule>& rules, std::string_view agentID,
                                    std::string_view version, std::string_view platform, Feature feature);
// resolveVariantFromRules over the built-in table.
std::string resolveVariant(std::string_view agentID, std::string_view version, std::string_view platform,
                           Feature feature);

// A blank platform becomes this machine's platform key. The native session
// profile is raw JSON from the session's record (may be empty).
std::shared_ptr<const Adapter> forVersion(std::string_view agentID, std::string_view version,
                                          std::string_view platform, std::string_view nativeSessionProfile);
// forVersion with no version, this machine's platform key and no profile.
std::shared_ptr<const Adapter> forAgent(std::string_view agentID);

}  // namespace orvane::agentruntime
