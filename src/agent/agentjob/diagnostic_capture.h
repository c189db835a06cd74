#pragma once
// The warnings and errors of a running job, held in memory so that a failed
// job can classify its failure and send them to the platform service. A
// capture handler sits in front of the job's own log output: every record
// still reaches that output, and records of warning level and above are also
// kept, redacted, as diagnostic events.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/platformclient/records.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// The newest events of one job, oldest first; shared by every logger of the
// job and safe from any thread.
class DiagnosticCollector {
 public:
  static constexpr std::size_t kMaxEvents = 64;

  void add(std::string time, std::string level, std::string component, std::string message, std::string detail);
  std::vector<platformclient::DiagnosticEvent> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::deque<platformclient::DiagnosticEvent> events_;
};

class CaptureHandler final : public log::Handler {
 public:
  CaptureHandler(std::shared_ptr<const log::Handler> next, std::shared_ptr<DiagnosticCollector> collector,
                 std::vector<log::Attr> attrs = {});

  bool enabled(log::Level level) const override;
  void handle(const log::Record& record) const override;
  std::shared_ptr<const log::Handler> withAttrs(std::vector<log::Attr> attrs) const override;

 private:
  std::shared_ptr<const log::Handler> next_;
  std::shared_ptr<DiagnosticCollector> collector_;
  std::vector<log::Attr> attrs_;
};

// A logger that writes through `next` and captures into `collector`.
log::StructuredLogger capturingLogger(const log::StructuredLogger& next,
                                      std::shared_ptr<DiagnosticCollector> collector);

// "WARN", "ERROR", and for levels between or above them the nearest lower
// name with the difference ("WARN+2", "ERROR+4").
std::string capturedLevelName(log::Level level);

}  // namespace orvane::agentjob
