#include "agent/download/content_range.h"

#include <charconv>

namespace orvane::download {
namespace {

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // Go's ParseInt accepts a sign; from_chars takes only a minus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ContentRange> parseRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto slash = value.find('/');
  if (slash == std::string_view::npos || value.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view span = value.substr(0, slash);
  const auto dash = span.find('-');
  if (dash == std::string_view::npos || span.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  const auto start = decimal(span.substr(0, dash));
  const auto end = decimal(span.substr(dash + 1));
  const auto total = decimal(value.substr(slash + 1));
  if (!start || !end || !total || *start < 0 || *end < *start || *end >= *total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

}  // namespace orvane::download
