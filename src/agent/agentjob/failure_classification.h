#pragma once
// The class and stage of a failed install, upgrade or uninstall, read from
// the failure text and the job's captured events; sent with uninstall
// diagnostics.

#include <optional>
#include <span>
#include <string>

#include "agent/platformclient/records.h"
#include "common/error.h"

namespace orvane::agentjob {

struct FailureClass {
  std::string errorClass;
  std::string stage;

  bool operator==(const FailureClass&) const = default;
};

// Both texts are empty when there is no error.
FailureClass classifyInstallFailure(const std::optional<Error>& error,
                                    std::span<const platformclient::DiagnosticEvent> events);

}  // namespace orvane::agentjob
