#pragma once
// Message templates with Go's placeholders, so that every message of the
// system is written from one template text:
//   %d integer, %s text as it is, %q Go-quoted text (a list of texts becomes
//   a bracketed, space-separated list of quoted texts), %v default form,
//   %w the text of an error that also becomes the result's cause (errorf).
// Also %o/%x/%X (integers; %x/%X texts too), %t (booleans), %c (runes),
// %f/%e/%g (floats), with Go's flags (- + # space 0), width and precision. A wrong verb or a missing or
// extra argument shows Go's markers: %!d(string=x), %!d(MISSING),
// %!(EXTRA int=1).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"

namespace orvane {

// One argument of a template, converted from the caller's value.
struct FormatArg {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string_view, std::string,
               std::vector<std::string>, Error>
      value;

  FormatArg(bool v) : value(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  FormatArg(T v) : value(static_cast<std::int64_t>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  FormatArg(T v) : value(static_cast<std::uint64_t>(v)) {}
  FormatArg(double v) : value(v) {}
  FormatArg(const char* v) : value(std::string_view(v)) {}
  FormatArg(std::string_view v) : value(v) {}
  FormatArg(const std::string& v) : value(std::string_view(v)) {}
  FormatArg(std::vector<std::string> v) : value(std::move(v)) {}
  FormatArg(const Error& v) : value(v) {}
};

// Formats `pattern` with `args` as Go's fmt.Sprintf would for these verbs.
std::string formatArgs(std::string_view pattern, std::span<const FormatArg> args);

template <typename... Args>
std::string sprintf(std::string_view pattern, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(false)};
  return formatArgs(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Like sprintf, and every error given for %w becomes a cause of the result
// (so is() still finds it).
Error errorfArgs(std::string_view pattern, std::span<const FormatArg> args);

template <typename... Args>
Error errorf(std::string_view pattern, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(false)};
  return errorfArgs(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Go's strconv.Quote.
std::string quote(std::string_view text);

}  // namespace orvane
