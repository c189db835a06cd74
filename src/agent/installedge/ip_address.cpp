#include "agent/installedge/ip_address.h"

#include <charconv>

namespace orvane::installedge {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal fields 0-255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t field = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      if (value > 255) return std::nullopt;
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[field++] = static_cast<std::uint8_t>(value);
    if (field == 4) break;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  int ellipsis = -1;  // byte index where "::" stands
  std::size_t i = 0;
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return out;
  }
  while (i < 16) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && hexDigit(text[digits]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexDigit(text[digits]));
      if (++digits > 4) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    // An IPv4 tail takes the last four bytes.
    if (digits < text.size() && text[digits] == '.') {
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      const auto v4 = parseV4(text);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) out[i + k] = (*v4)[k];
      i += 4;
      text = {};
      break;
    }
    out[i] = static_cast<std::uint8_t>(value >> 8);
    out[i + 1] = static_cast<std::uint8_t>(value & 0xff);
    i += 2;
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const std::size_t gap = 16 - i;
    for (int j = static_cast<int>(i) - 1; j >= ellipsis; --j) out[j + gap] = out[j];
    for (std::size_t j = static_cast<std::size_t>(ellipsis); j < static_cast<std::size_t>(ellipsis) + gap; ++j) out[j] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group.
    return std::nullopt;
  }
  return out;
}

std::string hexGroup(unsigned value) {
  char buffer[8];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  return std::string(buffer, end);
}

}  // namespace

IpAddress IpAddress::fromV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.v4 = true;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    return fromV4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  }
  IpAddress ip;
  if (const auto percent = text.find('%'); percent != std::string_view::npos) {
    ip.zone = std::string(text.substr(percent + 1));
    if (ip.zone.empty()) return std::nullopt;
    text = text.substr(0, percent);
  }
  const auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  ip.bytes = *v6;
  return ip;
}

bool IpAddress::isV4MappedV6() const {
  if (v4) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

IpAddress IpAddress::unmapped() const {
  if (!isV4MappedV6()) return *this;
  return fromV4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

bool IpAddress::bit(int index) const { return (bytes[index / 8] >> (7 - index % 8)) & 1; }

void IpAddress::setBit(int index, bool value) {
  const auto mask = static_cast<std::uint8_t>(1u << (7 - index % 8));
  if (value) {
    bytes[index / 8] |= mask;
  } else {
    bytes[index / 8] &= static_cast<std::uint8_t>(~mask);
  }
}

std::string IpAddress::text() const {
  if (v4) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
  }
  std::string out;
  if (isV4MappedV6()) {
    out = "::ffff:" + unmapped().text();
  } else {
    std::array<unsigned, 8> groups{};
    for (int g = 0; g < 8; ++g) groups[g] = (unsigned{bytes[2 * g]} << 8) | bytes[2 * g + 1];
    // The longest run of two or more zero groups, the first on a tie.
    int bestStart = -1, bestLength = 1;
    for (int g = 0; g < 8;) {
      if (groups[g] != 0) {
        ++g;
        continue;
      }
      int end = g;
      while (end < 8 && groups[end] == 0) ++end;
      if (end - g > bestLength) {
        bestStart = g;
        bestLength = end - g;
      }
      g = end;
    }
    for (int g = 0; g < 8; ++g) {
      if (g == bestStart) {
        out += "::";
        g += bestLength - 1;
        continue;
      }
      if (!out.empty() && out.back() != ':') out += ':';
      out += hexGroup(groups[g]);
    }
  }
  if (!zone.empty()) out += "%" + zone;
  return out;
}

std::optional<IpPrefix> IpPrefix::parse(std::string_view text, std::string* reason) {
  const auto refuse = [&](std::string why) -> std::optional<IpPrefix> {
    if (reason != nullptr) *reason = std::move(why);
    return std::nullopt;
  };
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return refuse("no '/'");
  const std::string_view addressText = text.substr(0, slash);
  const std::string_view bitsText = text.substr(slash + 1);
  auto address = IpAddress::parse(addressText);
  if (!address) return refuse("ParseAddr(\"" + std::string(addressText) + "\"): unable to parse IP");
  if (!address->zone.empty()) return refuse("IPv6 zones cannot be present in a prefix");
  if (bitsText.empty() || bitsText.size() > 3) return refuse("bad bits after slash: \"" + std::string(bitsText) + "\"");
  if (bitsText.size() > 1 && bitsText[0] == '0') return refuse("bad bits after slash: \"" + std::string(bitsText) + "\"");
  int bits = 0;
  for (const char c : bitsText) {
    if (c < '0' || c > '9') return refuse("bad bits after slash: \"" + std::string(bitsText) + "\"");
    bits = bits * 10 + (c - '0');
  }
  if (bits > address->bitLength()) return refuse("prefix length out of range");
  return IpPrefix{*address, bits};
}

IpPrefix IpPrefix::masked() const {
  IpPrefix out = *this;
  for (int i = bits; i < address.bitLength(); ++i) out.address.setBit(i, false);
  return out;
}

bool IpPrefix::contains(const IpAddress& other) const {
  if (other.v4 != address.v4 || !other.zone.empty()) return false;
  for (int i = 0; i < bits; ++i) {
    if (other.bit(i) != address.bit(i)) return false;
  }
  return true;
}

bool IpPrefix::overlaps(const IpPrefix& other) const {
  if (other.address.v4 != address.v4) return false;
  const int shortest = std::min(bits, other.bits);
  for (int i = 0; i < shortest; ++i) {
    if (other.address.bit(i) != address.bit(i)) return false;
  }
  return true;
}

std::string IpPrefix::text() const { return address.text() + "/" + std::to_string(bits); }

}  // namespace orvane::installedge
