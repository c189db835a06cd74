// Path templates against a home folder in a temporary folder: variables,
// passes, the home shorthand, roots and the walk that refuses links.

#include "desktop/agentconfig/config_path_policy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

PathEnvironment fixedEnvironment(std::optional<fs::path> home, std::map<std::string, std::string> variables = {}) {
  return {[variables](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
          },
          [home] { return home; }};
}

TEST(ConfigPathVariables, HomeComesFromTheEnvironmentNeverFromTheRequest) {
  const auto variables = configPathVariables(
      {{"HOME", "/elsewhere"}, {"USERPROFILE", "/elsewhere"}, {"APPDATA", "/request"}, {"X", "x"}},
      fixedEnvironment("/home/user", {{"APPDATA", ""}}));
  EXPECT_EQ(variables, (ConfigPathVariables{
                           {"APPDATA", ""}, {"HOME", "/home/user"}, {"USERPROFILE", "/home/user"}, {"X", "x"}}));

  // Without a known home the request's HOME is dropped, not used.
  const auto homeless = configPathVariables({{"HOME", "/elsewhere"}}, fixedEnvironment(std::nullopt));
  EXPECT_FALSE(homeless.contains("HOME"));
  EXPECT_FALSE(homeless.contains("USERPROFILE"));
}

TEST(ExpandConfigPath, VariablesPassesAndShorthand) {
  const ConfigPathVariables vars = {{"HOME", "/home/u"},      {"USERPROFILE", "/home/u"}, {"A", "${B}/a"},
                                    {"B", "%C%"},             {"C", "/home/u/c"},         {"SELF", "${SELF}x"},
                                    {"PCT", "/home/u/50%%"}};
  struct Case {
    std::string_view input;
    std::string_view expected;  // or the error text
    bool ok;
  };
  const Case cases[] = {
      {"${HOME}/.codex/config.toml", "/home/u/.codex/config.toml", true},
      {"%USERPROFILE%\\.codex\\config.toml", "/home/u/.codex/config.toml", true},
      {"  ~\\.codex\\config.toml  ", "/home/u/.codex/config.toml", true},
      {"~", "/home/u", true},
      {"~x/a", "~x/a", true},
      {"/a/~/b", "/a/~/b", true},
      {"${A}", "/home/u/c/a", true},
      {"${HOME}/./.codex//x", "/home/u/.codex/x", true},
      {"relative/x", "relative/x", true},
      {"/home/u/50%/a.json", "/home/u/50%/a.json", true},
      {"", "配置文件路径不能为空", false},
      {"   ", "配置文件路径不能为空", false},
      {"${home}/x", "配置文件路径包含未识别变量：${home}/x", false},
      {"/home/u/%X%/a.json", "配置文件路径包含未识别变量：/home/u/%X%/a.json", false},
      {"${SELF}", "配置文件路径包含未识别变量：${SELF}", false},
      {"${PCT}", "配置文件路径包含未识别变量：${PCT}", false},
      {"${HOME}/.codex/../x", "配置文件路径不能包含上级目录", false},
      {"..\\x", "配置文件路径不能包含上级目录", false},
  };
  for (const Case& c : cases) {
    auto expanded = expandConfigPath(c.input, vars);
    if (c.ok) {
      ASSERT_TRUE(expanded) << c.input << ": " << expanded.error().message();
      EXPECT_EQ(*expanded, c.expected) << c.input;
    } else {
      ASSERT_FALSE(expanded) << c.input << " gave " << *expanded;
      EXPECT_EQ(expanded.error().message(), c.expected) << c.input;
    }
  }
  // The placeholder test comes before the shorthand: a home with two "%"
  // fails through ${HOME} but passes through "~".
  const ConfigPathVariables percent = {{"HOME", "/h/%a%"}};
  EXPECT_FALSE(expandConfigPath("${HOME}/a", percent));
  EXPECT_EQ(expandConfigPath("~/a", percent).value(), "/h/%a%/a");
  EXPECT_EQ(expandConfigPath("~/a", {}).error().message(), "无法确定用户目录");
}

class ResolveConfigPath : public ::testing::Test {
 protected:
  ResolveConfigPath() {
    fs::create_directories(home() / ".codex");
    fs::create_directories(dir_ / "real-home" / ".x");
    fs::create_directory_symlink(dir_ / "real-home", dir_ / "linked-home");
    variables_ = {{"HOME", home().string()}};
  }

  fs::path home() const { return dir_ / "home" / "user"; }

  Result<fs::path> resolve(std::string_view pathTemplate, std::vector<std::string> roots = {"${HOME}/.codex"}) {
    return resolveConfigPath(pathTemplate, roots, variables_);
  }

