#pragma once
// The control lease of a session: which attachment's input reaches the
// agent, how long it holds, and how answers show it.

#include <chrono>
#include <optional>

#include "agent/taskdaemon/sessions/session_entry.h"
#include "common/error.h"

namespace orvane::taskdaemon {

using LeaseClock = std::chrono::steady_clock;

// The lease that the control actions acquire and renew.
inline constexpr std::chrono::milliseconds kSessionControlLease = std::chrono::seconds(6);

// A running session whose controller has no deadline or one after `now`.
bool leaseLive(const ManagedSession& entry, LeaseClock::time_point now);
// The record as answers show it: attached, with the controller's kind,
// exactly while the lease is live.
Session sessionWithController(const ManagedSession& entry, LeaseClock::time_point now);
void clearController(ManagedSession& entry);

// Whether a failed exchange with a session host means that the host is
// gone: every failure but a time-out. No error is no failure.
bool definitiveSessionHostFailure(const std::optional<Error>& error);

}  // namespace orvane::taskdaemon
