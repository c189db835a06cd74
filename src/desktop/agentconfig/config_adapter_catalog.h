#pragma once
// Where the configuration commands learn which configuration adapter serves
// an agent: its entry of the agent catalog. Without one in the managed state
// the commands read the desktop's agent catalog; a test registers its own.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::desktop {

// What a catalog entry says about configuration: the adapter id (empty when
// the entry gives none or gives something other than a text) and the
// adapter's description (null when none).
struct ConfigAdapterEntry {
  std::string adapterId;
  json::Value adapter;
};

class ConfigAdapterCatalog {
 public:
  virtual ~ConfigAdapterCatalog() = default;
  // The agent's entry; a failed lookup is the user's text.
  virtual Result<ConfigAdapterEntry> configAdapter(std::string_view platformApiUrl, std::string_view agent) = 0;
};

}  // namespace orvane::desktop
