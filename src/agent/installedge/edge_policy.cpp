#include "agent/installedge/edge_policy.h"

#include <array>
#include <set>

#include "agent/installedge/ip_address.h"
#include "common/unicode.h"

namespace orvane::installedge {
namespace {

constexpr std::string_view kNotAnAddress = "入口必须是公开 IPv4 或 IPv6 地址，不含端口";
constexpr std::string_view kReservedAddress = "入口不能使用内网或保留地址";
constexpr std::string_view kNotAPrefix = "请填写有效的公开 CIDR 网段";
constexpr std::string_view kReservedPrefix = "网段不能覆盖内网或保留地址";

IpPrefix range(std::string_view text) { return *IpPrefix::parse(text); }

// Ranges a single address may not lie in, beyond the unicast and private tests.
const std::array<IpPrefix, 12>& reservedAddressRanges() {
  static const std::array<IpPrefix, 12> ranges = {
      range("0.0.0.0/8"),       range("100.64.0.0/10"),  range("192.0.0.0/24"), range("192.0.2.0/24"),
      range("198.18.0.0/15"),   range("198.51.100.0/24"), range("203.0.113.0/24"), range("240.0.0.0/4"),
      range("2001:db8::/32"),   range("2001::/32"),      range("2002::/16"),    range("64:ff9b::/96"),
  };
  return ranges;
}

// Ranges a prefix may not reach into.
const std::array<IpPrefix, 23>& reservedPrefixRanges() {
  static const std::array<IpPrefix, 23> ranges = {
      range("0.0.0.0/8"),      range("10.0.0.0/8"),       range("100.64.0.0/10"),  range("127.0.0.0/8"),
      range("169.254.0.0/16"), range("172.16.0.0/12"),    range("192.168.0.0/16"), range("192.0.0.0/24"),
      range("192.0.2.0/24"),   range("198.18.0.0/15"),    range("198.51.100.0/24"), range("203.0.113.0/24"),
      range("224.0.0.0/3"),    range("::/96"),            range("::ffff:0:0/96"),  range("64:ff9b::/96"),
      range("100::/64"),       range("2001::/32"),        range("2001:db8::/32"),  range("2002::/16"),
      range("fc00::/7"),       range("fe80::/10"),        range("ff00::/8"),
  };
  return ranges;
}

bool inAny(const IpAddress& ip, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view p : prefixes) {
    if (range(p).contains(ip)) return true;
  }
  return false;
}

bool isUnspecified(const IpAddress& ip) {
  for (int i = 0; i < ip.bitLength() / 8; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return true;
}

bool isGlobalUnicast(const IpAddress& ip) {
  if (isUnspecified(ip)) return false;
  if (ip.v4 && ip == IpAddress::fromV4(255, 255, 255, 255)) return false;
  return !inAny(ip, {"127.0.0.0/8", "::1/128", "224.0.0.0/4", "ff00::/8", "169.254.0.0/16", "fe80::/10"});
}

bool isPrivate(const IpAddress& ip) { return inAny(ip, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"}); }

// The address rules; `ip` is already unmapped.
bool refused(const IpAddress& ip) {
  if (!isGlobalUnicast(ip) || isPrivate(ip)) return true;
  for (const IpPrefix& r : reservedAddressRanges()) {
    if (r.contains(ip)) return true;
  }
  return false;
}

Result<std::string> checkedAddress(IpAddress ip) {
  ip = ip.unmapped();
  if (refused(ip)) return fail(Error(std::string(kReservedAddress)));
  return ip.text();
}

std::optional<IpAddress> parsedAddress(std::string_view text) {
  auto ip = IpAddress::parse(text);
  if (!ip || !ip->zone.empty()) return std::nullopt;
  return ip;
}

Error tooMany() { return Error("入口配置最多 " + std::to_string(kMaxPolicyEntries) + " 条"); }

// Canonical results of `each`, without repeats, in first-seen order.
template <typename Each>
Result<std::vector<std::string>> canonicalList(const std::vector<std::string>& list, Each each) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& entry : list) {
    auto canonical = each(entry);
    if (!canonical) return fail(canonical.error());
    if (seen.insert(*canonical).second) out.push_back(std::move(*canonical));
  }
  return out;
}

}  // namespace

Result<std::string> address(std::string_view text) {
  const auto ip = parsedAddress(unicode::trimSpace(text));
  if (!ip) return fail(Error(std::string(kNotAnAddress)));
  return checkedAddress(*ip);
}

Result<std::vector<std::string>> addresses(const std::vector<std::string>& list) {
  if (list.size() > kMaxPolicyEntries) return fail(tooMany());
  return canonicalList(list, [](const std::string& entry) { return address(entry); });
}

Result<std::string> prefix(std::string_view text) {
  const auto parsed = IpPrefix::parse(unicode::trimSpace(text));
  if (!parsed || parsed->address.isV4MappedV6()) return fail(Error(std::string(kNotAPrefix)));
  const IpPrefix network = parsed->masked();
  if (auto checked = checkedAddress(network.address); !checked) return fail(checked.error());
  for (const IpPrefix& r : reservedPrefixRanges()) {
    if (r.overlaps(network)) return fail(Error(std::string(kReservedPrefix)));
  }
  return network.text();
}

Result<std::string> source(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return prefix(text);
  return address(text);
}

Result<Policy> normalize(const Policy& policy) {
  if (policy.addresses.size() + policy.prefixes.size() + policy.excluded.size() > kMaxPolicyEntries) {
    return fail(tooMany());
  }
  Policy out;
  auto listed = addresses(policy.addresses);
  if (!listed) return fail(listed.error());
  out.addresses = std::move(*listed);
  auto prefixes = canonicalList(policy.prefixes, [](const std::string& entry) { return prefix(entry); });
  if (!prefixes) return fail(prefixes.error());
  out.prefixes = std::move(*prefixes);
  auto excluded = canonicalList(policy.excluded, [](const std::string& entry) { return source(entry); });
  if (!excluded) return fail(excluded.error());
  out.excluded = std::move(*excluded);
  return out;
}

bool Policy::excludes(std::string_view text) const {
  const auto ip = parsedAddress(text);
  if (!ip) return true;
  const std::string canonical = ip->text();
  for (const std::string& entry : excluded) {
    if (const auto p = IpPrefix::parse(entry)) {
      if (p->masked().contains(*ip)) return true;
    } else if (entry == canonical) {
      return true;
    }
  }
  return false;
}

bool Policy::allows(std::string_view text) const {
  if (excludes(text)) return false;
  for (const std::string& entry : addresses) {
    if (entry == text) return true;
  }
  const auto ip = parsedAddress(text);
  if (!ip) return false;
  for (const std::string& entry : prefixes) {
    if (const auto p = IpPrefix::parse(entry); p && p->masked().contains(*ip)) return true;
  }
  return false;
}

Result<std::string> sample(std::string_view prefixText, const ids::ByteSource& random) {
  std::string reason;
  const auto parsed = IpPrefix::parse(prefixText, &reason);
  if (!parsed) return fail(Error("netip.ParsePrefix(\"" + std::string(prefixText) + "\"): " + reason));
  IpPrefix network = parsed->masked();
  const int length = network.address.bitLength();
  auto bytes = random(static_cast<std::size_t>(length / 8));
  if (!bytes) return fail(bytes.error());
  if (bytes->size() < static_cast<std::size_t>(length / 8)) return fail(Error("random source gave too few bytes"));
  for (int i = network.bits; i < length; ++i) {
    network.address.setBit(i, (static_cast<unsigned char>((*bytes)[i / 8]) >> (7 - i % 8)) & 1);
  }
  return address(network.address.text());
}

}  // namespace orvane::installedge
