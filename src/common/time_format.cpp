#include "common/time_format.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "platform/local_time.h"

namespace orvane::timefmt {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

// Broken-down time with the zone offset it was taken in.
struct Civil {
  int year, month, day, hour, minute, second;
  long nanos;
  long offset;  // seconds east of UTC
};

Civil civilUTC(TimePoint tp) {
  const auto ns = std::chrono::floor<nanoseconds>(tp);
  const auto secs = std::chrono::floor<seconds>(ns);
  const auto day = std::chrono::floor<days>(secs);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(secs - day);
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          static_cast<long>((ns - secs).count()),
          0};
}

Civil civilLocal(TimePoint tp) {
  const auto ns = std::chrono::floor<nanoseconds>(tp);
  const auto secs = std::chrono::floor<seconds>(ns);
  const auto local = platform::localDateTime(secs.time_since_epoch().count());
  if (!local) return civilUTC(tp);
  return {local->year, local->month,  local->day, local->hour, local->minute, local->second,
          static_cast<long>((ns - secs).count()), local->utcOffsetSeconds};
}

std::string rfc3339Nano(const Civil& c) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
  if (c.nanos != 0) {
    std::string fraction = fmt::format("{:09}", c.nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.append(".").append(fraction);
  }
  if (c.offset == 0) return out + "Z";
  const long minutes = (c.offset < 0 ? -c.offset : c.offset) / 60;
  return out + fmt::format("{}{:02}:{:02}", c.offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// The time package's own quoting in error texts: bytes outside printable
// ASCII as \xNN, quotes and backslashes escaped.
std::string goTimeQuote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || b < ' ') {
      out += fmt::format("\\x{:02x}", b);
      continue;
    }
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's getnum: one or two digits, exactly two when `fixed`.
std::optional<int> getnum(std::string_view& s, bool fixed) {
  if (!isDigit(s, 0)) return std::nullopt;
  if (!isDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Go's parseNanoseconds for a "." or "," followed by digits; digits past the
// ninth are dropped.
long parseFraction(std::string_view digits) {
  long ns = 0;
  for (std::size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  return ns;
}

int daysIn(int year, int month) {
  return static_cast<int>(static_cast<unsigned>(
      std::chrono::year_month_day_last(std::chrono::year(year), std::chrono::month_day_last(std::chrono::month(
                                                                    static_cast<unsigned>(month))))
          .day()));
}

// Walks the layout 2006-01-02T15:04:05Z07:00 as time.Parse does, so that the
// same texts are accepted and the errors name the same element.
class RFC3339Parser {
 public:
  explicit RFC3339Parser(std::string_view text) : text_(text), value_(text) {}

  Result<TimePoint> run() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long nanos = 0, offset = 0;
    if (!year4(year)) return cannotParse("2006");
    if (!literal('-')) return cannotParse("-");
    if (auto r = number(month, "01", true, 1, 12, "month"); !r) return fail(r.error());
    if (!literal('-')) return cannotParse("-");
    if (auto r = number(day, "02", true, 0, 31, "day"); !r) return fail(r.error());
    if (!literal('T')) return cannotParse("T");
    if (auto r = number(hour, "15", false, 0, 23, "hour"); !r) return fail(r.error());
    if (!literal(':')) return cannotParse(":");
    if (auto r = number(minute, "04", true, 0, 59, "minute"); !r) return fail(r.error());
    if (!literal(':')) return cannotParse(":");
    if (auto r = number(second, "05", true, 0, 59, "second"); !r) return fail(r.error());
    fraction(nanos);
    if (auto r = zone(offset); !r) return fail(r.error());
    if (!value_.empty()) return fail(message(": extra text: " + goTimeQuote(value_)));
    if (day < 1 || day > daysIn(year, month)) return fail(message(": day out of range"));

    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       seconds(second) + nanoseconds(nanos);
    return std::chrono::time_point_cast<TimePoint::duration>(local - seconds(offset));
  }

 private:
  Error message(std::string_view tail) const { return Error("parsing time " + goTimeQuote(text_) + std::string(tail)); }

  std::unexpected<Error> cannotParse(std::string_view layoutElem) const {
    return fail("parsing time " + goTimeQuote(text_) + " as " + goTimeQuote(kRFC3339) + ": cannot parse " +
                goTimeQuote(value_) + " as " + goTimeQuote(layoutElem));
  }

  bool literal(char c) {
    if (value_.empty() || value_[0] != c) return false;
    value_.remove_prefix(1);
    return true;
  }

  bool year4(int& year) {
    if (value_.size() < 4 || !isDigit(value_, 0)) return false;
    year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!isDigit(value_, i)) return false;
      year = year * 10 + (value_[i] - '0');
    }
    value_.remove_prefix(4);
    return true;
  }

  Status number(int& out, std::string_view layoutElem, bool fixed, int lo, int hi, std::string_view what) {
    const auto v = getnum(value_, fixed);
    if (!v) return cannotParse(layoutElem);
    if (*v < lo || *v > hi) return fail(message(fmt::format(": {} out of range", what)));
    out = *v;
    return {};
  }

  void fraction(long& nanos) {
    if (value_.size() < 2 || (value_[0] != '.' && value_[0] != ',') || !isDigit(value_, 1)) return;
    std::size_t n = 1;
    while (isDigit(value_, n)) ++n;
    nanos = parseFraction(value_.substr(1, n - 1));
    value_.remove_prefix(n);
  }

  Status zone(long& offset) {
    if (!value_.empty() && value_[0] == 'Z') {
      value_.remove_prefix(1);
      return {};
    }
    const std::string_view before = value_;
    if (value_.size() < 6 || value_[3] != ':' || (value_[0] != '+' && value_[0] != '-')) return cannotParse("Z07:00");
    std::string_view hh = value_.substr(1, 2);
    std::string_view mm = value_.substr(4, 2);
    const auto hours = getnum(hh, true);
    const auto minutes = getnum(mm, true);
    if (!hours || !minutes) return cannotParse("Z07:00");
    value_.remove_prefix(6);
    // Go allows offsets up to 24 hours and 60 minutes.
    if (*hours > 24) return fail(message(": time zone offset hour out of range"));
    if (*minutes > 60) return fail(message(": time zone offset minute out of range"));
    offset = (*hours * 60L + *minutes) * 60L * (before[0] == '-' ? -1 : 1);
    return {};
  }

  std::string_view text_;
  std::string_view value_;
};

std::unexpected<Error> invalidDuration(std::string_view orig) {
  return fail("time: invalid duration " + goTimeQuote(orig));
}

// The unit's length in nanoseconds, 0 when unknown.
std::uint64_t unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// Go's fmtFrac: ".ddd" of v / 10^prec without trailing zeros; returns v / 10^prec.
std::uint64_t appendFraction(std::string& reversed, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) reversed += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) reversed += '.';
  return v;
}

