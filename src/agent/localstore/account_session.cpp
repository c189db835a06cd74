#include "agent/localstore/account_session.h"

#include <functional>
#include <optional>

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

// Members that hold a credential, wherever they stand in a value.
constexpr std::string_view kSecretMembers[] = {"accessToken", "refreshToken", "apiKey"};

std::optional<std::string_view> secretMember(std::string_view key) {
  for (const std::string_view name : kSecretMembers) {
    if (unicode::equalFold(key, name)) return name;
  }
  return std::nullopt;
}

// Binds a sealed secret to its place ("account_auth_session.accessToken"):
// it cannot be moved to another key or member.
std::string additionalData(std::string_view key, std::string_view member) {
  return std::string(key) + "." + std::string(member);
}

// JSON text held in a string (a value the page stored already encoded).
std::optional<json::Value> embeddedJson(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with('{') && !text.starts_with('[')) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
  return std::move(*parsed);
}

// Applies `change` to every secret member string at any depth, also inside
// JSON text held in strings; true when something changed.
using SecretChange = std::function<Result<bool>(json::Value& member, std::string_view name)>;
Result<bool> eachSecret(json::Value& value, const SecretChange& change) {
  bool changed = false;
  if (auto inner = embeddedJson(value)) {
    auto innerChanged = eachSecret(*inner, change);
    if (!innerChanged) return innerChanged;
    if (*innerChanged) value = json::marshal(*inner);
    return *innerChanged;
  }
  if (value.is_array()) {
    for (json::Value& item : value) {
      auto itemChanged = eachSecret(item, change);
      if (!itemChanged) return itemChanged;
      changed = *itemChanged || changed;
    }
    return changed;
  }
  if (!value.is_object()) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    json::Value& member = it.value();
    const auto name = secretMember(it.key());
    auto memberChanged = name && member.is_string() ? change(member, *name) : eachSecret(member, change);
    if (!memberChanged) return memberChanged;
    changed = *memberChanged || changed;
  }
  return changed;
}

constexpr auto kAccountSessionRecord = json::record<AccountSession>(
    "taskdaemon.catalogSession", json::field("accountId", &AccountSession::accountId),
    json::field("accessToken", &AccountSession::accessToken));

}  // namespace

Result<std::string> sealSecrets(const Store& store, std::string_view key, std::string_view valueText) {
  auto value = json::parse(valueText);
  if (!value) return fail("invalid state value");
  auto sealed = eachSecret(*value, [&](json::Value& member, std::string_view name) -> Result<bool> {
    const std::string& text = member.get_ref<const std::string&>();
    if (text.empty() || text.starts_with(kSealedPrefix)) return false;
    auto box = store.sealSecret(text, additionalData(key, name));
    if (!box) return fail(box.error());
    member = std::string(kSealedPrefix) + *box;
    return true;
  });
  if (!sealed) return fail(sealed.error());
  return json::marshal(*value);
}

Result<std::string> openSecrets(const Store& store, std::string_view key, std::string_view storedText) {
  auto value = json::parse(storedText);
  if (!value) return std::string(storedText);
  auto opened = eachSecret(*value, [&](json::Value& member, std::string_view name) -> Result<bool> {
    const std::string_view text = member.get_ref<const std::string&>();
    if (!text.starts_with(kSealedPrefix)) return false;
    auto clear = store.openSecret(text.substr(kSealedPrefix.size()), additionalData(key, name));
    if (!clear) return fail(clear.error());
    member = std::move(*clear);
    return true;
  });
  if (!opened) return fail(opened.error());
  if (!*opened) return std::string(storedText);
  return json::marshal(*value);
}

Result<std::string> sealAuthSession(const Store& store, std::string_view valueText) {
  return sealSecrets(store, kAccountAuthSessionKey, valueText);
}

Result<std::string> openAuthSession(const Store& store, std::string_view storedText) {
  return openSecrets(store, kAccountAuthSessionKey, storedText);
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
                                  additionalData(kAccountAuthSessionKey, "accessToken"));
    session->accessToken = token ? std::move(*token) : std::string();
  }
  return std::move(*session);
}

}  // namespace orvane::localstore
