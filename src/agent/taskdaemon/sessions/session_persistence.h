#pragma once
// The rules that bring stored session records to the current form when a
// daemon starts: the native identity of records written by older daemons,
// and which ended sessions still deserve a try to confirm their candidate.

#include <functional>
#include <string>
#include <string_view>

#include "agent/taskdaemon/ipc/session_record.h"

namespace orvane::taskdaemon {

// The daemon key under which sessions were kept before the sessions table.
inline constexpr std::string_view kLegacySessionsKey = "daemon_sessions";
// The daemon key listing the sessions whose hosts are being started.
inline constexpr std::string_view kStartingSessionsKey = "session_hosts_starting";

// Asks the agent of `session` whether its files hold the native session
// `candidate` in the session's working directory (no baseline); the
// confirmed identifier, or empty.
using NativeCandidateConfirmer = std::function<std::string(const Session& session, std::string_view candidate,
                                                           std::string_view observationStartedAt)>;
// The agent's own adapter, chosen through the runtime variant rules.
std::string confirmWithAgentAdapter(const Session& session, std::string_view candidate,
                                    std::string_view observationStartedAt);

// Settles the native identity of a loaded record in place.
void normalizePersistedNativeIdentity(Session& record,
                                      const NativeCandidateConfirmer& confirm = confirmWithAgentAdapter);

// An ended session whose unconfirmed candidate may still be confirmed.
bool shouldRehydrateNativeSession(const Session& record);

}  // namespace orvane::taskdaemon