void appendInt(std::string& reversed, std::uint64_t v) {
  do {
    reversed += static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string formatRFC3339NanoUTC(TimePoint tp) { return rfc3339Nano(civilUTC(tp)); }

std::string formatRFC3339NanoLocal(TimePoint tp) { return rfc3339Nano(civilLocal(tp)); }

std::string formatLogStamp(TimePoint tp) {
  const Civil c = civilLocal(tp);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string formatBackupStamp(TimePoint tp) {
  const Civil c = civilUTC(tp);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     c.nanos);
}

std::string formatDateLocal(TimePoint tp) {
  const Civil c = civilLocal(tp);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

Result<TimePoint> parseRFC3339(std::string_view text) { return RFC3339Parser(text).run(); }

Result<nanoseconds> parseGoDuration(std::string_view text) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  const std::string_view orig = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return nanoseconds(0);
  if (text.empty()) return invalidDuration(orig);
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !isDigit(text, 0)) return invalidDuration(orig);
    // Integer part, failing on overflow.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; isDigit(text, i); ++i) {
      if (whole > kLimit / 10) return invalidDuration(orig);
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (whole > kLimit) return invalidDuration(orig);
    }
    const bool pre = i > 0;
    text.remove_prefix(i);
    // Fraction part: stops gaining precision instead of overflowing.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      bool overflow = false;
      for (i = 0; isDigit(text, i); ++i) {
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      post = i > 0;
      text.remove_prefix(i);
    }
    if (!pre && !post) return invalidDuration(orig);
    std::size_t unitEnd = 0;
    while (unitEnd < text.size() && text[unitEnd] != '.' && !isDigit(text, unitEnd)) ++unitEnd;
    if (unitEnd == 0) return fail("time: missing unit in duration " + goTimeQuote(orig));
    const std::string_view unitText = text.substr(0, unitEnd);
    text.remove_prefix(unitEnd);
    const std::uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return fail("time: unknown unit " + goTimeQuote(unitText) + " in duration " + goTimeQuote(orig));
    }
    if (whole > kLimit / unit) return invalidDuration(orig);
    whole *= unit;
    if (fraction > 0) {
      // A double keeps nanosecond accuracy for fractions of an hour.
      whole += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return invalidDuration(orig);
    }
    total += whole;
    if (total > kLimit) return invalidDuration(orig);
  }
  if (negative) return nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kLimit - 1) return invalidDuration(orig);
  return nanoseconds(static_cast<std::int64_t>(total));
}

std::string formatGoDuration(nanoseconds d) {
  const bool negative = d.count() < 0;
  std::uint64_t u = static_cast<std::uint64_t>(d.count());
  if (negative) u = 0 - u;
  std::string reversed;  // built from the end, as Go does
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000) {
      reversed = "sn";
    } else if (u < 1'000'000) {
      prec = 3;
      reversed = "s\xb5\xc2";  // "µs" reversed byte by byte
    } else {
      prec = 6;
      reversed = "sm";
    }
    u = appendFraction(reversed, u, prec);
    appendInt(reversed, u);
  } else {
    reversed = "s";
    u = appendFraction(reversed, u, 9);
    appendInt(reversed, u % 60);
    u /= 60;
    if (u > 0) {
      reversed += 'm';
      appendInt(reversed, u % 60);
      u /= 60;
      if (u > 0) {
        reversed += 'h';
        appendInt(reversed, u);
      }
    }
  }
  if (negative) reversed += '-';
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace orvane::timefmt
