#pragma once
// The minimum operating-system version that an agent's published
// configuration may demand, checked before an install or upgrade runs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::systemcompat {

// The running system's version, "%d.%d.%d".
Result<std::string> currentOSVersion();

// Decimal components of a version text ("10.0.22631"), white space around it
// ignored; each must fit 32 bits.
Result<std::vector<std::uint32_t>> versionParts(std::string_view version);

// Compares component by component, a missing component counting as 0.
Result<bool> versionAtLeast(std::string_view current, std::string_view minimum);

// systemRequirements.minimumOsVersion of the effective configuration (raw
// JSON), trimmed; empty when the configuration demands none.
Result<std::string> minimumOSVersion(std::string_view effectiveConfig);

// Refuses (in Chinese, for the user) a system older than the configuration's
// minimum. `currentVersion` stands in for currentOSVersion.
Status checkVersion(std::string_view effectiveConfig, const std::function<Result<std::string>()>& currentVersion);
// The same against the running system.
Status checkCurrent(std::string_view effectiveConfig);

}  // namespace orvane::systemcompat
