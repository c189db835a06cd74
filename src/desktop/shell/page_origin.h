#pragma once
// Where the embedded page lives and where the window may go: the app's own
// origin, served by the shell under a custom scheme.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr std::string_view kPageScheme = "orvane";
inline constexpr std::string_view kPageOrigin = "orvane://app";
inline constexpr std::string_view kPageUrl = "orvane://app/index.html";

// True for addresses of the app's origin ("orvane://app/…"). The main frame
// never commits anything else.
bool isAppPageUri(std::string_view uri);

// Whether any frame may start loading `uri`: the app's origin, https pages
// and loopback http services (content pages in frames), and about: frames.
// Everything else, file addresses of dropped files included, never loads.
bool isNavigationAllowed(std::string_view uri);

// The environment setting that points the page at another platform service.
inline constexpr std::string_view kPlatformApiUrlVariable = "ORVANE_PLATFORM_API_URL";

// The address the page gets as the shell's platformApiUrl: the setting's
// value when it is an https address, or an http address of a loopback host
// (127.0.0.0/8, localhost, [::1]); none otherwise.
std::optional<std::string> platformApiUrlFrom(std::optional<std::string_view> setting);

}  // namespace orvane::desktop
