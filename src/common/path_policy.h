#pragma once
// How paths are cleaned and compared. The host's rules are POSIX
// (case-sensitive); the Windows rules (either separator, drive letters, UNC
// shares, letter case ignored) stay available for callers that compare
// Windows paths, such as directories the agents recorded.

#include <string>
#include <string_view>

namespace orvane {

class PathPolicy {
 public:
  static PathPolicy posix();
  static PathPolicy windows();
  // The rules of the machine this runs on.
  static PathPolicy host() { return posix(); }

  // Lexical clean: separators unified, "." and ".." resolved, no trailing
  // separator; "" becomes ".".
  std::string clean(std::string_view path) const;
  // The last element of the path, trailing separators ignored; "." for an
  // empty path and a bare separator for a root.
  std::string base(std::string_view path) const;
  // Two already cleaned paths name the same directory.
  bool equal(std::string_view a, std::string_view b) const;
  bool windowsRules() const { return windows_; }

 private:
  explicit PathPolicy(bool windows) : windows_(windows) {}
  bool isSeparator(char c) const { return c == '/' || (windows_ && c == '\\'); }
  bool windows_;
};

// True when `wanted` is blank after trimming, or when both paths name the same
// directory once cleaned (the recorded path is not trimmed).
bool sameDirectory(const PathPolicy& paths, std::string_view recorded, std::string_view wanted);

}  // namespace orvane
