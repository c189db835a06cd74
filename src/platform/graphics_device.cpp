#include "platform/graphics_device.h"

#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>

namespace orvane::platform {
namespace {

// Kernel drivers of display adapters with no 3D engine (emulated or
// firmware framebuffers, virtual KMS): Mesa renders in software there.
constexpr std::array<std::string_view, 9> kSoftwareDrivers = {
    "bochs-drm", "bochs", "cirrus", "qxl", "simpledrm", "vkms", "vgem", "vboxvideo", "hyperv_drm"};

bool softwareDriver(std::string_view name) {
  for (const std::string_view software : kSoftwareDrivers) {
    if (name == software) return true;
  }
  return false;
}

bool usableRenderNode(const std::filesystem::path& root, const std::filesystem::path& node) {
  if (::access(node.c_str(), R_OK | W_OK) != 0) return false;
  std::error_code error;
  const auto driver =
      std::filesystem::read_symlink(root / "sys/class/drm" / node.filename() / "device/driver", error);
  // A node whose driver cannot be named is given the benefit of the doubt.
  if (error) return true;
  return !softwareDriver(driver.filename().string());
}

}  // namespace

bool hasUsableGraphicsDevice(const std::filesystem::path& root) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (usableRenderNode(root, entry.path())) return true;
  }
  return false;
}

}  // namespace orvane::platform
