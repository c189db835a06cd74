#include "agent/systemcompat/os_version.h"

#include <gtest/gtest.h>

namespace orvane::systemcompat {
namespace {

std::string requiring(const std::string& minimum) {
  return R"({"systemRequirements":{"minimumOsVersion":)" + minimum + "}}";
}

TEST(CheckVersion, Table) {
  const struct {
    std::string config;
    const char* current;
    const char* error;  // nullptr: supported
  } cases[] = {
      {requiring(R"("10.0.300")"), "10.0.200", "不支持该系统版本：需要 10.0.300 或更高版本，当前为 10.0.200"},
      {requiring(R"("10")"), "10.0.200", nullptr},
      {requiring(R"("10.0.200.1")"), "10.0.200", "不支持该系统版本：需要 10.0.200.1 或更高版本，当前为 10.0.200"},
      {requiring(R"("10.0.200")"), "10.0.200", nullptr},
      {requiring(R"("10.0.10")"), "10.0.9", "不支持该系统版本：需要 10.0.10 或更高版本，当前为 10.0.9"},
      {requiring(R"("10.0.9")"), "10.0.10", nullptr},
      {requiring(R"(" 10.0 ")"), "6.1.0", "不支持该系统版本：需要 10.0 或更高版本，当前为 6.1.0"},
      {requiring(R"("10..1")"), "10.0.200",
       "invalid minimum OS version \"10..1\": version contains an empty component"},
      {requiring(R"("10.a")"), "10.0.200",
       "invalid minimum OS version \"10.a\": version contains a non-numeric component"},
      {requiring(R"("10.-1")"), "10.0.200",
       "invalid minimum OS version \"10.-1\": version contains a non-numeric component"},
      {requiring(R"("4294967296")"), "10.0.200",
       "invalid minimum OS version \"4294967296\": version contains a non-numeric component"},
      {requiring(R"("4294967295")"), "4294967295.0", nullptr},
      {requiring(R"("10.0")"), "bogus", "无法比较当前系统版本：invalid current version \"bogus\": "
                                        "version contains a non-numeric component"},
      {"", "1.0.0", nullptr},
      {"{}", "1.0.0", nullptr},
      {"null", "1.0.0", nullptr},
      {R"({"systemRequirements":{"other":1}})", "1.0.0", nullptr},
      {requiring(R"("  ")"), "1.0.0", nullptr},
      {R"({"SYSTEMREQUIREMENTS":{"MinimumOSVersion":"99"}})", "1.0.0",
       "不支持该系统版本：需要 99 或更高版本，当前为 1.0.0"},
      {"{", "1.0.0", "decode system requirements: unexpected end of JSON input"},
      {requiring("5"), "1.0.0",
       "decode system requirements: json: cannot unmarshal number into Go value of type string"},
  };
  for (const auto& c : cases) {
    const auto checked = checkVersion(c.config, [&c]() -> Result<std::string> { return std::string(c.current); });
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.config << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.config;
      EXPECT_EQ(checked.error().message(), c.error) << c.config;
    }
  }
}

TEST(CheckVersion, UnreadableCurrentVersion) {
  const auto checked = checkVersion(requiring(R"("1")"), []() -> Result<std::string> { return fail("uname: no"); });
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "无法确认当前系统版本：uname: no");
  // Nothing demanded: the version is never read.
  EXPECT_TRUE(checkVersion("{}", []() -> Result<std::string> { return fail("unused"); }));
}

TEST(VersionParts, EmptyAndBlank) {
  for (const char* text : {"", "   "}) {
    const auto parts = versionParts(text);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().message(), "version is empty");
  }
  EXPECT_EQ(versionParts(" 6.1.0 ").value(), (std::vector<std::uint32_t>{6, 1, 0}));
  EXPECT_EQ(versionAtLeast("1", "1.0.0").value(), true);
  EXPECT_EQ(versionAtLeast("1.2", "").error().message(), "invalid minimum version \"\": version is empty");
}

TEST(CurrentOSVersion, ThreeNumbersFromTheKernel) {
  const auto version = currentOSVersion();
  ASSERT_TRUE(version) << version.error().message();
  const auto parts = versionParts(*version);
  ASSERT_TRUE(parts) << *version;
  EXPECT_EQ(parts->size(), 3u);
  EXPECT_TRUE(checkCurrent(requiring(R"("2.6")")));
}

}  // namespace
}  // namespace orvane::systemcompat
