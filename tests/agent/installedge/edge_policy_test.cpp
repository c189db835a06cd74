#include "agent/installedge/edge_policy.h"

#include <gtest/gtest.h>

#include "agent/installedge/ip_address.h"

namespace orvane::installedge {
namespace {

constexpr std::string_view kNotAnAddress = "入口必须是公开 IPv4 或 IPv6 地址，不含端口";
constexpr std::string_view kReserved = "入口不能使用内网或保留地址";
constexpr std::string_view kNotAPrefix = "请填写有效的公开 CIDR 网段";
constexpr std::string_view kReservedPrefix = "网段不能覆盖内网或保留地址";

std::string outcome(const Result<std::string>& result) { return result ? "= " + *result : result.error().message(); }
template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

TEST(IpAddressTest, ParsesAndPrintsCanonicalText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2606:4700:0:1:0:0:0:0", "2606:4700:0:1::"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"::ffff:8.8.8.8", "::ffff:8.8.8.8"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const auto& [text, canonical] : cases) {
    const auto ip = IpAddress::parse(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(ip->text(), canonical) << text;
  }
  for (const std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "1.2.3.4:53", "1:2:3:4:5:6:7:8:9",
                                     "1::2::3", ":1", "1:", "12345::", "example.com", "::1%", "[::1]", "1:2:3:4:5:6:7::8:9"}) {
    EXPECT_FALSE(IpAddress::parse(bad)) << bad;
  }
}

TEST(IpAddressTest, PrefixesParseMaskContainAndOverlap) {
  std::string reason;
  EXPECT_FALSE(IpPrefix::parse("1.2.3.4", &reason));
  EXPECT_EQ(reason, "no '/'");
  for (const std::string_view bad : {"1.2.3.4/33", "1.2.3.4/024", "1.2.3.4/+8", "1.2.3.4/", "fe80::1%eth0/64", "::/129"}) {
    EXPECT_FALSE(IpPrefix::parse(bad)) << bad;
  }
  const auto p = IpPrefix::parse("8.8.8.8/24");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->masked().text(), "8.8.8.0/24");
  EXPECT_TRUE(p->contains(*IpAddress::parse("8.8.8.200")));
  EXPECT_FALSE(p->contains(*IpAddress::parse("8.8.9.1")));
  EXPECT_FALSE(p->contains(*IpAddress::parse("::ffff:8.8.8.1")));
  EXPECT_TRUE(IpPrefix::parse("96.0.0.0/3")->overlaps(*IpPrefix::parse("127.0.0.0/8")));
  EXPECT_FALSE(IpPrefix::parse("8.0.0.0/8")->overlaps(*IpPrefix::parse("::/0")));
}

TEST(EdgePolicyTest, AddressRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" ::ffff:8.8.8.8 ", "= 8.8.8.8"},
      {"8.8.8.8", "= 8.8.8.8"},
      {"2606:4700::1111", "= 2606:4700::1111"},
      {"10.1.2.3", kReserved},
      {"100.64.0.1", kReserved},
      {"198.18.5.5", kReserved},
      {"2001:db8::1", kReserved},
      {"127.0.0.1", kReserved},
      {"0.0.0.0", kReserved},
      {"255.255.255.255", kReserved},
      {"224.0.0.1", kReserved},
      {"169.254.1.1", kReserved},
      {"172.16.0.1", kReserved},
      {"fd00::1", kReserved},
      {"fe80::1", kReserved},
      {"ff02::1", kReserved},
      {"::1", kReserved},
      {"::", kReserved},
      {"240.0.0.1", kReserved},
      {"2002::1", kReserved},
      {"8.8.8.8:53", kNotAnAddress},
      {"example.com", kNotAnAddress},
      {"", kNotAnAddress},
      {"2606:4700::1%eth0", kNotAnAddress},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(address(text)), expected) << text;
}

TEST(EdgePolicyTest, PrefixRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"8.8.8.8/24", "= 8.8.8.0/24"},
      {"223.255.255.0/23", "= 223.255.254.0/23"},
      {" 2606:4700::/32 ", "= 2606:4700::/32"},
      {"96.0.0.0/3", kReservedPrefix},
      {"192.168.1.0/24", kReserved},
      {"8.0.0.0/6", kReservedPrefix},  // reaches 10.0.0.0/8
      {"::ffff:8.8.8.0/120", kNotAPrefix},
      {"8.8.8.8", kNotAPrefix},
      {"8.8.8.8/33", kNotAPrefix},
      {"2000::/3", kReservedPrefix},  // covers 2001::/32
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(prefix(text)), expected) << text;
  EXPECT_EQ(outcome(source("1.2.3.0/24")), "= 1.2.3.0/24");
  EXPECT_EQ(outcome(source("1.2.3.4")), "= 1.2.3.4");
}

