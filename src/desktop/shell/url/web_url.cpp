#include "desktop/shell/url/web_url.h"

#include <array>
#include <string>

#include "common/unicode.h"
#include "desktop/shell/url/web_host.h"

namespace orvane::desktop {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> defaultPort;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

const SpecialScheme* specialScheme(std::string_view scheme) {
  for (const auto& entry : kSpecialSchemes) {
    if (entry.name == scheme) return &entry;
  }
  return nullptr;
}

// The percent-encode sets, each a superset of the one before it.
bool inFragmentSet(unsigned char c) {
  return inC0ControlSet(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool inQuerySet(unsigned char c) {
  return inC0ControlSet(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool inSpecialQuerySet(unsigned char c) { return inQuerySet(c) || c == '\''; }
bool inPathSet(unsigned char c) { return inQuerySet(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool inUserinfoSet(unsigned char c) {
  return inPathSet(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isSingleDot(std::string_view segment) {
  return segment == "." || unicode::toLowerAscii(segment) == "%2e";
}
bool isDoubleDot(std::string_view segment) {
  const std::string lowered = unicode::toLowerAscii(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

bool isWindowsDriveLetter(std::string_view text) {
  return text.size() == 2 && isAsciiAlpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view text) {
  return isWindowsDriveLetter(text) && text[1] == ':';
}
class Parser {
 public:
  explicit Parser(WebUrl& url) : url_(url), special_(specialScheme(url.scheme) != nullptr) {}

  // Everything after "scheme:".
  bool parseAfterScheme(std::string_view rest) {
    if (url_.scheme == "file") return parseFile(rest);
    if (special_) {
      rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of("/\\")));
      return parseAuthority(rest);
    }
    if (rest.starts_with("//")) return parseAuthority(rest.substr(2));
    if (rest.starts_with('/')) return parsePathQueryFragment(rest);
    return parseOpaque(rest);
  }

 private:
  bool isSlash(char c) const { return c == '/' || (special_ && c == '\\'); }

  std::size_t authorityEnd(std::string_view text) const {
    return text.find_first_of(special_ ? std::string_view("/\\?#") : std::string_view("/?#"));
  }

  bool parseAuthority(std::string_view rest) {
    const std::size_t end = std::min(rest.size(), authorityEnd(rest));
    const std::string_view authority = rest.substr(0, end);
    std::string_view hostPort = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      hostPort = authority.substr(at + 1);
      if (hostPort.empty()) return false;
      const auto colon = userinfo.find(':');
      percentEncodeInto(url_.username, userinfo.substr(0, colon), inUserinfoSet);
      if (colon != std::string_view::npos) percentEncodeInto(url_.password, userinfo.substr(colon + 1), inUserinfoSet);
    }
    if (!parseHostPort(hostPort)) return false;
    return parsePathQueryFragment(rest.substr(end));
  }

  bool parseHostPort(std::string_view text) {
    std::size_t colon = std::string_view::npos;
    bool insideBrackets = false;
    for (std::size_t i = 0; i < text.size() && colon == std::string_view::npos; ++i) {
      if (text[i] == '[') insideBrackets = true;
      if (text[i] == ']') insideBrackets = false;
      if (text[i] == ':' && !insideBrackets) colon = i;
    }
    const std::string_view hostText = text.substr(0, colon);
    if (hostText.empty() && (special_ || colon != std::string_view::npos)) return false;
    auto host = hostText.empty() ? std::optional<std::string>("") : parseWebHost(hostText, special_);
    if (!host) return false;
    url_.host = std::move(*host);
    if (colon == std::string_view::npos) return true;
    const std::string_view portText = text.substr(colon + 1);
    std::uint32_t port = 0;
    for (const char c : portText) {
      if (!isAsciiDigit(c)) return false;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return false;
    }
    const SpecialScheme* scheme = specialScheme(url_.scheme);
    if (!portText.empty() && !(scheme && scheme->defaultPort == port)) url_.port = static_cast<std::uint16_t>(port);
    return true;
  }

  bool parseFile(std::string_view rest) {
    url_.host = "";
    if (rest.empty() || !isSlash(rest[0])) return parsePathQueryFragment(rest);
    if (rest.size() < 2 || !isSlash(rest[1])) return parsePathQueryFragment(rest);
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.size(), authorityEnd(rest));
    const std::string_view hostText = rest.substr(0, end);
    if (isWindowsDriveLetter(hostText)) return parsePathQueryFragment(rest);
    if (!hostText.empty()) {
      auto host = parseWebHost(hostText, true);
      if (!host) return false;
      url_.host = *host == "localhost" ? "" : std::move(*host);
    }
    return parsePathQueryFragment(rest.substr(end));
  }

  void shortenPath() {
    if (url_.scheme == "file" && url_.path.size() == 1 && isNormalizedWindowsDriveLetter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool parsePathQueryFragment(std::string_view rest) {
    const std::size_t pathEnd = std::min(rest.size(), rest.find_first_of("?#"));
    parsePath(rest.substr(0, pathEnd));
    return parseQueryFragment(rest.substr(pathEnd));
  }

  void parsePath(std::string_view text) {
    if (text.empty()) {
      if (special_) url_.path.emplace_back();
      return;
    }
    if (isSlash(text[0])) text.remove_prefix(1);
    while (true) {
      std::size_t end = 0;
      while (end < text.size() && !isSlash(text[end])) ++end;
      const bool last = end == text.size();
      std::string segment;
      percentEncodeInto(segment, text.substr(0, end), inPathSet);
      if (isDoubleDot(segment)) {
        shortenPath();
        if (last) url_.path.emplace_back();
      } else if (isSingleDot(segment)) {
        if (last) url_.path.emplace_back();
      } else {
        if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(segment)) segment[1] = ':';
        url_.path.push_back(std::move(segment));
      }
      if (last) return;
      text.remove_prefix(end + 1);
    }
  }

  bool parseOpaque(std::string_view rest) {
    const std::size_t end = std::min(rest.size(), rest.find_first_of("?#"));
    url_.opaquePath = true;
    url_.path.emplace_back();
    percentEncodeInto(url_.path.back(), rest.substr(0, end), inC0ControlSet);
    return parseQueryFragment(rest.substr(end));
  }

  bool parseQueryFragment(std::string_view rest) {
    if (rest.starts_with('?')) {
      const std::size_t end = std::min(rest.size(), rest.find('#'));
      url_.query.emplace();
      percentEncodeInto(*url_.query, rest.substr(1, end - 1), special_ ? inSpecialQuerySet : inQuerySet);
      rest.remove_prefix(end);
    }
    if (rest.starts_with('#')) {
      url_.fragment.emplace();
      percentEncodeInto(*url_.fragment, rest.substr(1), inFragmentSet);
    }
    return true;
  }

  WebUrl& url_;
  const bool special_;
};

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// wherever they are.
std::string cleanInput(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

bool WebUrl::special() const { return specialScheme(scheme) != nullptr; }

std::string WebUrl::pathname() const {
  if (opaquePath) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) out.append("/").append(segment);
  return out;
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out += '@';
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  } else if (!opaquePath && path.size() > 1 && path.front().empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::optional<WebUrl> parseWebUrl(std::string_view input) {
  const std::string text = cleanInput(input);
  if (text.empty() || !isAsciiAlpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (isAsciiAlpha(text[colon]) || isAsciiDigit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return std::nullopt;
  WebUrl url;
  url.scheme = unicode::toLowerAscii(std::string_view(text).substr(0, colon));
  Parser parser(url);
  if (!parser.parseAfterScheme(std::string_view(text).substr(colon + 1))) return std::nullopt;
  return url;
}

}  // namespace orvane::desktop
