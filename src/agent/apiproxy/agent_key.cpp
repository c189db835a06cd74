#include "agent/apiproxy/agent_key.h"

#include "agent/apiproxy/upstream.h"
#include "common/crypto.h"
#include "common/unicode.h"

namespace orvane::apiproxy {

bool isAgentPath(std::string_view rawPath) {
  if (rawPath.starts_with('/')) rawPath.remove_prefix(1);
  return rawPath.starts_with("agents/");
}

bool hasDotSegment(std::string_view rawPath) {
  std::string decoded;
  if (!net::pathUnescape(rawPath, decoded)) decoded = std::string(rawPath);
  std::string_view rest = decoded;
  while (true) {
    const auto end = rest.find_first_of("/\\");
    const std::string_view segment = rest.substr(0, end);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

bool presentsAgentKey(const net::Headers& headers, std::string_view rawQuery, std::string_view key) {
  bool match = false;
  const auto check = [&](std::string_view presented) {
    // No short cut: every place is compared, so the time says nothing.
    match = crypto::constantTimeEqual(presented, key) || match;
  };
  for (const net::HeaderField& field : headers.fields()) {
    if (net::equalFoldASCII(field.name, "authorization")) {
      const std::string_view value = unicode::trimSpace(field.value);
      constexpr std::string_view kBearer = "bearer ";
      if (value.size() > kBearer.size() && net::equalFoldASCII(value.substr(0, kBearer.size()), kBearer)) {
        check(unicode::trimSpace(value.substr(kBearer.size())));
      }
    } else if (net::equalFoldASCII(field.name, "x-api-key") || net::equalFoldASCII(field.name, "x-goog-api-key")) {
      check(unicode::trimSpace(field.value));
    }
  }
  QueryValues query;
  parseQuery(rawQuery, query);
  if (const auto it = query.find("key"); it != query.end()) {
    for (const std::string& value : it->second) check(value);
  }
  return match;
}

std::string withoutKeyParameter(std::string_view rawQuery) {
  std::string out;
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    std::string name;
    if (net::queryUnescape(part.substr(0, part.find('=')), name) && name == "key") continue;
    if (!out.empty()) out.push_back('&');
    out.append(part);
  }
  return out;
}

}  // namespace orvane::apiproxy
