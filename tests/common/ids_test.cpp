#include "common/ids.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace orvane::ids {
namespace {

bool allOf(std::string_view text, std::string_view alphabet) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kUrlBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Ids, SystemSourceForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string task = newTaskId().value();
    ASSERT_EQ(task.size(), 37u);
    EXPECT_EQ(task.substr(0, 5), "task-");
    EXPECT_TRUE(allOf(task.substr(5), kLowerHex)) << task;

    const std::string token = newToken().value();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_TRUE(allOf(token, kUrlBase64)) << token;

    const std::string hex = newHexId().value();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_TRUE(allOf(hex, kLowerHex)) << hex;
    seen.insert(task);
    seen.insert(token);
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 150u);
}

TEST(Ids, InjectedSourceGivesExactValues) {
  const ByteSource counting = [](std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i);
    return Result<std::string>(bytes);
  };
  const ByteSource ones = [](std::size_t n) { return Result<std::string>(std::string(n, '\xff')); };
  EXPECT_EQ(newTaskId(counting).value(), "task-000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(newHexId(ones).value(), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(newToken(ones).value(), std::string(32, '_'));
  EXPECT_EQ(newToken(counting).value(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
}

TEST(Ids, SourceFailuresAreReturned) {
  const ByteSource broken = [](std::size_t) -> Result<std::string> { return fail("no entropy"); };
  const ByteSource shortSource = [](std::size_t n) { return Result<std::string>(std::string(n - 1, 'x')); };
  EXPECT_EQ(newTaskId(broken).error().message(), "no entropy");
  EXPECT_EQ(newToken(broken).error().message(), "no entropy");
  EXPECT_FALSE(newHexId(shortSource).has_value());
}

}  // namespace
}  // namespace orvane::ids
