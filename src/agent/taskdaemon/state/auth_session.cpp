#include "agent/taskdaemon/state/auth_session.h"

#include "agent/localstore/store.h"
#include "common/json.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

// Marks a sealed member, so that values stored in the clear by an older
// daemon still read back.
constexpr std::string_view kSealedPrefix = "orvane-sealed:v1:";
// Binds a sealed token to its place: it cannot be moved to another key.
constexpr std::string_view kTokenAdditionalData = "account_auth_session.accessToken";

bool isTokenMember(std::string_view key) { return unicode::equalFold(key, "accessToken"); }

}  // namespace

Result<std::string> sealAuthSession(const localstore::Store& store, std::string_view valueText) {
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

Result<std::string> openAuthSession(const localstore::Store& store, std::string_view storedText) {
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

}  // namespace orvane::taskdaemon
