#include "agent/scriptparams/scriptparams.h"

#include <re2/re2.h>

#include <cstdint>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::scriptparams {
namespace {

constexpr std::string_view kDefinitionsDocument = R"({
  "format": 1,
  "variables": [
    {"name": "ORVANE_WORK_DIR", "type": "path", "source": "session.workingDirectory",
     "scope": ["startSession", "resumeSession"]},
    {"name": "ORVANE_NATIVE_SESSION_ID", "type": "string", "source": "selectedSession.nativeSessionId",
     "scope": ["resumeSession"]},
    {"name": "ORVANE_PERMISSION_ARGS", "type": "argv", "source": "runtime.permissionProfiles[selected]",
     "scope": ["startSession", "resumeSession"]},
    {"name": "ORVANE_RUNTIME_PORT", "type": "string", "source": "daemon.allocatedPort",
     "scope": ["launchApp"]}
  ]
})";

const re2::RE2& placeholderPattern() {
  static const re2::RE2 pattern(R"(\{\{([A-Z][A-Z0-9_]*)\}\})");
  return pattern;
}

constexpr auto kDefinitionRecord = json::record<Definition>(
    "scriptparams.Definition",
    json::field("name", &Definition::name),
    json::field("type", &Definition::type),
    json::field("source", &Definition::source),
    json::field("scope", &Definition::scope));

struct DefinitionsDocument {
  std::int64_t format = 0;
  std::vector<Definition> variables;
};

constexpr auto kDefinitionsDocumentRecord = json::record<DefinitionsDocument>(
    "scriptparams.definitionsDocument",
    json::field("format", &DefinitionsDocument::format),
    // Its type errors have always named the bare "[]".
    json::field("variables", &DefinitionsDocument::variables, kDefinitionRecord, {.goType = json::kBareListType}));

bool isArgumentBoundary(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ';':
    case '|':
    case '&':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

// The quote characters PowerShell accepts besides the apostrophe: U+2018 to
// U+201B, all "\xE2\x80" followed by one byte.
bool isPowerShellQuoteAt(std::string_view value, std::size_t i, std::size_t& length) {
  if (value[i] == '\'') {
    length = 1;
    return true;
  }
  if (i + 2 < value.size() && value[i] == '\xE2' && value[i + 1] == '\x80' && value[i + 2] >= '\x98' &&
      value[i + 2] <= '\x9B') {
    length = 3;
    return true;
  }
  return false;
}

std::string quotePowerShell(std::string_view value) {
  std::string out = "'";
  for (std::size_t i = 0; i < value.size();) {
    std::size_t length = 1;
    if (isPowerShellQuoteAt(value, i, length)) {
      // Doubled, a quote stands for itself inside single quotes.
      out.append(value.substr(i, length));
      out.append(value.substr(i, length));
    } else {
      out += value[i];
    }
    i += length;
  }
  out += '\'';
  return out;
}

std::string quotePosixShell(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += R"('"'"')";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A NUL byte cannot pass through a script file unchanged: bash refuses or
// drops it.
bool holdsNul(const Value& value) {
  if (value.scalar.find('\0') != std::string::npos) return true;
  for (const auto& arg : value.args) {
    if (arg.find('\0') != std::string::npos) return true;
  }
  return false;
}

// The replacement of one placeholder, or why it has none.
Result<std::string> replacementFor(std::string_view script, std::size_t position, std::size_t length,
                                   const std::string& name, std::string_view interpreter, std::string_view operation,
                                   const std::map<std::string, Definition>& defs,
                                   const std::map<std::string, Value>& values) {
  const auto def = defs.find(name);
  if (def == defs.end()) return fail(errorf("script uses undefined project parameter %q", name));
  if (!scopeAllows(def->second.scope, operation)) {
    return fail(errorf("script parameter %q is not valid for operation %q", name, operation));
  }
  const auto value = values.find(name);
  if (value == values.end()) return fail(errorf("script parameter %q is unavailable for this operation", name));
  if (value->second.kind != def->second.type) {
    return fail(errorf("script parameter %q has type %q, want %q", name, value->second.kind, def->second.type));
  }
  if (!placeholderIsArgumentAt(script, position, length)) {
    return fail(errorf("script parameter %q must occupy a complete argument position", name));
  }
  if (holdsNul(value->second)) return fail(errorf("script parameter %q contains a NUL byte", name));
  if (value->second.kind == kArgv) {
    std::string joined;
    for (std::size_t i = 0; i < value->second.args.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += quoteArgument(value->second.args[i], interpreter);
    }
    return joined;
  }
  if (value->second.scalar.empty()) return fail(errorf("script parameter %q is empty", name));
  return quoteArgument(value->second.scalar, interpreter);
}

}  // namespace

