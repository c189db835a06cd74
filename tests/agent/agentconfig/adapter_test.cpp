// Descriptor resolution, environment expansion and the choice of the file.

#include "agent/agentconfig/adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"
#include "support/temp_dir.h"

namespace orvane::agentconfig {
namespace {

using orvane::testing::TempDir;
using orvane::testing::writeFile;

// Sets variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExpandEnvironmentTest, ReferencesOfEveryForm) {
  ScopedEnvironment env;
  env.set("HOME", "/home/tester");
  env.set("ORVANE_T_DIR", "/data");
  env.set("APPDATA", "/home/tester/AppData/Roaming");
  env.set("ORVANE_T_SELF", "%ORVANE_T_SELF%");
  env.set("ORVANE_T_A", "%ORVANE_T_B%");
  env.set("ORVANE_T_B", "%ORVANE_T_C%");
  env.set("ORVANE_T_C", "end");
  env.set("ORVANE_T_UNSET", nullptr);
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"${HOME}/.cfg", "/home/tester/.cfg"},
      {"~/.cfg", "/home/tester/.cfg"},
      {"~", "/home/tester"},
      {"~other/.cfg", "~other/.cfg"},
      {"a~/b", "a~/b"},
      {"$ORVANE_T_DIR/x", "/data/x"},
      {"${ORVANE_T_DIR}x", "/datax"},
      {"$ORVANE_T_UNSET/x", "/x"},
      {"a${}b", "ab"},
      {"a${ORVANE_T_DIR", "aORVANE_T_DIR"},
      {"cost$", "cost$"},
      {"%USERPROFILE%/.cfg", "/home/tester/.cfg"},
      {"%HOME%/.cfg", "/home/tester/.cfg"},
      {"%APPDATA%/tool/config.json", "/home/tester/AppData/Roaming/tool/config.json"},
      // An unset variable stops the rounds there, leaving later references.
      {"%ORVANE_T_UNSET%/%APPDATA%", "%ORVANE_T_UNSET%/%APPDATA%"},
      // A lone % pairs with the reference's opening %.
      {"50%/%APPDATA%", "50%/%APPDATA%"},
      {"%ORVANE_T_SELF%/x", "%ORVANE_T_SELF%/x"},
      {"%ORVANE_T_A%/x", "end/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(expandEnvironment(c.in), c.out) << c.in;
}

TEST(ExpandEnvironmentTest, HomeFolderWithoutHomeVariable) {
  ScopedEnvironment env;
  env.set("HOME", nullptr);
  const std::string home = platform::homeDir().string();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(expandEnvironment("${HOME}/a"), home + "/a");
  EXPECT_EQ(expandEnvironment("%HOME%/a"), home + "/a");
  EXPECT_EQ(expandEnvironment("$HOME/a"), "/a");  // the variable itself is unset
}

TEST(AdapterForDescriptorTest, RefusedDescriptors) {
  struct Case {
    const char* name;
    std::string descriptor;
    std::string message;  // exact, or the beginning when it ends with "…"
  };
  const std::string nine = R"(["/1","/2","/3","/4","/5","/6","/7","/8","/9"])";
  const Case cases[] = {
      {"NotJson", "{", "decode config adapter: unexpected end of JSON input"},
      {"NotObject", R"("x")", "decode config adapter: json: cannot unmarshal string…"},
      {"UnknownKind", R"({"kind":"ini-provider-list","paths":["/a"]})",
       R"(unsupported config adapter kind "ini-provider-list")"},
      {"KindLetterCase", R"({"kind":"JSON-provider-list","paths":["/a"]})",
       R"(unsupported config adapter kind "JSON-provider-list")"},
      {"NoPaths", R"({"kind":"json-provider-list","paths":[]})", "config adapter paths are required"},
      {"NinePaths", R"({"kind":"json-provider-list","paths":)" + nine + "}", "config adapter paths are required"},
      {"BlankPath", R"({"kind":"json-provider-list","paths":["/a","  "]})", "config adapter path is invalid"},
      {"LineBreak", R"({"kind":"json-provider-list","paths":["/a\nb"]})", "config adapter path is invalid"},
      {"NullPath", R"({"kind":"json-provider-list","paths":[null]})", "config adapter path is invalid"},
      {"DeepSeekOnePath", R"({"kind":"deepseek-harness-settings-v1","paths":["/a/settings.yaml"]})",
       "DeepSeek Harness 配置适配器必须声明 settings.yaml 和 .credentials.yaml 两个路径"},
      {"DeepSeekThreePaths", R"({"kind":"deepseek-harness-settings-v1","paths":["/a","/b","/c"]})",
       "DeepSeek Harness 配置适配器必须声明 settings.yaml 和 .credentials.yaml 两个路径"},
      {"DeepSeekSameFile", R"({"kind":"deepseek-harness-settings-v1","paths":["/a/s.yaml","/a/./b/../s.yaml"]})",
       "DeepSeek Harness 配置适配器必须声明两个不同的配置文件路径"},
  };
  for (const Case& c : cases) {
    auto adapter = adapterForDescriptor(c.descriptor, "agent");
    ASSERT_FALSE(adapter) << c.name;
    const std::string& got = adapter.error().message();
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.name;
    }
  }
}

TEST(AdapterForDescriptorTest, ResolvesPaths) {
  ScopedEnvironment env;
  env.set("HOME", "/home/tester");
  const std::string cwd = std::filesystem::current_path().string();
  auto adapter = adapterForDescriptor(
      R"({"id":"x.json.v1","kind":"json-provider-list","paths":[" ~/.x/config.json ","rel/./a//b.json",)"
      R"("/home/tester/.x/config.json","/home/tester/.X/config.json"]})",
      "  codex  ");
  ASSERT_TRUE(adapter) << adapter.error().message();
  EXPECT_EQ(adapter->agentId, "codex");
  EXPECT_EQ(adapter->kind, "json-provider-list");
  // The host's rules tell letter case apart; only the exact repeat goes.
  EXPECT_EQ(adapter->paths, (std::vector<std::string>{"/home/tester/.x/config.json", cwd + "/rel/a/b.json",
                                                      "/home/tester/.X/config.json"}));

  // Under the Windows rules letter case does not count, and the first
  // spelling stays.
  auto windows = adapterForDescriptor(R"({"kind":"deepseek-harness-settings-v1","paths":["/c/S.yaml","/c/s.yaml"]})",
                                      "deepseek", PathPolicy::windows());
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error().message(), "DeepSeek Harness 配置适配器必须声明两个不同的配置文件路径");
  EXPECT_EQ(uniquePaths({"/c/A", "/c/a", "/c/b"}, PathPolicy::windows()), (std::vector<std::string>{"/c/A", "/c/b"}));

  EXPECT_EQ(adapterForId("codex.toml.v1", " codex ").agentId, " codex ");
  EXPECT_TRUE(adapterForId("codex.toml.v1", "codex").paths.empty());
}

TEST(LocateTest, PicksTheFirstExistingFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  writeFile(dir / "second", "x");
  writeFile(dir / "third", "y");
  const std::string missing = (dir / "missing").string();
  const std::string folder = (dir / "folder").string();
  EXPECT_EQ(*locate({"a", "", {missing, folder, (dir / "second").string(), (dir / "third").string()}}),
            (dir / "second").string());
  EXPECT_EQ(*locate({"a", "", {missing, folder}}), missing);
  auto none = locate(adapterForId("", "a"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "agent configuration path is not supported");
}

}  // namespace
}  // namespace orvane::agentconfig
