#include "agent/apiproxy/request_model.h"

#include <algorithm>
#include <map>

#include "agent/net/http_types.h"
#include "common/json.h"
#include "common/unicode.h"

namespace orvane::apiproxy {
namespace {

// A forgiving scanner over one JSON text: positions of top-level members.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }
  bool eat(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }
  std::size_t pos() const { return pos_; }

  // A string token starting at the current position (quotes included).
  bool stringToken(std::string_view& token) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t start = pos_++;
    for (;;) {
      const auto next = text_.find_first_of("\"\\", pos_);
      if (next == std::string_view::npos) return false;
      if (text_[next] == '\\') {
        pos_ = next + 2;
        continue;
      }
      pos_ = next + 1;
      token = text_.substr(start, pos_ - start);
      return true;
    }
  }

  // Skips one value; its raw text in `raw`.
  bool value(std::string_view& raw) {
    skipSpace();
    if (pos_ >= text_.size()) return false;
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view token;
      if (!stringToken(token)) return false;
    } else if (c == '{' || c == '[') {
      int depth = 0;
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (d == '"') {
          std::string_view token;
          if (!stringToken(token)) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++pos_;
        if (depth == 0) break;
      }
      if (depth != 0) return false;
    } else {
      while (pos_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
      if (pos_ == start) return false;
    }
    raw = text_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Decodes a JSON string token; nullopt when it is not one.
std::optional<std::string> decodeString(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  try {
    const auto value = json::Value::parse(token);
    if (value.is_string()) return value.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

struct Member {
  std::string name;
  std::string_view raw;
};

// The top-level members of an object body, or false when it is not one.
bool members(std::string_view body, std::vector<Member>& out) {
  Scanner scan(body);
  if (!scan.eat('{')) return false;
  if (scan.eat('}')) return scan.atEnd();
  for (;;) {
    std::string_view token;
    if (!scan.stringToken(token) || !scan.eat(':')) return false;
    std::string_view raw;
    if (!scan.value(raw)) return false;
    auto name = decodeString(token);
    if (!name) return false;
    out.push_back({std::move(*name), raw});
    if (scan.eat(',')) continue;
    if (scan.eat('}')) return scan.atEnd();
    return false;
  }
}

// Writes a raw JSON value without insignificant white space, escaping
// HTML-sensitive characters as the Go encoder does.
void appendCompact(std::string& out, std::string_view raw) {
  bool inString = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (inString) {
      if (c == '\\') {
        out.push_back(c);
        if (i + 1 < raw.size()) out.push_back(raw[++i]);
        continue;
      }
      if (c == '"') inString = false;
      if (c == '<') out.append("\\u003c");
      else if (c == '>') out.append("\\u003e");
      else if (c == '&') out.append("\\u0026");
      else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
        out.append(raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029");
        i += 2;
      } else out.push_back(c);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out.push_back(c);
  }
}

constexpr std::string_view kModelsSegment = "/models/";

// Shell pattern matching over runes; `bad` is set for a malformed pattern.
struct PatternMatcher {
  std::string_view pattern;
  bool bad = false;

  static bool escapeRune(std::string_view& p, char32_t& out) {
    if (p.empty() || p[0] == '-' || p[0] == ']') return false;
    if (p[0] == '\\') {
      p.remove_prefix(1);
      if (p.empty()) return false;
    }
    const auto r = unicode::decode(p);
    out = r.value;
    p.remove_prefix(r.size);
    return true;
  }

  // Matches one character class at the start of `p` (after '[') against r.
  bool matchClass(std::string_view& p, char32_t r) {
    bool negated = false;
    if (!p.empty() && p[0] == '^') {
      negated = true;
      p.remove_prefix(1);
    }
    bool matched = false;
    int ranges = 0;
    for (;;) {
      if (!p.empty() && p[0] == ']' && ranges > 0) {
        p.remove_prefix(1);
        break;
      }
      char32_t lo = 0;
      if (!escapeRune(p, lo)) {
        bad = true;
        return false;
      }
      char32_t hi = lo;
      if (!p.empty() && p[0] == '-') {
        p.remove_prefix(1);
        if (!escapeRune(p, hi)) {
          bad = true;
          return false;
        }
      }
      if (lo <= r && r <= hi) matched = true;
      ++ranges;
    }
    return matched != negated;
  }

  bool match(std::string_view p, std::string_view name) {
    while (!p.empty()) {
      if (p[0] == '*') {
        while (!p.empty() && p[0] == '*') p.remove_prefix(1);
        if (p.empty()) return true;
        for (std::size_t i = 0; i <= name.size(); ++i) {
          if (match(p, name.substr(i))) return true;
          if (bad) return false;
        }
        return false;
      }
      if (name.empty()) return false;
      const auto r = unicode::decode(name);
      if (p[0] == '?') {
        p.remove_prefix(1);
      } else if (p[0] == '[') {
        p.remove_prefix(1);
        if (!matchClass(p, r.value)) return false;
      } else {
        if (p[0] == '\\') {
          p.remove_prefix(1);
          if (p.empty()) {
            bad = true;
            return false;
          }
        }
        const auto pr = unicode::decode(p);
        if (pr.value != r.value) return false;
        p.remove_prefix(pr.size);
      }
      name.remove_prefix(r.size);
    }
    return name.empty();
  }
};

// A pattern is malformed when a class or escape is cut or empty.
bool wellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '\\') {
      if (p.size() < 2) return false;
      p.remove_prefix(2);
    } else if (p[0] == '[') {
      p.remove_prefix(1);
      PatternMatcher m;
      m.matchClass(p, 0);
      if (m.bad) return false;
    } else {
      p.remove_prefix(1);
    }
  }
  return true;
}

}  // namespace

