#pragma once
// IP addresses and CIDR prefixes as text, parsed and printed the way the
// edge configuration needs them: strict dotted decimal (no leading zeros),
// RFC 4291 IPv6 text with an optional trailing IPv4 part, RFC 5952 output.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::installedge {

struct IpAddress {
  // IPv4 in the first four bytes; IPv6 in all sixteen.
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
  // The IPv6 zone ("fe80::1%eth0"); empty when none was given.
  std::string zone;

  static IpAddress fromV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

  // Nothing for anything that is not one address (a host name, a port, an
  // empty text, trailing characters).
  static std::optional<IpAddress> parse(std::string_view text);

  int bitLength() const { return v4 ? 32 : 128; }
  // ::ffff:a.b.c.d
  bool isV4MappedV6() const;
  // The IPv4 form of an IPv4-mapped address; other addresses unchanged.
  IpAddress unmapped() const;
  bool bit(int index) const;
  void setBit(int index, bool value);

  // IPv4 dotted decimal; IPv6 lower case with the longest run of two or more
  // zero groups shortened, the mapped form as "::ffff:a.b.c.d".
  std::string text() const;

  bool operator==(const IpAddress& other) const = default;
};

struct IpPrefix {
  IpAddress address;
  int bits = 0;

  // "<address>/<bits>": no zone, bits in decimal without a sign or a
  // leading zero, at most the address's length. The error names the reason.
  static std::optional<IpPrefix> parse(std::string_view text, std::string* reason = nullptr);

  // The prefix with every bit past its length cleared.
  IpPrefix masked() const;
  bool contains(const IpAddress& address) const;
  // Prefixes of different families never overlap.
  bool overlaps(const IpPrefix& other) const;
  std::string text() const;
};

}  // namespace orvane::installedge
