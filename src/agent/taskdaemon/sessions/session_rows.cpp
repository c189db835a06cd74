#include "agent/taskdaemon/sessions/session_rows.h"

#include "agent/localstore/store.h"
#include "common/gofmt.h"

namespace orvane::taskdaemon {
namespace {

// Marks a sealed token, so that a token stored in the clear still reads.
constexpr std::string_view kSealedPrefix = "orvane-sealed:v1:";

// Binds a sealed token to its session: it cannot be moved to another row.
std::string tokenAdditionalData(std::string_view sessionId) { return "session.token:" + std::string(sessionId); }

}  // namespace

Result<localstore::SessionRow> sessionRow(const localstore::Store& store, const Session& session) {
  Session stored = session;
  stored.attached = false;
  stored.attachmentKind.clear();
  if (!stored.token.empty()) {
    auto sealed = store.sealSecret(stored.token, tokenAdditionalData(stored.sessionId));
    if (!sealed) return fail(errorf("seal session token: %w", sealed.error()));
    stored.token = std::string(kSealedPrefix) + *sealed;
  }
  auto payload = json::marshalChecked(toJson(stored));
  if (!payload) return fail(payload.error());
  return localstore::SessionRow{session.sessionId,     session.agentId, session.status,
                                session.workingDirectory, session.pid,  session.nativeSessionId,
                                std::move(*payload)};
}

Result<Session> sessionFromPayload(const localstore::Store& store, std::string_view sessionId,
                                   std::string_view payload) {
  auto value = json::parse(payload);
  if (!value) return fail(errorf("decode persisted session %s: %w", sessionId, value.error()));
  auto session = decodeSession(*value);
  if (!session) return fail(errorf("decode persisted session %s: %w", sessionId, session.error()));
  if (std::string_view token = session->token; token.starts_with(kSealedPrefix)) {
    auto opened = store.openSecret(token.substr(kSealedPrefix.size()), tokenAdditionalData(session->sessionId));
    if (!opened) return fail(errorf("open session token %s: %w", sessionId, opened.error()));
    session->token = std::move(*opened);
  }
  return session;
}

}  // namespace orvane::taskdaemon
