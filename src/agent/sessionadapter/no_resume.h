#pragma once
// The adapter of agents whose native sessions the system cannot resume: it
// answers every operation with nothing.

#include "agent/sessionadapter/adapter.h"

namespace orvane::sessionadapter {

class NoResume final : public Adapter {
 public:
  std::vector<std::string> captureBaseline(std::string_view) const override { return {}; }
  std::string captureNativeId(std::string_view) const override { return {}; }
  std::string confirmCandidate(std::string_view, std::string_view, std::string_view,
                               const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<NativeSessionCandidate> discover(std::string_view) const override { return {}; }
  bool resumeSupported() const override { return false; }
  bool trustCapturedId() const override { return false; }
};

}  // namespace orvane::sessionadapter