Result<std::map<std::string, Definition>> definitions() {
  auto document = json::parse(kDefinitionsDocument);
  if (!document) return fail(errorf("decode project script parameter definitions: %w", document.error()));
  auto decoded = json::read(kDefinitionsDocumentRecord, *document);
  if (!decoded) return fail(errorf("decode project script parameter definitions: %w", decoded.error()));
  if (decoded->format != 1) return fail(errorf("unsupported project script parameter format %d", decoded->format));

  std::map<std::string, Definition> defs;
  for (auto& variable : decoded->variables) {
    if (variable.name.empty() || variable.source.empty() ||
        (variable.type != kString && variable.type != kPath && variable.type != kArgv)) {
      return fail("invalid project script parameter definition");
    }
    if (defs.contains(variable.name)) return fail(errorf("duplicate project script parameter %q", variable.name));
    std::string name = variable.name;
    defs.emplace(std::move(name), std::move(variable));
  }
  return defs;
}

Result<std::string> kindFor(std::string_view name) {
  auto defs = definitions();
  if (!defs) return fail(defs.error());
  const auto def = defs->find(std::string(name));
  if (def == defs->end()) return fail(errorf("unknown project script parameter %q", name));
  return def->second.type;
}

std::string normalizeOperation(std::string_view operation) {
  std::string out;
  for (const char c : unicode::trimSpace(operation)) {
    if (c != '-' && c != '_') out += c;
  }
  return unicode::toLower(out);
}

bool scopeAllows(const std::vector<std::string>& scope, std::string_view operation) {
  const std::string wanted = normalizeOperation(operation);
  for (const auto& entry : scope) {
    if (entry == "all" || normalizeOperation(entry) == wanted) return true;
  }
  return false;
}

bool placeholderIsArgumentAt(std::string_view script, std::size_t position, std::size_t length) {
  const bool startsArgument = position == 0 || isArgumentBoundary(script[position - 1]);
  const std::size_t end = position + length;
  const bool endsArgument = end >= script.size() || isArgumentBoundary(script[end]);
  return startsArgument && endsArgument;
}

std::string quoteArgument(std::string_view value, std::string_view interpreter) {
  return interpreter == "powershell" ? quotePowerShell(value) : quotePosixShell(value);
}

Result<std::string> render(std::string_view script, std::string_view interpreter, std::string_view operation,
                           const std::map<std::string, Value>& values) {
  const re2::RE2& pattern = placeholderPattern();
  if (interpreter == "node") {
    // JavaScript has braces of its own; only a placeholder makes it fail.
    if (re2::RE2::PartialMatch(re2::StringPiece(script.data(), script.size()), pattern)) {
      return fail(errorf("unsupported script template interpreter %q", interpreter));
    }
    return std::string(script);
  }
  if (interpreter != "shell" && interpreter != "powershell") {
    return fail(errorf("unsupported script template interpreter %q", interpreter));
  }
  auto defs = definitions();
  if (!defs) return fail(defs.error());

  std::string out;
  out.reserve(script.size());
  re2::StringPiece rest(script.data(), script.size());
  re2::StringPiece name;
  std::size_t copied = 0;
  while (re2::RE2::FindAndConsume(&rest, pattern, &name)) {
    // The name stands two bytes into the placeholder.
    const auto position = static_cast<std::size_t>(name.data() - script.data()) - 2;
    const std::size_t length = name.size() + 4;
    auto replacement = replacementFor(script, position, length, std::string(name.data(), name.size()), interpreter,
                                      operation, *defs, values);
    if (!replacement) return fail(replacement.error());
    out.append(script.substr(copied, position - copied));
    out += *replacement;
    copied = position + length;
  }
  out.append(script.substr(copied));
  if (out.find("{{") != std::string::npos || out.find("}}") != std::string::npos) {
    return fail("script contains a malformed or unresolved project parameter");
  }
  return out;
}

}  // namespace orvane::scriptparams
