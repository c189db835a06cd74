#pragma once
// The value every routing action takes: all members optional, read as the
// daemon reads every request (lenient keys, unknown members ignored).

#include <string>

#include "agent/routingplan/plan.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

struct RoutingActionValue {
  std::string apiUrl;
  routingplan::Plan plan;
  std::string token;
  routingplan::Candidate candidate;
};

// Null reads as every member empty; the decoder's text on a bad value.
Result<RoutingActionValue> decodeRoutingActionValue(const json::Value& value);

}  // namespace orvane::taskdaemon