TEST(EdgePolicyTest, NormalizeDropsRepeatsKeepsOrderAndCountsEntries) {
  Policy policy{{"9.9.9.9", " 8.8.8.8", "::ffff:9.9.9.9"}, {"1.1.1.1/24", "1.1.1.0/24"}, {"4.4.4.4", "4.4.4.0/24", "4.4.4.4"}};
  const auto normalized = normalize(policy);
  ASSERT_TRUE(normalized) << normalized.error().message();
  EXPECT_EQ(normalized->addresses, (std::vector<std::string>{"9.9.9.9", "8.8.8.8"}));
  EXPECT_EQ(normalized->prefixes, (std::vector<std::string>{"1.1.1.0/24"}));
  EXPECT_EQ(normalized->excluded, (std::vector<std::string>{"4.4.4.4", "4.4.4.0/24"}));

  Policy full;
  full.addresses.assign(2048, "8.8.8.8");
  full.prefixes.assign(2048, "8.8.0.0/16");
  EXPECT_TRUE(normalize(full));
  full.excluded.push_back("1.1.1.1");
  EXPECT_EQ(outcome(normalize(full)), "入口配置最多 4096 条");
  EXPECT_EQ(outcome(addresses(std::vector<std::string>(4097, "8.8.8.8"))), "入口配置最多 4096 条");
  EXPECT_EQ(outcome(normalize(Policy{{"8.8.8.8"}, {"10.0.0.0/8"}, {}})), kReserved);
}

TEST(EdgePolicyTest, AllowsAndExcludes) {
  const Policy policy{{"8.8.8.8", "1.2.3.9"}, {"9.9.0.0/16"}, {"1.2.3.0/24", "9.9.9.9"}};
  EXPECT_TRUE(policy.excludes("1.2.3.9"));
  EXPECT_TRUE(policy.excludes("not an address"));
  EXPECT_TRUE(policy.excludes("9.9.9.9"));
  EXPECT_FALSE(policy.excludes("8.8.8.8"));
  EXPECT_TRUE(policy.allows("8.8.8.8"));
  EXPECT_FALSE(policy.allows("1.2.3.9"));  // listed but excluded
  EXPECT_TRUE(policy.allows("9.9.4.4"));
  EXPECT_FALSE(policy.allows("9.9.9.9"));
  EXPECT_FALSE(policy.allows("7.7.7.7"));
  EXPECT_FALSE(policy.allows(""));
}

template <std::size_t N>
ids::ByteSource fixedBytes(const char (&literal)[N]) {
  const std::string bytes(literal, N - 1);
  return [bytes](std::size_t n) -> Result<std::string> { return bytes.substr(0, n); };
}

TEST(EdgePolicyTest, SampleReplacesOnlyTheBitsPastThePrefix) {
  EXPECT_EQ(outcome(sample("8.8.8.8/32", fixedBytes("\xff\xff\xff\xff"))), "= 8.8.8.8");
  EXPECT_EQ(outcome(sample("8.8.8.0/24", fixedBytes("\xff\xff\xff\x2a"))), "= 8.8.8.42");
  EXPECT_EQ(outcome(sample("8.8.8.0/28", fixedBytes("\x00\x00\x00\xff"))), "= 8.8.8.15");
  EXPECT_EQ(outcome(sample("2606:4700::/112", fixedBytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x12\x34"))), "= 2606:4700::1234");
  // A draw that lands on a refused address is refused.
  EXPECT_EQ(outcome(sample("10.0.0.0/8", fixedBytes("\xff\x01\x02\x03"))), kReserved);
  EXPECT_EQ(outcome(sample("8.8.8.0/24", fixedBytes("\x01"))), "random source gave too few bytes");
  EXPECT_EQ(outcome(sample("junk")), "netip.ParsePrefix(\"junk\"): no '/'");
  const auto failing = [](std::size_t) -> Result<std::string> { return fail(Error("no entropy")); };
  EXPECT_EQ(outcome(sample("8.8.8.0/24", failing)), "no entropy");
  for (int i = 0; i < 50; ++i) {
    const auto drawn = sample("8.8.8.0/24");
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawn->starts_with("8.8.8.")) << *drawn;
  }
}

}  // namespace
}  // namespace orvane::installedge
