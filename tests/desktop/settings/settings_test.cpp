// The settings file (exact bytes, strict reading, whole replacement) and the
// six settings commands against a data folder of the test's own.

#include <gtest/gtest.h>

#include <set>

#include "desktop/settings/commands/settings_commands.h"
#include "desktop/settings/persistent_settings.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

PersistentSettings withTerminal(bool enabled, std::string terminal) {
  PersistentSettings settings;
  settings.enabled = enabled;
  settings.terminalPreference = std::move(terminal);
  return settings;
}

TEST(PersistentSettings, WrittenBytes) {
  struct Case {
    PersistentSettings settings;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{}, "{\n  \"enabled\": true,\n  \"terminalPreference\": null\n}"},
      {withTerminal(false, "konsole"), "{\n  \"enabled\": false,\n  \"terminalPreference\": \"konsole\"\n}"},
      {withTerminal(true, "a\"b\\c\n终端"), "{\n  \"enabled\": true,\n  \"terminalPreference\": \"a\\\"b\\\\c\\n终端\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writePersistentSettings(c.settings), c.bytes);
    EXPECT_EQ(decodePersistentSettings(c.bytes).value_or(withTerminal(true, "unread")), c.settings);
  }
}

TEST(PersistentSettings, ReadingIsStrict) {
  const struct {
    const char* text;
    std::optional<PersistentSettings> read;
  } cases[] = {
      {R"({"terminalPreference": "xterm", "enabled": false})", withTerminal(false, "xterm")},
      {R"( {"enabled": false, "other": [1, {"x": 2}]} )", PersistentSettings{false, {}}},
      {R"({})", PersistentSettings{}},
      {"\xEF\xBB\xBF{\"enabled\": false}", std::nullopt},
      {R"({"enabled": false} x)", std::nullopt},
      {R"({"enabled": false}{})", std::nullopt},
      {R"({"enabled": "false"})", std::nullopt},
      {R"({"enabled": null})", std::nullopt},
      {R"({"enabled": false, "enabled": false})", std::nullopt},
      {R"({"terminalPreference": 5})", std::nullopt},
      {R"([false])", PersistentSettings{false, {}}},
      {R"([true, "xterm", 1])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = decodePersistentSettings(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read && c.read) {
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
}

// The commands, called the way the dispatcher calls them.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() {
    registerSettingsCommands(registry, {
                                           .dataDirectory = [this] { return Result<fs::path>(data); },
                                           .programsOnPath = [this](std::span<const std::string_view> programs) {
                                             std::vector<bool> found;
                                             for (auto program : programs) found.push_back(installed.contains(std::string(program)));
                                             return found;
                                           },
                                           .loginStartup = [this] { return loginPlaces(); },
                                       });
  }

  Result<json::Value> run(std::string_view command, json::Value args = json::Value::object()) {
    const CommandDecoder* decoder = registry.decoder(command);
    if (decoder == nullptr) return fail("no body");
    auto bound = (*decoder)(args, {});
    if (!bound) return fail(bound.error());
    CommandContext context(state, noMainThread);
    auto result = (*bound)(context);
    if (!result) return fail(result.error());
    return std::get<json::Value>(std::move(*result));
  }

  Result<LoginStartupPlaces> loginPlaces() {
    return LoginStartupPlaces{RegistryFile(dir / "registry.json"), dir / "autostart",
                              [] { return Result<fs::path>("/opt/orvane/orvane-desktop"); }};
  }

  std::string settingsBytes() { return testing::readFile(data / "settings.json"); }

  struct NoMainThread final : MainThread {
    void post(std::move_only_function<void()>) override { ADD_FAILURE() << "settings need no main thread"; }
    bool isCurrent() const override { return false; }
  } noMainThread;
  testing::TempDir dir;
  fs::path data = dir / "Orvane";
  std::set<std::string> installed{"xterm", "konsole"};
  ManagedState state;
  CommandRegistry registry;
};

