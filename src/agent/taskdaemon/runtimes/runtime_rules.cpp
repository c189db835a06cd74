#include "agent/taskdaemon/runtimes/runtime_rules.h"

#include <optional>
#include <set>

#include <re2/re2.h>

#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/tcp.h"

namespace orvane::taskdaemon {
namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The parts of an absolute URL that the rules look at, split as Go's
// url.Parse splits them.
struct URLParts {
  std::string scheme;  // lower case
  bool hasUser = false;
  std::string hostname;  // without brackets
  std::string port;      // the text after the host's colon
  std::string query;
  std::string fragment;
};

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool hasControlOrSpace(std::string_view text) {
  for (const unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::optional<URLParts> parseURL(std::string_view text) {
  if (text.empty() || hasControlOrSpace(text)) return std::nullopt;
  URLParts parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  std::size_t colon = 0;
  while (colon < text.size() && isSchemeChar(text[colon], colon == 0)) ++colon;
  if (colon == 0 || colon >= text.size() || text[colon] != ':') return std::nullopt;
  parts.scheme = unicode::toLower(text.substr(0, colon));
  text.remove_prefix(colon + 1);
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (!text.starts_with("//")) return parts;  // no authority: no host
  text.remove_prefix(2);
  std::string_view authority = text.substr(0, text.find('/'));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.hasUser = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    host = host.substr(1, close - 1);
  } else if (const auto c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  if (!allDigits(port) || host.find('%') != std::string_view::npos) return std::nullopt;
  parts.hostname = host;
  parts.port = port;
  return parts;
}

bool isLoopbackHost(const std::string& host) {
  if (unicode::equalFold(host, "localhost")) return true;
  return platform::isLoopbackAddress(host);
}

struct URLRuleMessages {
  std::string_view notHTTP;
  std::string_view notLoopback;
  std::string_view wrongPort;
};

Status validateURL(std::string_view url, int port, bool allowQuery, const URLRuleMessages& messages) {
  const auto parts = parseURL(unicode::trimSpace(url));
  if (!parts || parts->hasUser || (!allowQuery && !parts->query.empty()) || !parts->fragment.empty() ||
      (parts->scheme != "http" && parts->scheme != "https")) {
    return fail(std::string(messages.notHTTP));
  }
  if (!isLoopbackHost(parts->hostname)) return fail(std::string(messages.notLoopback));
  if (parts->port != std::to_string(port)) return fail(std::string(messages.wrongPort));
  return {};
}

}  // namespace

Status validateLoopbackRuntimeURLPort(std::string_view url, int port) {
  return validateURL(url, port, false,
                     {"URL must be an HTTP(S) loopback address", "URL must use loopback",
                      "URL port does not match the daemon-assigned port"});
}

Status validateCapturedRuntimeURLPort(std::string_view url, int port) {
  return validateURL(url, port, true,
                     {"captured URL must be an HTTP(S) loopback address", "captured URL must use loopback",
                      "captured URL port does not match the daemon-assigned port"});
}

Status materializeRuntimePort(RuntimeSpec& spec, int port) {
  if (port < 1 || port > 65535) return fail("invalid Agent runtime port");
  spec.url = trimmed(spec.url);
  spec.healthUrl = trimmed(spec.healthUrl);
  if (spec.url.empty() != spec.healthUrl.empty()) {
    return fail("runtime URL and health URL must be provided together");
  }
  if (!spec.url.empty()) {
    if (!unicode::trimSpace(spec.urlPattern).empty()) {
      return fail("runtime URL and output pattern are mutually exclusive");
    }
    if (spec.url.find(kRuntimePortPlaceholder) == std::string::npos ||
        spec.healthUrl.find(kRuntimePortPlaceholder) == std::string::npos) {
      return fail("runtime URL and health URL must use ${ORVANE_RUNTIME_PORT}");
    }
  }
  const std::string portText = std::to_string(port);
  spec.url = replaceAll(spec.url, kRuntimePortPlaceholder, portText);
  spec.healthUrl = replaceAll(spec.healthUrl, kRuntimePortPlaceholder, portText);
  for (auto& arg : spec.args) arg = replaceAll(arg, kRuntimePortPlaceholder, portText);
  for (auto& [name, value] : spec.env) value = replaceAll(value, kRuntimePortPlaceholder, portText);
  spec.env["ORVANE_RUNTIME_PORT"] = portText;
  spec.env["ORVANE_RUNTIME_MODE"] = "headless";
  if (!spec.url.empty()) {
    if (auto valid = validateLoopbackRuntimeURLPort(spec.url, port); !valid) {
      return fail(errorf("invalid runtime URL: %w", valid.error()));
    }
    if (auto valid = validateLoopbackRuntimeURLPort(spec.healthUrl, port); !valid) {
      return fail(errorf("invalid runtime health URL: %w", valid.error()));
    }
  }
  return {};
}

Result<std::shared_ptr<const re2::RE2>> compileRuntimeURLPattern(std::string_view pattern) {
  pattern = unicode::trimSpace(pattern);
  if (pattern.empty()) return std::shared_ptr<const re2::RE2>();
  if (pattern.size() > kMaxRuntimeURLPatternBytes) return fail("runtime URL pattern is too long");
  re2::RE2::Options options;  // Perl syntax, UTF-8, leftmost-first
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->ok()) return fail("invalid runtime URL pattern");
  if (compiled->NumberOfCapturingGroups() != 1) return fail("runtime URL pattern must contain exactly one capture");
  return compiled;
}

std::vector<std::string> runtimeEnvironment(const std::vector<std::string>& base, const RuntimeSpec& spec) {
  std::set<std::string> removed;
  for (const auto& name : spec.removeEnv) {
    if (const auto t = unicode::trimSpace(name); !t.empty()) removed.insert(unicode::toLower(t));
  }
  for (const auto& [name, value] : spec.env) removed.insert(unicode::toLower(name));
  std::vector<std::string> env;
  for (const auto& entry : base) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && removed.contains(unicode::toLower(std::string_view(entry).substr(0, eq)))) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : spec.env) env.push_back(name + "=" + value);
  return env;
}

std::string safeRuntimeFileName(std::string_view id) {
  id = unicode::trimSpace(id);
  if (id.empty()) return "session";
  std::string name;
  while (!id.empty() && name.size() < 120) {
    const auto rune = unicode::decode(id);
    const char32_t c = rune.value;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name += keep ? static_cast<char>(c) : '_';
    id.remove_prefix(rune.size);
  }
  return name;
}

}  // namespace orvane::taskdaemon
