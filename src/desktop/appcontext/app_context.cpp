#include "desktop/appcontext/app_context.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/gofmt.h"
#include "desktop/appcontext/content_security_policy.h"

namespace orvane::desktop {
namespace {

// The product mark: a rounded square in the brand colour holding a ring.
WindowIcon drawWindowIcon() {
  WindowIcon icon;
  icon.rgba.assign(static_cast<std::size_t>(icon.width * icon.height * 4), '\0');
  const double centre = (icon.width - 1) / 2.0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // Distance outside a square of half-side 11 with corners of radius 5.
      const double dx = std::max(std::abs(x - centre) - 10.0, 0.0);
      const double dy = std::max(std::abs(y - centre) - 10.0, 0.0);
      const double outside = std::hypot(dx, dy) - 5.0;
      const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
      const double ring = std::abs(std::hypot(x - centre, y - centre) - 7.5);
      const double white = std::clamp(2.0 - ring, 0.0, 1.0);
      auto* pixel = reinterpret_cast<unsigned char*>(&icon.rgba[static_cast<std::size_t>((y * icon.width + x) * 4)]);
      pixel[0] = static_cast<unsigned char>(std::lround(0x3b + (255 - 0x3b) * white));
      pixel[1] = static_cast<unsigned char>(std::lround(0x5b + (255 - 0x5b) * white));
      pixel[2] = static_cast<unsigned char>(std::lround(0xdb + (255 - 0xdb) * white));
      pixel[3] = static_cast<unsigned char>(std::lround(255 * alpha));
    }
  }
  return icon;
}

}  // namespace

Result<SemanticVersion> parseSemanticVersion(std::string_view text) {
  SemanticVersion version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (position == end || *position != '.') return fail(sprintf("invalid version %q", text));
      ++position;
    }
    // No sign, no leading zero but for 0 itself.
    if (position == end || *position < '0' || *position > '9' || (*position == '0' && position + 1 != end && position[1] >= '0' && position[1] <= '9'))
      return fail(sprintf("invalid version %q", text));
    const auto [next, err] = std::from_chars(position, end, *parts[i]);
    if (err != std::errc()) return fail(sprintf("invalid version %q", text));
    position = next;
  }
  if (position != end) return fail(sprintf("invalid version %q", text));
  return version;
}

Result<AppContext> buildAppContext(const AssetStore& assets) {
  AppContext context;
  auto version = parseSemanticVersion(kDesktopVersion);
  if (!version) return fail(version.error());
  context.package.version = *version;
  if (!context.devUrl.starts_with("http://") || !context.devUrl.ends_with("/"))
    return fail(sprintf("invalid development URL %q", context.devUrl));
  if (!assets.get("/index.html")) return fail(Error("the embedded page has no readable /index.html"));
  context.assets = &assets;
  context.contentSecurityPolicy = contentSecurityPolicy(assets.scriptHashes());
  context.icon = drawWindowIcon();
  return context;
}

}  // namespace orvane::desktop
