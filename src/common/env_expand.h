#pragma once
// Environment references inside paths that users and the platform service
// write: shell-style $NAME and ${NAME}, and Windows-style %NAME%.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::envexpand {

// A variable's value; nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// Every $-reference becomes the variable's value (empty when unset), by the
// rules of Go's os.Expand: ${NAME}; $ and one of *#$@!?- or a digit; $ and a
// run of ASCII letters, digits and underscores. "${}" is dropped, an unclosed
// "${" loses those two characters, a $ that starts no name stays. Then at
// most 32 rounds replace the first %NAME% pair (the first % and the next
// one) by its value, starting over each time; the rounds stop at a pair
// whose variable is unset (an empty name included) or whose value is that
// very reference.
std::string expandEnvironment(std::string_view text, const Lookup& lookup);

// The two steps of expandEnvironment, for callers that do work of their own
// between them: the $-references, then the %NAME% rounds.
std::string expandShellReferences(std::string_view text, const Lookup& lookup);
std::string expandPercentReferences(std::string_view text, const Lookup& lookup);

}  // namespace orvane::envexpand
