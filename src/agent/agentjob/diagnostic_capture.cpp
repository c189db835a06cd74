#include "agent/agentjob/diagnostic_capture.h"

#include <array>
#include <string_view>

#include "agent/agentjob/redaction.h"
#include "common/time_format.h"

namespace orvane::agentjob {
namespace {

// The attributes that describe what failed; everything else stays out of
// the event.
constexpr std::array<std::string_view, 9> kDetailKeys = {"error",   "host",   "targetHost", "workerHost", "status",
                                                         "package", "action", "methodId",   "scriptId"};

bool isDetailKey(std::string_view key) {
  for (const auto detailKey : kDetailKeys) {
    if (key == detailKey) return true;
  }
  return false;
}

struct EventText {
  std::string component;
  std::string detail;

  void take(const log::Attr& attr) {
    if (attr.key == "component") {
      component = attr.value.text();
    } else if (isDetailKey(attr.key)) {
      if (!detail.empty()) detail += ' ';
      detail += attr.key;
      detail += '=';
      detail += attr.value.text();
    }
  }
};

}  // namespace

void DiagnosticCollector::add(std::string time, std::string level, std::string component, std::string message,
                              std::string detail) {
  const std::lock_guard lock(mu_);
  events_.push_back({std::move(time), std::move(level), std::move(component), std::move(message), std::move(detail)});
  while (events_.size() > kMaxEvents) events_.pop_front();
}

std::vector<platformclient::DiagnosticEvent> DiagnosticCollector::snapshot() const {
  const std::lock_guard lock(mu_);
  return {events_.begin(), events_.end()};
}

CaptureHandler::CaptureHandler(std::shared_ptr<const log::Handler> next, std::shared_ptr<DiagnosticCollector> collector,
                               std::vector<log::Attr> attrs)
    : next_(std::move(next)), collector_(std::move(collector)), attrs_(std::move(attrs)) {}

bool CaptureHandler::enabled(log::Level level) const { return next_->enabled(level); }

void CaptureHandler::handle(const log::Record& record) const {
  if (static_cast<int>(record.level) >= static_cast<int>(log::Level::warn)) {
    EventText text;
    for (const auto& attr : attrs_) text.take(attr);
    for (const auto& attr : record.attrs) text.take(attr);
    collector_->add(timefmt::formatRFC3339NanoLocal(record.time), capturedLevelName(record.level),
                    redactDiagnostic(text.component, kShortTextLimit), redactDiagnostic(record.msg, kMessageLimit),
                    redactDiagnostic(text.detail, kDetailLimit));
  }
  next_->handle(record);
}

std::shared_ptr<const log::Handler> CaptureHandler::withAttrs(std::vector<log::Attr> attrs) const {
  std::vector<log::Attr> all = attrs_;
  all.insert(all.end(), attrs.begin(), attrs.end());
  return std::make_shared<CaptureHandler>(next_->withAttrs(std::move(attrs)), collector_, std::move(all));
}

log::StructuredLogger capturingLogger(const log::StructuredLogger& next,
                                      std::shared_ptr<DiagnosticCollector> collector) {
  return log::StructuredLogger(std::make_shared<CaptureHandler>(next.asHandler(), std::move(collector)));
}

std::string capturedLevelName(log::Level level) {
  const int value = static_cast<int>(level);
  const int error = static_cast<int>(log::Level::error);
  const int warn = static_cast<int>(log::Level::warn);
  const auto named = [](std::string name, int difference) {
    return difference == 0 ? name : name + "+" + std::to_string(difference);
  };
  if (value >= error) return named("ERROR", value - error);
  return named("WARN", value - warn);
}

}  // namespace orvane::agentjob