TEST_F(SettingsCommandsTest, DiagnosticsSwitch) {
  EXPECT_EQ(*run("diagnostics_settings"), (json::Value{{"enabled", true}}));
  EXPECT_FALSE(fs::exists(data / "settings.json")) << "reading creates nothing";

  EXPECT_EQ(*run("set_diagnostics_enabled", {{"enabled", false}}), (json::Value{{"enabled", false}}));
  EXPECT_EQ(settingsBytes(), "{\n  \"enabled\": false,\n  \"terminalPreference\": null\n}");
  EXPECT_EQ(*run("diagnostics_settings"), (json::Value{{"enabled", false}}));

  // A text in place of the boolean changes nothing.
  auto refused = run("set_diagnostics_enabled", {{"enabled", "true"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid args `enabled` for command `set_diagnostics_enabled`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_EQ(settingsBytes(), "{\n  \"enabled\": false,\n  \"terminalPreference\": null\n}");
}

TEST_F(SettingsCommandsTest, BrokenFileReadsAsDefaultsAndTheNextSaveReplacesIt) {
  fs::create_directories(data);
  testing::writeFile(data / "settings.json", "\xEF\xBB\xBF{\"enabled\": false, \"terminalPreference\": \"xterm\", \"x\": 1}");
  EXPECT_EQ(*run("diagnostics_settings"), (json::Value{{"enabled", true}}));
  EXPECT_EQ((*run("terminal_settings"))["selected"], "konsole") << "the saved xterm was not read";
  ASSERT_TRUE(run("set_terminal_preference", {{"terminalId", "konsole"}}));
  EXPECT_EQ(settingsBytes(), "{\n  \"enabled\": true,\n  \"terminalPreference\": \"konsole\"\n}");
}

TEST_F(SettingsCommandsTest, TerminalChoice) {
  // xterm comes after konsole in the offered order.
  const json::Value offered = json::Value::array({{{"id", "konsole"}, {"label", "konsole"}},
                                                  {{"id", "xterm"}, {"label", "xterm"}}});
  EXPECT_EQ(*run("terminal_settings"),
            (json::Value{{"platform", "linux"}, {"selected", "konsole"}, {"options", offered}}));
  EXPECT_EQ((*run("terminal_settings")).dump(), R"({"platform":"linux","selected":"konsole","options":[{"id":"konsole","label":"konsole"},{"id":"xterm","label":"xterm"}]})");

  // Saving a preference keeps diagnostics off.
  ASSERT_TRUE(run("set_diagnostics_enabled", {{"enabled", false}}));
  EXPECT_EQ((*run("set_terminal_preference", {{"terminalId", "xterm"}}))["selected"], "xterm");
  EXPECT_EQ(settingsBytes(), "{\n  \"enabled\": false,\n  \"terminalPreference\": \"xterm\"\n}");

  // Ids are exact; an unknown one changes nothing.
  for (const char* id : {"XTERM", "gnome-terminal", ""}) {
    auto refused = run("set_terminal_preference", {{"terminalId", id}});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(), "所选终端不可用");
  }
  EXPECT_EQ(settingsBytes(), "{\n  \"enabled\": false,\n  \"terminalPreference\": \"xterm\"\n}");

  // The saved terminal was removed: the first one offered is used.
  installed.erase("xterm");
  EXPECT_EQ((*run("terminal_settings"))["selected"], "konsole");
  // None left: nothing offered, nothing selected.
  installed.clear();
  EXPECT_EQ(*run("terminal_settings"),
            (json::Value{{"platform", "linux"}, {"selected", ""}, {"options", json::Value::array()}}));
}

TEST_F(SettingsCommandsTest, AFailedSaveLeavesTheOldFile) {
  ASSERT_TRUE(run("set_diagnostics_enabled", {{"enabled", false}}));
  const std::string before = settingsBytes();
  {
    // Enough for the old file's size, not for the longer new one.
    testing::FileSizeLimit limit(before.size());
    auto failed = run("set_terminal_preference", {{"terminalId", "konsole"}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("无法保存诊断日志设置：")) << failed.error().message();
  }
  EXPECT_EQ(settingsBytes(), before);
  EXPECT_EQ(*run("diagnostics_settings"), (json::Value{{"enabled", false}}));
  for (const auto& entry : fs::directory_iterator(data)) EXPECT_EQ(entry.path().filename(), "settings.json");
}

TEST_F(SettingsCommandsTest, SaveFailures) {
  testing::writeFile(dir / "file", "");
  data = dir / "file" / "Orvane";
  auto failed = run("set_diagnostics_enabled", {{"enabled", false}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("无法创建本地设置目录：")) << failed.error().message();
}

TEST_F(SettingsCommandsTest, LoginStart) {
  EXPECT_EQ(*run("auto_start_settings"), (json::Value{{"supported", true}, {"enabled", true}}));
  EXPECT_TRUE(fs::exists(dir / "autostart" / "orvane-agent.desktop"));
  EXPECT_EQ(*run("set_auto_start_enabled", {{"enabled", false}}), (json::Value{{"supported", true}, {"enabled", false}}));
  EXPECT_FALSE(fs::exists(dir / "autostart" / "orvane-agent.desktop"));
  EXPECT_EQ(*run("auto_start_settings"), (json::Value{{"supported", true}, {"enabled", false}}));
}

}  // namespace
}  // namespace orvane::desktop
