#include "agent/taskdaemon/apirouter/routing_action_value.h"

#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

// Plan and candidate are read by their own tables once present.
struct RawValue {
  std::string apiUrl;
  json::Value plan;
  std::string token;
  json::Value candidate;
};

constexpr auto kRawValueRecord = json::record<RawValue>(
    "taskdaemon.routingActionValue",
    json::field("apiUrl", &RawValue::apiUrl),
    json::field("plan", &RawValue::plan, json::undecoded("routingplan.Plan")),
    json::field("token", &RawValue::token),
    json::field("candidate", &RawValue::candidate, json::undecoded("routingplan.Candidate")));

}  // namespace

Result<RoutingActionValue> decodeRoutingActionValue(const json::Value& value) {
  RoutingActionValue out;
  if (value.is_null()) return out;
  auto raw = json::read(kRawValueRecord, value);
  if (!raw) return fail(raw.error());
  out.apiUrl = std::move(raw->apiUrl);
  out.token = std::move(raw->token);
  if (raw->plan.is_object()) {
    auto plan = routingplan::decodePlan(raw->plan);
    if (!plan) return fail(plan.error());
    out.plan = std::move(*plan);
  }
  if (raw->candidate.is_object()) {
    auto candidate = routingplan::decodeCandidate(raw->candidate);
    if (!candidate) return fail(candidate.error());
    out.candidate = std::move(*candidate);
  }
  return out;
}

}  // namespace orvane::taskdaemon
