#pragma once
// Absolute URLs read by the rules browsers use (the WHATWG URL Standard):
// the scheme and a special scheme's host lower-cased, international hosts
// turned into their ASCII form, IPv4 and IPv6 hosts in their canonical form,
// a default port dropped, "." and ".." segments resolved, an empty special
// path made "/", and every component percent-encoded with its own set. The
// page's links and the update addresses are checked on this form, never on
// the text as sent.
//
//   auto url = parseWebUrl(" HTTPS://Example.COM");  // href() "https://example.com/"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct WebUrl {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised ("[::1]" for IPv6); empty for "file:///x"
  std::optional<std::uint16_t> port;  // never the scheme's default
  // Segments of a hierarchical path, or the one text of an opaque path
  // ("mailto:a@b" has the opaque path "a@b").
  std::vector<std::string> path;
  bool opaquePath = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The path as serialised, without query or fragment.
  std::string pathname() const;
  // The whole URL serialised.
  std::string href() const;
};

// nullopt when `input` is not an absolute URL (there is no base to resolve
// a relative one against).
std::optional<WebUrl> parseWebUrl(std::string_view input);

}  // namespace orvane::desktop