std::string requestModel(std::string_view body) {
  Scanner scan(body);
  if (!scan.eat('{')) return {};
  std::string model;
  if (scan.eat('}')) return {};
  for (;;) {
    std::string_view token;
    if (!scan.stringToken(token) || !scan.eat(':')) return {};
    std::string_view raw;
    if (!scan.value(raw)) return {};
    if (token.size() <= 40) {
      const auto name = decodeString(token);
      if (name && net::equalFoldASCII(*name, "model")) {
        if (raw.starts_with('"')) {
          const auto text = decodeString(raw);
          model = text ? std::string(unicode::trimSpace(*text)) : std::string();
        } else {
          model.clear();
        }
      }
    }
    if (scan.eat(',')) continue;
    if (scan.eat('}') && scan.atEnd()) return model;
    return {};
  }
}

std::string requestModelFromPath(std::string_view rawPath) {
  const auto at = rawPath.rfind(kModelsSegment);
  if (at == std::string_view::npos) return {};
  std::string_view rest = rawPath.substr(at + kModelsSegment.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find(':'));
  std::string decoded;
  if (!net::pathUnescape(rest, decoded)) decoded = std::string(rest);
  return std::string(unicode::trimSpace(decoded));
}

Result<std::string> replaceRequestModel(std::string_view body, std::string_view model) {
  if (body.empty()) return std::string();
  std::vector<Member> list;
  if (!json::Value::accept(body) || !members(body, list)) {
    return fail("json: cannot unmarshal into Go value of type map[string]json.RawMessage");
  }
  std::map<std::string, std::string_view> sorted;
  for (const auto& member : list) sorted[member.name] = member.raw;
  if (!sorted.contains("model")) return std::string(body);
  const std::string modelText = json::marshal(json::Value(std::string(model)));
  sorted["model"] = modelText;
  std::string out = "{";
  for (const auto& [name, raw] : sorted) {
    if (out.size() > 1) out.push_back(',');
    out.append(json::marshal(json::Value(name))).push_back(':');
    appendCompact(out, raw);
  }
  out.push_back('}');
  return out;
}

std::string replaceRequestModelPath(std::string_view rawPath, std::string_view model) {
  const auto at = rawPath.rfind(kModelsSegment);
  if (at == std::string_view::npos) return std::string(rawPath);
  const std::size_t start = at + kModelsSegment.size();
  const auto end = rawPath.find(':', start);
  std::string out(rawPath.substr(0, start));
  out.append(net::pathEscape(model));
  if (end != std::string_view::npos) out.append(rawPath.substr(end));
  return out;
}

std::string_view requestProtocol(std::string_view path) {
  if (path.find("/messages") != std::string_view::npos) return "anthropic-messages";
  if (path.find("/responses") != std::string_view::npos) return "openai-responses";
  if (path.find(":generateContent") != std::string_view::npos ||
      path.find(":streamGenerateContent") != std::string_view::npos) {
    return "gemini-generate-content";
  }
  if (path.find("/chat/completions") != std::string_view::npos) return "openai-chat";
  return {};
}

bool retryable(int status) {
  return status == 401 || status == 403 || status == 408 || status == 409 || status == 425 || status == 429 ||
         status >= 500;
}

bool shellMatch(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return false;
  PatternMatcher matcher{pattern};
  return matcher.match(pattern, name) && !matcher.bad;
}

bool providerMatchesModel(std::string_view model, const Provider& provider) {
  for (const auto& id : provider.models) {
    if (unicode::trimSpace(id) == model) return true;
  }
  for (const auto& pattern : provider.modelPatterns) {
    if (shellMatch(unicode::trimSpace(pattern), model)) return true;
  }
  return provider.models.empty() && provider.modelPatterns.empty() && !provider.model.empty() &&
         provider.model == model;
}

std::vector<const Provider*> matchingProviders(const std::vector<const Provider*>& providers, std::string_view model) {
  const std::string_view wanted = unicode::trimSpace(model);
  if (wanted.empty()) return providers;
  std::vector<const Provider*> out;
  for (const Provider* provider : providers) {
    if (providerMatchesModel(model, *provider)) out.push_back(provider);
  }
  return out;
}

}  // namespace orvane::apiproxy
