// The machine identifier as the agent program and the desktop both read it.

#include <gtest/gtest.h>

#include "platform/platform_info.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(MachineId, TheFirstFileWithAnIdentifierCounts) {
  testing::TempDir dir;
  testing::writeFile(dir / "blank", " \n");
  testing::writeFile(dir / "dbus", "  0123abcd\n");
  testing::writeFile(dir / "etc", "feed\n");
  EXPECT_EQ(machineIdIn({dir / "etc", dir / "dbus"}), "feed");
  EXPECT_EQ(machineIdIn({dir / "missing", dir / "blank", dir / "dbus"}), "0123abcd");
  EXPECT_EQ(machineIdIn({dir / "missing", dir / "blank"}), "");
  EXPECT_EQ(machineIdFiles(), (std::vector<std::filesystem::path>{"/etc/machine-id", "/var/lib/dbus/machine-id"}));
}

}  // namespace
}  // namespace orvane::platform
