#pragma once
// Project parameters of published lifecycle scripts: placeholders written as
// a name between two pairs of braces ("{{ORVANE_WORK_DIR}}") that are filled,
// just before a script runs, with values quoted for its interpreter. The
// program's fixed list says which parameters exist, their kinds and the
// operations each may be used in.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::scriptparams {

// A parameter's kind: "string", "path" or "argv".
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kArgv = "argv";

struct Definition {
  std::string name;
  std::string type;                // the kind
  std::string source;              // where the value comes from; documentation only
  std::vector<std::string> scope;  // operation names, or "all"
};

// One supplied value: `scalar` for the kinds string and path, `args` for argv.
struct Value {
  std::string kind;
  std::string scalar;
  std::vector<std::string> args;
};

// The built-in parameter list by name (parsed anew on each call).
Result<std::map<std::string, Definition>> definitions();

// The kind of a parameter of the list.
Result<std::string> kindFor(std::string_view name);

// Replaces every placeholder of `script` with its value quoted for the
// interpreter ("shell" or "powershell"), checking that the parameter exists,
// that its scope allows `operation`, that a value of its kind is supplied and
// that the placeholder stands as a whole argument. The first failing
// placeholder decides the error. A "node" script passes unchanged when it has
// no placeholder (its own braces are JavaScript) and is refused otherwise, as
// is every other interpreter.
Result<std::string> render(std::string_view script, std::string_view interpreter, std::string_view operation,
                           const std::map<std::string, Value>& values);

// "start-session", "start_session" and "startSession" are one operation.
std::string normalizeOperation(std::string_view operation);
bool scopeAllows(const std::vector<std::string>& scope, std::string_view operation);
// Whether the bytes around [position, position + length) of the script as
// received delimit a complete shell or PowerShell argument.
bool placeholderIsArgumentAt(std::string_view script, std::size_t position, std::size_t length);
// The value as one single-quoted argument of the interpreter.
std::string quoteArgument(std::string_view value, std::string_view interpreter);

}  // namespace orvane::scriptparams
