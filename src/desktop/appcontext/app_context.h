#pragma once
// The fixed application context the window shell is built from: identity,
// the window "main", the page's security policy, the embedded page and the
// window operations the page may call. Nothing here is read from disk or
// the environment.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/appcontext/asset_store.h"
#include "desktop/appcontext/window_operations.h"

namespace orvane::desktop {

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kDesktopVersion = "0.2.152";
inline constexpr std::string_view kAppIdentifier = "com.kelmary.orvane";
inline constexpr std::string_view kMainWindowLabel = "main";

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

struct PackageInfo {
  std::string_view name = kProductName;
  SemanticVersion version;
  std::string_view authors = "Orvane";
  std::string_view description = "Orvane";
  std::string_view packageName = "orvane-desktop";
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Settings of the one window; whatever is not named keeps the toolkit's
// default.
struct WindowSettings {
  std::string_view label = kMainWindowLabel;
  // The page inside the embedded store.
  std::string_view page = "index.html";
  std::string_view title = "Orvane Agent 工具箱";
  LogicalSize size{1360, 860};
  LogicalSize minSize{800, 520};
  // Created hidden: the start-up fits it to its monitor before showing it.
  bool visibleAtCreation = false;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  // Files dropped on the page reach the page; the view never navigates to them.
  bool fileDropEnabled = true;
  bool zoomHotkeys = false;
  // The view keeps its storage between runs.
  bool privateBrowsing = false;
};

// The window icon: width × height RGBA pixels, rows top to bottom.
struct WindowIcon {
  int width = 32;
  int height = 32;
  std::string rgba;
};

struct AppContext {
  PackageInfo package;
  WindowSettings mainWindow;
  // With the embedded scripts' hashes.
  std::string contentSecurityPolicy;
  // The page's development server; the embedded page is served otherwise.
  std::string_view devUrl = "http://127.0.0.1:1421/";
  const AssetStore* assets = nullptr;
  std::span<const std::string_view> allowedWindowOperations = kWindowOperationNames;
  WindowIcon icon;
};

// Fails only on a malformed built-in value or an embedded page without
// "/index.html".
Result<AppContext> buildAppContext(const AssetStore& assets);

Result<SemanticVersion> parseSemanticVersion(std::string_view text);

}  // namespace orvane::desktop
