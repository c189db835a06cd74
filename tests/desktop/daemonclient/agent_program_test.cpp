#include "desktop/daemonclient/agent_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/lifecycle/exit_flags.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// Resource and program folders with files (or folders, ending in "/") at
// the given places; the answer is the place found.
TEST(AgentProgram, SearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // "resources/..." or "program/..."
    std::string found;                 // empty: not found
  };
  const Case cases[] = {
      {"resource folder first", {"program/orvane-agent", "resources/orvane-agent"}, "resources/orvane-agent"},
      {"binaries after the folder itself",
       {"resources/binaries/orvane-agent", "program/orvane-agent"},
       "resources/binaries/orvane-agent"},
      {"name order before binaries",
       {"resources/binaries/orvane-agent-x86_64-unknown-linux-gnu", "resources/orvane-agent-i686-unknown-linux-gnu"},
       "resources/binaries/orvane-agent-x86_64-unknown-linux-gnu"},
      {"only the program's binaries hold a target name",
       {"program/binaries/orvane-agent-x86_64-unknown-linux-gnu", "program/orvane-agent-aarch64-unknown-linux-gnu"},
       "program/binaries/orvane-agent-x86_64-unknown-linux-gnu"},
      {"a folder of that name does not count", {"program/orvane-agent/", "program/binaries/orvane-agent"},
       "program/binaries/orvane-agent"},
      {"nothing", {"program/orvane-agent-x86_64-pc-windows-msvc.exe", "resources/binaries/"}, ""},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    for (const auto& entry : c.entries) {
      const fs::path place = dir.path() / entry;
      if (entry.ends_with('/')) {
        fs::create_directories(place);
      } else {
        fs::create_directories(place.parent_path());
        testing::writeFile(place, "#!/bin/sh\n");
      }
    }
    const auto found = locateAgentProgram({dir / "resources", dir / "program"});
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().message(), kAgentProgramMissing) << c.name;
    } else {
      EXPECT_EQ(found.value_or(""), dir.path() / c.found) << c.name;
    }
  }
}

TEST(AgentProgram, MissingFoldersAreSkippedAndExitRefuses) {
  const testing::TempDir dir;
  testing::writeFile(dir / "orvane-agent", "");
  EXPECT_EQ(locateAgentProgram({std::nullopt, dir.path()}).value_or(""), dir / "orvane-agent");
  EXPECT_FALSE(locateAgentProgram({}));

  setSessionEnding(true);
  const auto refused = locateAgentProgram({std::nullopt, dir.path()});
  setSessionEnding(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kLaunchRefused);
}

TEST(AgentProgram, InstalledFoldersFollowTheProgram) {
  const auto folders = installedProgramFolders();
  ASSERT_TRUE(folders.program);
  EXPECT_TRUE(fs::exists(*folders.program / "desktop_daemonclient_agent_program_test"));
  EXPECT_EQ(folders.resources, folders.program->parent_path() / "lib" / "orvane");
}

}  // namespace
}  // namespace orvane::desktop
