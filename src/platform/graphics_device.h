#pragma once
// Whether this machine can draw with a graphics processor, so that the
// window's web view is given GPU compositing only where it helps: without
// one, software compositing costs the web process seconds of CPU per page
// change.

#include <filesystem>

namespace orvane::platform {

// True when a DRM render node under `root`/dev/dri is open to this user and
// its driver (named by `root`/sys/class/drm/<node>/device/driver) renders in
// hardware; virtual display adapters that only scan out a framebuffer do
// not count. `root` is "/" but in tests.
bool hasUsableGraphicsDevice(const std::filesystem::path& root = "/");

}  // namespace orvane::platform
