#pragma once
// Who may use the local router: agents' command-line clients on this
// machine, never a web page. A page can make the user's browser send a
// request here (a "simple" POST needs no preflight), and through DNS
// rebinding even read the answer; the router would pay for it with the
// user's provider keys. Browsers always name the site in Host and mark their
// requests with Origin or Sec-Fetch-Site; command-line clients send the
// router's own address and neither mark.
//
// Transport-independent: the HTTP server hands in the header values and
// writes the refusal it gets back.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::apiproxy {

// The header values the check reads; an absent header is std::nullopt.
struct AdmissionHeaders {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> secFetchSite;
};

// A request the router will not serve: the status (421 for a Host that is
// not this router, 403 for a browser's cross-site request) and a JSON body.
struct Refusal {
  int status = 0;
  std::string body;
};

// Nothing when the request may go on. `ownPort` is the port the router is
// bound to ("60011"). Accepted: no Host (a plain HTTP/1.0 client; a browser
// always sends one), or a Host that is "localhost" or a loopback IP literal
// with `ownPort`; no Origin, or Origin "http://" + such a host and port;
// Sec-Fetch-Site absent, "same-origin" or "none" (typed by the user).
std::optional<Refusal> admitRequest(const AdmissionHeaders& headers, std::string_view ownPort);

}  // namespace orvane::apiproxy
