#include "agent/localstore/account_session.h"

#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::localstore {
namespace {

// Marks a sealed member, so that values stored in the clear by an older
// daemon still read back.
constexpr std::string_view kSealedPrefix = "orvane-sealed:v1:";
// Binds a sealed token to its place: it cannot be moved to another key.
constexpr std::string_view kTokenAdditionalData = "account_auth_session.accessToken";

bool isTokenMember(std::string_view key) { return unicode::equalFold(key, "accessToken"); }

constexpr auto kAccountSessionRecord = json::record<AccountSession>(
    "taskdaemon.catalogSession", json::field("accountId", &AccountSession::accountId),
    json::field("accessToken", &AccountSession::accessToken));

}  // namespace

Result<std::string> sealAuthSession(const Store& store, std::string_view valueText) {
  auto value = json::parse(valueText);
  if (!value) return fail("invalid state value");
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      json::Value& member = it.value();
      if (!isTokenMember(it.key()) || !member.is_string() || member.get_ref<const std::string&>().empty()) continue;
      auto sealed = store.sealSecret(member.get_ref<const std::string&>(), kTokenAdditionalData);
      if (!sealed) return fail(sealed.error());
      member = std::string(kSealedPrefix) + *sealed;
    }
  }
  return json::marshal(*value);
}

Result<std::string> openAuthSession(const Store& store, std::string_view storedText) {
  auto value = json::parse(storedText);
  if (!value || !value->is_object()) return std::string(storedText);
  bool changed = false;
  for (auto it = value->begin(); it != value->end(); ++it) {
    json::Value& member = it.value();
    if (!isTokenMember(it.key()) || !member.is_string()) continue;
    const std::string_view text = member.get_ref<const std::string&>();
    if (!text.starts_with(kSealedPrefix)) continue;
    auto opened = store.openSecret(text.substr(kSealedPrefix.size()), kTokenAdditionalData);
    if (!opened) return fail(opened.error());
    member = std::move(*opened);
    changed = true;
  }
  if (!changed) return std::string(storedText);
  return json::marshal(*value);
}

Result<AccountSession> readAccountSession(Store& store) {
  auto stored = store.getRaw(kAccountAuthSessionKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return AccountSession{};
  auto value = json::parse(**stored);
  if (!value) return AccountSession{};
  auto session = json::read(kAccountSessionRecord, *value);
  if (!session) return AccountSession{};
  // A token that no longer opens is as good as none: the user signs in again.
  if (session->accessToken.starts_with(kSealedPrefix)) {
    auto token = store.openSecret(std::string_view(session->accessToken).substr(kSealedPrefix.size()),
                                  kTokenAdditionalData);
    session->accessToken = token ? std::move(*token) : std::string();
  }
  return std::move(*session);
}

}  // namespace orvane::localstore
