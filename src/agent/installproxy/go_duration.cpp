#include "agent/installproxy/go_duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/gofmt.h"

namespace orvane::installproxy {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // µs, MICRO SIGN
    {"\xce\xbcs", 1'000},  // μs, GREEK SMALL LETTER MU
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

Error invalid(std::string_view original) { return Error("time: invalid duration " + quote(original)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> parseGoDuration(std::string_view text) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds{0};
  if (text.empty()) return fail(invalid(original));
  constexpr std::uint64_t kMax = std::uint64_t{1} << 63;
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!isDigit(text[0]) && text[0] != '.') return fail(invalid(original));
    // The whole part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (overflow || whole > kMax) return fail(invalid(original));
    const bool hadWhole = i > 0;
    // The fraction, kept to as many digits as fit.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool hadFraction = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      const std::size_t start = i;
      for (; i < text.size() && isDigit(text[i]); ++i) {
        if (fraction > (kMax - 9) / 10) continue;  // further digits are below precision
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        scale *= 10;
      }
      hadFraction = i > start;
    }
    if (!hadWhole && !hadFraction) return fail(invalid(original));
    text.remove_prefix(i);
    std::size_t unitLength = 0;
    while (unitLength < text.size() && text[unitLength] != '.' && !isDigit(text[unitLength])) ++unitLength;
    if (unitLength == 0) return fail(Error("time: missing unit in duration " + quote(original)));
    const std::string_view unitText = text.substr(0, unitLength);
    std::uint64_t unit = 0;
    for (const auto& [name, size] : kUnits) {
      if (name == unitText) unit = size;
    }
    if (unit == 0) {
      return fail(Error("time: unknown unit " + quote(unitText) + " in duration " + quote(original)));
    }
    text.remove_prefix(unitLength);
    if (whole > kMax / unit) return fail(invalid(original));
    std::uint64_t value = whole * unit;
    if (fraction > 0) {
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kMax) return fail(invalid(original));
    }
    total += value;
    if (total > kMax) return fail(invalid(original));
  }
  if (negative) return std::chrono::nanoseconds{-static_cast<std::int64_t>(total - 1) - 1};
  if (total > kMax - 1) return fail(invalid(original));
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

Result<std::chrono::nanoseconds> positiveDuration(std::string_view text) {
  auto value = parseGoDuration(text);
  if (!value) return value;
  if (value->count() <= 0) return fail(Error("duration must be positive"));
  return value;
}

}  // namespace orvane::installproxy
