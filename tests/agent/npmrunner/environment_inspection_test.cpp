#include "agent/npmrunner/environment_inspection.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/fake_node_tools.h"

namespace orvane::npmrunner {
namespace {

using namespace std::chrono_literals;

struct Expected {
  std::string code;
  std::vector<std::string> paths;
};

std::vector<Expected> summary(const std::vector<EnvironmentConflict>& conflicts) {
  std::vector<Expected> list;
  for (const auto& c : conflicts) list.push_back({c.code, c.paths});
  return list;
}

void expectConflicts(const RuntimeEnvironment& env, const std::vector<Expected>& expected) {
  const auto actual = summary(env.conflicts);
  ASSERT_EQ(actual.size(), expected.size()) << [&] {
    std::string codes;
    for (const auto& c : actual) codes += c.code + " ";
    return codes;
  }();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].code, expected[i].code) << i;
    EXPECT_EQ(actual[i].paths, expected[i].paths) << expected[i].code;
  }
}

TEST(InspectEnvironment, NothingInstalled) {
  FakeTools tools;
  const auto env = inspectEnvironment(Context::background(), tools.host({"empty"}));
  EXPECT_EQ(env.platform, "linux/amd64");
  EXPECT_FALSE(env.node.found);
  EXPECT_EQ(env.node.version, "");
  EXPECT_FALSE(env.npm.found);
  EXPECT_EQ(env.npmGlobalPrefix, "");
  EXPECT_EQ(env.pathEntryCount, 1);
  EXPECT_TRUE(env.pathUsable);
  expectConflicts(env, {{"node_missing", {}}, {"npm_missing", {}}});
}

TEST(InspectEnvironment, NodeWithoutNpmAndAnOldPython) {
  FakeTools tools;
  const auto node = tools.node("bin");
  const auto python = tools.add("bin", "python3", "echo 'Python 2.7.18' >&2");
  const auto env = inspectEnvironment(Context::background(), tools.host({"bin"}));
  EXPECT_TRUE(env.node.found);
  EXPECT_TRUE(env.node.compatible);
  EXPECT_EQ(env.node.version, "v22.3.0");
  EXPECT_EQ(env.python.version, "Python 2.7.18");  // standard error counts
  EXPECT_FALSE(env.python.compatible);
  expectConflicts(env, {{"python_version_incompatible", {python}}, {"node_without_npm", {node}}});
}

TEST(InspectEnvironment, EveryWarningInOrder) {
  FakeTools tools;
  const auto nodeA = tools.node("a");
  tools.add("a", "python3", "echo 'Python 3.12.1'");
  const auto nodeB = tools.node("b");
  const auto npmB = tools.npm("b", "7.24.0", "printf '/opt/npm-global\\r\\n'");
  const auto pythonB = tools.add("b", "python", "echo 'Python 3.11.2'");
  const std::string a = tools.folderPath("a");
  // The same folder again with a trailing slash: a duplicate, searched once.
  const auto host = tools.host({"a", "b", a + "/"}, {"npm_config_prefix=$HOME/.npm-global"});
  const auto env = inspectEnvironment(Context::background(), host);

  EXPECT_EQ(env.node.path, nodeA);
  EXPECT_EQ(env.npm.path, npmB);
  EXPECT_EQ(env.npm.version, "7.24.0");
  EXPECT_FALSE(env.npm.compatible);  // npm 8 is the minimum
  EXPECT_TRUE(env.python.compatible);
  EXPECT_EQ(env.npmGlobalPrefix, "/opt/npm-global");
  EXPECT_EQ(env.pathEntryCount, 3);
  expectConflicts(env, {
                           {"npm_version_incompatible", {npmB}},
                           {"node_npm_path_mismatch", {nodeA, npmB}},
                           {"multiple_node_installations", {nodeA, nodeB}},
                           {"multiple_python_installations", {a + "/python3", pythonB}},
                           {"npm_prefix_not_on_path", {"/opt/npm-global"}},
                           {"path_duplicates", {}},
                           {"npm_prefix_override", {tools.folderPath("home") + "/.npm-global", "/opt/npm-global"}},
                       });
}

TEST(InspectEnvironment, FailingNodeAndPrefix) {
  FakeTools tools;
  const auto node = tools.add("bin", "node", "exit 1");
  const auto npm = tools.npm("bin", "8.0.0", "echo 'npm ERR! broken' >&2; exit 2");
  const auto env = inspectEnvironment(Context::background(), tools.host({"bin"}));
  EXPECT_TRUE(env.npm.compatible);  // exactly the minimum
  expectConflicts(env, {{"node_version_incompatible", {node}}, {"npm_prefix_unavailable", {npm}}});
}

TEST(InspectEnvironment, PrefixOnPathOrMatchingTheVariableIsNoConflict) {
  FakeTools tools;
  tools.node("bin");
  const std::string prefix = tools.folderPath("prefix");
  tools.npm("bin", "10.8.1", "echo " + prefix);
  const auto env = inspectEnvironment(Context::background(),
                                      tools.host({"bin", prefix + "/bin"}, {"NPM_CONFIG_PREFIX=" + prefix + "/"}));
  EXPECT_EQ(env.npmGlobalPrefix, prefix);
  expectConflicts(env, {});
}

