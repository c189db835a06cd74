#pragma once
// The adapter of agents whose native sessions the system cannot resume: it
// answers every operation with nothing.

#include "agent/sessionadapter/adapter.h"

namespace orvane::sessionadapter {

class noResume final : public Adapter {
 public:
  std::vector<std::string> CaptureBaseline(std::string_view) const override { return {}; }
  std::string CaptureNativeID(std::string_view) const override { return {}; }
  std::string ConfirmCandidate(std::string_view, std::string_view, std::string_view,
                               const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<NativeSessionCandidate> Discover(std::string_view) const override { return {}; }
  bool ResumeSupported() const override { return false; }
  bool TrustCapturedID() const override { return false; }
};

}  // namespace orvane::sessionadapter
