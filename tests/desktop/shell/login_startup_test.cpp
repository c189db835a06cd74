#include "desktop/shell/login_startup.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

class LoginStartupTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path program = "/opt/orvane/orvane-desktop";
  LoginStartupPlaces places{RegistryFile(dir / "data" / "registry" / "Settings.json"), dir / "config" / "autostart",
                            [this]() -> Result<fs::path> { return program; }};
  fs::path entry() const { return places.autostartFolder / "orvane-agent.desktop"; }
  std::optional<std::uint32_t> saved() const { return places.settings.readNumber("AutoStartEnabled"); }
};

// Reads the Exec line back as the desktop session does: the key file's
// string, the command line split into arguments, then "%%" as "%".
std::vector<std::string> execArgv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::vector<std::string> argv;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &error);
    gint argc = 0;
    gchar** parsed = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &parsed, &error)) {
      for (gint i = 0; i < argc; ++i) {
        std::string argument;
        for (const char* c = parsed[i]; *c != '\0'; ++c) {
          argument += *c;
          if (*c == '%' && c[1] == '%') ++c;
        }
        argv.push_back(argument);
      }
      g_strfreev(parsed);
    }
    g_free(exec);
  }
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(file);
  return argv;
}

TEST_F(LoginStartupTest, FirstStartWritesTheEntryAndStoresOn) {
  // The session's reader accepts an entry only when its program exists.
  program = dir / "orvane-desktop";
  testing::writeFile(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  auto state = syncLoginStartup(LoginStartupChoice::Saved, places);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(*state);
  EXPECT_EQ(saved(), 1u);
  EXPECT_EQ(execArgv(entry()), std::vector<std::string>{program.string()});
  // A valid entry for the desktop session's own reader.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Orvane Agent");
  g_object_unref(info);
}

TEST_F(LoginStartupTest, OffWithoutEntryStoresOff) {
  auto state = syncLoginStartup(LoginStartupChoice::Off, places);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(*state);
  EXPECT_EQ(saved(), 0u);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginStartupTest, SavedOffDeletesARecreatedEntryAtTheNextStart) {
  ASSERT_TRUE(syncLoginStartup(LoginStartupChoice::On, places));
  ASSERT_TRUE(syncLoginStartup(LoginStartupChoice::Off, places));
  testing::writeFile(entry(), "[Desktop Entry]\nExec=something-else\n");

  auto state = syncLoginStartup(LoginStartupChoice::Saved, places);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(*state);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(saved(), 0u);
}

TEST_F(LoginStartupTest, UnreadableChoiceCountsAsOn) {
  fs::create_directories(places.settings.file().parent_path());
  testing::writeFile(places.settings.file(), "{not json");
  auto state = syncLoginStartup(LoginStartupChoice::Saved, places);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(*state);
  EXPECT_EQ(saved(), 1u);
}

TEST_F(LoginStartupTest, ProgramPathWithSpecialCharactersParsesBack) {
  program = dir / R"(Orvane "Agent" $HOME 100% back\slash `tick`)" / "orvane-desktop";
  ASSERT_TRUE(syncLoginStartup(LoginStartupChoice::On, places));
  EXPECT_EQ(execArgv(entry()), std::vector<std::string>{program.string()});
}

TEST_F(LoginStartupTest, AutostartPathThatIsAFileFailsAndStoresNothing) {
  fs::create_directories(places.autostartFolder.parent_path());
  testing::writeFile(places.autostartFolder, "");
  auto state = syncLoginStartup(LoginStartupChoice::Saved, places);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message().starts_with("无法更新登录启动项：")) << state.error().message();
  EXPECT_FALSE(saved());
}

TEST_F(LoginStartupTest, EntryThatIsAFolderFailsToEnableAndStays) {
  fs::create_directories(entry());
  auto state = syncLoginStartup(LoginStartupChoice::On, places);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message().starts_with("无法启用登录启动：")) << state.error().message();
  EXPECT_TRUE(fs::is_directory(entry()));
  EXPECT_FALSE(saved());

  // Turning it off does not remove somebody's folder either.
  state = syncLoginStartup(LoginStartupChoice::Off, places);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message().starts_with("无法关闭登录启动：")) << state.error().message();
  EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(LoginStartupTest, ProgramPathFailureIsReported) {
  places.programPath = []() -> Result<fs::path> { return fail("gone"); };
  auto state = syncLoginStartup(LoginStartupChoice::On, places);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "无法获取 Orvane 程序路径：gone");
}

}  // namespace
}  // namespace orvane::desktop
