#pragma once
// Hiding credentials before a text reaches an error message or the client
// diagnostics: a line that mentions a credential keyword is hidden whole,
// and the user part of every address ("scheme://user:pass@host") is masked.

#include <span>
#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr std::string_view kHiddenSecretLine = "[敏感字段已隐藏]";

// The keywords, in lower case; matched anywhere in the line after its ASCII
// capitals are lowered. Quoted words are matched with their quotation marks.
std::span<const std::string_view> secretKeywords();

// One line: kHiddenSecretLine when it mentions a keyword; otherwise the line
// with the part between "://" and the first "@" of each address replaced by
// "***". An address runs to white space, a quotation mark, an apostrophe, a
// comma, a slash or a closing brace.
std::string redactSecrets(std::string_view line);

}  // namespace orvane::desktop
