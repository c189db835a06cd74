#include "common/env_expand.h"

#include <map>

#include <gtest/gtest.h>

namespace orvane::envexpand {
namespace {

TEST(ExpandEnvironment, Table) {
  const std::map<std::string, std::string, std::less<>> variables{
      {"HOME", "/home/me"},   {"APPDATA", "/data/roaming"}, {"EMPTY", ""},      {"SELF", "%SELF%"},
      {"A", "%B%"},           {"B", "%C%"},                 {"C", "deep"},       {"1", "one"},
      {"LOOP", "%LOOP%x"},    {"my_var2", "v"},
  };
  const Lookup lookup = [&variables](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"$HOME/x", "/home/me/x"},
      {"${HOME}/x", "/home/me/x"},
      {"$UNSET/x", "/x"},
      {"$my_var2.d", "v.d"},
      {"$1st", "onest"},
      {"${}x", "x"},          // an empty brace pair is dropped with its $
      {"${HOME", "HOME"},     // an unclosed brace loses the $ and the brace
      {"a$", "a$"},           // a $ at the end stays
      {"a$/b", "a$/b"},       // a $ that starts no name stays
      {"%APPDATA%\\npm", "/data/roaming\\npm"},
      {"%UNSET%\\%APPDATA%", "%UNSET%\\%APPDATA%"},  // the rounds stop at an unset variable
      {"100% %APPDATA%", "100% %APPDATA%"},          // pairs are taken by position
      {"%%", "%%"},                                  // an empty name stops the rounds
      {"%SELF%", "%SELF%"},                          // a value equal to its reference does not loop
      {"%A%", "deep"},                               // nested references
      {"%EMPTY%x", "x"},
      {"$APPDATA and %HOME%", "/data/roaming and /home/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandEnvironment(c.in, lookup), c.out) << c.in;
  // A value that grows its own reference stops after 32 rounds.
  std::string grown = "%LOOP%";
  for (int i = 0; i < 32; ++i) grown += "x";
  EXPECT_EQ(expandEnvironment("%LOOP%", lookup), grown);
}

}  // namespace
}  // namespace orvane::envexpand