TEST(InspectRuntimeVersions, OnlyNodeAndNpm) {
  FakeTools tools;
  tools.node("bin", "v20.11.1");
  tools.npm("bin", "10.2.4");
  tools.add("bin", "python3", "echo 'Python 3.12.1'");
  const auto env = inspectRuntimeVersions(Context::background(), tools.host({"bin", "bin"}));
  EXPECT_EQ(env.platform, "linux/amd64");
  EXPECT_EQ(env.node.version, "v20.11.1");
  EXPECT_EQ(env.npm.version, "10.2.4");
  EXPECT_FALSE(env.python.found);
  EXPECT_EQ(env.pathEntryCount, 0);
  EXPECT_TRUE(env.conflicts.empty());
}

TEST(ProbeEnvironmentTool, VersionTextAndCompatibility) {
  FakeTools tools;
  const std::string longLine(300, '9');
  tools.add("bin", "long", "echo '  " + longLine + "  '");
  tools.add("bin", "npm7", "echo 7.0.0");
  tools.add("bin", "npm8", "echo 8.0.0");
  tools.add("bin", "hangs", "echo partial; exec /bin/sleep 30");
  const auto host = tools.host({"bin"});
  const std::string folder = tools.folderPath("tmp");

  const auto cut = probeEnvironmentTool(Context::background(), host, {"missing", "long"}, std::nullopt, folder);
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.version, std::string(256, '9') + "...");
  EXPECT_FALSE(probeEnvironmentTool(Context::background(), host, {"npm7"}, 8, folder).compatible);
  EXPECT_TRUE(probeEnvironmentTool(Context::background(), host, {"npm8"}, 8, folder).compatible);
  EXPECT_FALSE(probeEnvironmentTool(Context::background(), host, {"missing"}, std::nullopt, folder).found);

  // The caller's context limits the run as well; the output so far is kept.
  const auto started = std::chrono::steady_clock::now();
  const auto hung = probeEnvironmentTool(Context::withTimeout(Context::background(), 200ms), host, {"hangs"},
                                         std::nullopt, folder);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(hung.found);
  EXPECT_FALSE(hung.compatible);
  EXPECT_EQ(hung.version, "partial");
}

TEST(ParseMajorVersion, Table) {
  const struct {
    const char* text;
    int major;
  } cases[] = {
      {"v22.3.0", 22}, {"Python 3.12.1", 3}, {"10.8.1", 10}, {"VvV7", 7},  {"uv 0.4.18 (x)", 0},
      {"npm@8", 0},    {"+9.1", 9},          {"-2.0", -2},   {"x - 5", 5}, {"", 0},
      {"none", 0},     {"99999999999 4", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMajorVersion(c.text), c.major) << c.text;
}

TEST(PathChecks, ReportDuplicatesAndContains) {
  FakeTools tools;
  const std::string a = tools.folderPath("a"), b = tools.folderPath("b");
  const struct {
    std::string path;
    int count;
    bool usable;
    int duplicates;
  } cases[] = {
      {"", 0, false, 0},
      {"   ", 0, false, 0},
      {a, 1, true, 0},
      {"/nonexistent::/also-not", 3, false, 0},
      {a + ":" + b + ":" + a + "/:" + a + "/./", 4, true, 2},
      {" " + a + " :" + a, 2, true, 1},
      {".:.::" + b, 4, true, 0},
      {a + ":" + tools.folderPath("A"), 2, true, 0},  // letter case counts here
  };
  for (const auto& c : cases) {
    Host host;
    host.environment = {"PATH=" + c.path};
    const auto report = pathReport(host);
    EXPECT_EQ(report.entryCount, c.count) << c.path;
    EXPECT_EQ(report.usable, c.usable) << c.path;
    EXPECT_EQ(duplicateCount(host), c.duplicates) << c.path;
  }
  Host host;
  host.environment = {"PATH=/x:" + a + "/"};
  EXPECT_TRUE(pathContains(host, a));
  EXPECT_TRUE(pathContains(host, a + "/sub/.."));
  EXPECT_FALSE(pathContains(host, b));
  EXPECT_TRUE(samePath("/a//b/", "/a/b"));
  EXPECT_FALSE(samePath("/a/B", "/a/b"));
}

TEST(ExecutableCandidates, EachInstallationOnce) {
  FakeTools tools;
  const auto python3 = tools.add("a", "python3", "echo");
  // The same interpreter under another name is not a second installation.
  const std::string alias = tools.folderPath("a") + "/python";
  std::filesystem::create_symlink(python3, alias);
  const auto other = tools.add("b", "python", "echo");
  std::filesystem::create_directories(tools.folderPath("c") + "/python3");  // a folder is no candidate
  const auto host = tools.host({"a", "c", "b", "a"});
  EXPECT_EQ(executableCandidates(host, kPythonNames), (std::vector<std::string>{python3, other}));
}

TEST(EnvironmentConflict, Json) {
  EXPECT_EQ(json::marshal(toJson({"path_duplicates", "warning", {}, "PATH contains duplicate directories"})),
            R"({"code":"path_duplicates","severity":"warning","message":"PATH contains duplicate directories"})");
  EXPECT_EQ(json::marshal(toJson({"node_without_npm", "error", {"/a<b>/node"}, "m"})),
            R"({"code":"node_without_npm","severity":"error","paths":["/a\u003cb\u003e/node"],"message":"m"})");
}

}  // namespace
}  // namespace orvane::npmrunner
