#include "desktop/records/helper_outputs.h"

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

Result<DetectionOutput> decodeDetectionOutput(std::string_view line) {
  return strict::decode<DetectionOutput>(line, records::kDetectionOutput);
}

Result<RuntimeProfile> decodeRuntimeProfile(std::string_view output) {
  return strict::decode<RuntimeProfile>(output, records::kRuntimeProfile);
}

Result<std::vector<CatalogAgentKey>> decodeCatalogAgentKeys(std::string_view output) {
  return strict::decode<std::vector<CatalogAgentKey>>(output, records::kCatalogAgentKey);
}

Result<PersistentSettings> decodePersistentSettings(std::string_view text) {
  return strict::decode<PersistentSettings>(text, records::kPersistentSettings);
}

std::string writePersistentSettings(const PersistentSettings& settings) {
  return strict::directValue(settings, records::kPersistentSettings)
      .dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace orvane::desktop