  std::string refusal(std::string_view pathTemplate, std::vector<std::string> roots = {"${HOME}/.codex"}) {
    auto resolved = resolve(pathTemplate, std::move(roots));
    return resolved ? "resolved " + resolved->string() : resolved.error().message();
  }

  testing::TempDir dir_;
  ConfigPathVariables variables_;
};

TEST_F(ResolveConfigPath, AllowedRootsAndHome) {
  EXPECT_EQ(resolve("${HOME}/.codex/config.toml").value(), home() / ".codex" / "config.toml");
  // A folder not made yet is accepted; the root itself passes the policy.
  EXPECT_EQ(resolve("~/.codex/new/deeper/a.json").value(), home() / ".codex" / "new" / "deeper" / "a.json");
  EXPECT_EQ(resolve("~/.codex").value(), home() / ".codex");

  const std::string home = this->home().string();
  EXPECT_EQ(refusal("relative/x"), "配置文件路径必须使用用户目录绝对路径：relative/x");
  // Whole components: "user2" does not lie in "user".
  EXPECT_EQ(refusal(home + "2/.codex/x"), "配置文件路径必须位于用户目录内：" + home + "2/.codex/x");
  EXPECT_EQ(refusal("~/.codex/x", {}), "服务端运行配置没有声明允许写入的配置目录");
  EXPECT_EQ(refusal("~/.other/x"), "配置文件路径不在服务端声明的允许目录内：~/.other/x");
  // Roots before the matching one are checked; those after it are not.
  EXPECT_TRUE(resolve("~/.codex/x", {"${HOME}/.codex", "relative/b"}));
  EXPECT_EQ(refusal("~/.c/x", {"${HOME}/.codex", "relative/b", "${HOME}/.c"}),
            "允许配置目录必须使用绝对路径：relative/b");
  EXPECT_EQ(refusal("~/.codex/x", {"~", "${HOME}/.codex"}), "不允许将整个用户目录作为 Agent 配置目录");
  EXPECT_EQ(refusal("~/.codex/x", {"/etc"}), "允许配置目录必须位于用户目录内：/etc");

  variables_.erase("HOME");
  EXPECT_EQ(refusal("/x/.codex/a"), "无法确定用户目录");
  variables_["HOME"] = (dir_ / "missing").string();
  EXPECT_TRUE(refusal("${HOME}/.codex/a").starts_with("无法解析用户目录：")) << refusal("${HOME}/.codex/a");
}

TEST_F(ResolveConfigPath, HomeThroughALinkIsResolvedToItsTarget) {
  variables_["HOME"] = (dir_ / "linked-home").string();
  EXPECT_EQ(resolve("~/.x/a.json", {"~/.x"}).value(), fs::canonical(dir_ / "real-home") / ".x" / "a.json");
}

TEST_F(ResolveConfigPath, TheWalkRefusesLinksAndFilesOnTheWay) {
  fs::create_directory_symlink(dir_ / "real-home", home() / ".linked");
  fs::create_symlink(dir_ / "real-home" / "target.json", home() / ".codex" / "file-link.json");
  std::filesystem::create_directories(home() / ".codex" / "sub");
  testing::writeFile(home() / ".codex" / "plain", "x");
  const std::string codex = (home() / ".codex").string();
  EXPECT_EQ(refusal("~/.linked/a.json", {"~/.linked"}), "配置文件路径不能经过符号链接：" + home().string() + "/.linked");
  EXPECT_EQ(refusal("~/.codex/file-link.json"), "配置文件路径不能经过符号链接：" + codex + "/file-link.json");
  EXPECT_EQ(refusal("~/.codex/plain/a.json"), "配置文件路径的父级不是目录：" + codex + "/plain");
  EXPECT_TRUE(resolve("~/.codex/sub/a.json"));
}

TEST(CheckPathInsideRoot, RootRules) {
  testing::TempDir dir;
  fs::create_directories(dir / "root" / "a");
  fs::create_directory_symlink(dir / "root", dir / "link");
  testing::writeFile(dir / "file", "x");
  const std::string root = (dir / "root").string();
  EXPECT_TRUE(checkPathInsideRoot(dir / "root" / "a" / "x", dir / "root"));
  EXPECT_TRUE(checkPathInsideRoot(dir / "missing" / "x", dir / "missing"));
  EXPECT_EQ(checkPathInsideRoot(dir / "link" / "x", dir / "link").error().message(),
            "Agent 配置目录不能是符号链接：" + (dir / "link").string());
  EXPECT_EQ(checkPathInsideRoot(dir / "file" / "x", dir / "file").error().message(),
            "Agent 配置路径不是目录：" + (dir / "file").string());
  EXPECT_EQ(checkPathInsideRoot(dir / "rootx" / "a", dir / "root").error().message(), "配置文件路径超出 Agent 配置目录");
}

}  // namespace
}  // namespace orvane::desktop
