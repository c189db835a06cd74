// The graphics device probe on small fake /dev and /sys trees.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics_device.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

struct Node {
  std::string name;
  // The driver folder the node's device links to; none: no link.
  std::optional<std::string> driver;
};

fs::path tree(const fs::path& root, const std::vector<Node>& nodes) {
  fs::create_directories(root / "dev/dri");
  fs::create_directories(root / "sys/bus/pci/drivers");
  for (const Node& node : nodes) {
    std::ofstream(root / "dev/dri" / node.name).put('\0');
    if (!node.driver) continue;
    const fs::path device = root / "sys/class/drm" / node.name / "device";
    fs::create_directories(device);
    fs::create_directory_symlink(root / "sys/bus/pci/drivers" / *node.driver, device / "driver");
  }
  return root;
}

TEST(GraphicsDeviceTest, ARenderNodeOfAHardwareDriverCounts) {
  const struct {
    const char* what;
    std::vector<Node> nodes;
    bool usable;
  } cases[] = {
      {"no device at all", {}, false},
      {"a display card without a render node", {{"card0", "i915"}}, false},
      {"an Intel render node", {{"card0", "i915"}, {"renderD128", "i915"}}, true},
      {"an AMD render node", {{"renderD128", "amdgpu"}}, true},
      {"an emulated VGA adapter", {{"renderD128", "bochs-drm"}}, false},
      {"a SPICE adapter", {{"renderD128", "qxl"}}, false},
      {"a virtual KMS device beside a real GPU", {{"renderD128", "vkms"}, {"renderD129", "nouveau"}}, true},
      {"a node whose driver is unknown", {{"renderD128", std::nullopt}}, true},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    EXPECT_EQ(hasUsableGraphicsDevice(tree(dir.path(), c.nodes)), c.usable) << c.what;
  }
  const testing::TempDir empty;
  EXPECT_FALSE(hasUsableGraphicsDevice(empty.path())) << "no /dev/dri";
}

}  // namespace
}  // namespace orvane::platform
