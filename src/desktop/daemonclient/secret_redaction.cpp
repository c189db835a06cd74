#include "desktop/daemonclient/secret_redaction.h"

#include "common/unicode.h"
#include "desktop/errortext/error_classification.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kSecretKeywords[] = {
    "authorization: bearer", "proxy-authorization", "\"credential\"", "\"token\"",       "--token",
    "api_key",               "apikey",              "access_token",   "token=",          "secret=",
    "accesstoken",           "refreshtoken",        "refresh_token",  "password",        "x-api-key",
    "api-key",               "authorization:",      "client_secret",  "\"secret\"",      "cookie:",
};

bool endsAddress(char32_t rune) {
  return unicode::isSpace(rune) || rune == '"' || rune == '\'' || rune == ',' || rune == '/' || rune == '}';
}

// Where the address part that starts at `from` ends.
std::size_t addressEnd(std::string_view line, std::size_t from) {
  std::size_t end = from;
  while (end < line.size()) {
    const auto rune = unicode::decode(line.substr(end));
    if (endsAddress(rune.value)) break;
    end += rune.size;
  }
  return end;
}

std::string maskAddressUsers(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t scheme; (scheme = line.find("://", search)) != std::string_view::npos;) {
    const std::size_t start = scheme + 3;
    const std::size_t end = addressEnd(line, start);
    const std::size_t at = line.substr(start, end - start).find('@');
    if (at == std::string_view::npos) {
      search = end;
      continue;
    }
    out.append(line.substr(copied, start - copied)).append("***");
    copied = start + at;  // the at sign stays
    search = copied + 1;
  }
  out.append(line.substr(copied));
  return out;
}

}  // namespace

std::span<const std::string_view> secretKeywords() { return kSecretKeywords; }

std::string redactSecrets(std::string_view line) {
  if (mentionsAnyAsciiFolded(line, kSecretKeywords)) return std::string(kHiddenSecretLine);
  return maskAddressUsers(line);
}

}  // namespace orvane::desktop
