#include "agent/npmrunner/node_location.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/fake_node_tools.h"

namespace orvane::npmrunner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(FindSystemNode, SearchesPathThenCandidateFolders) {
  FakeTools tools;
  // A PATH folder with Node.js alone is passed over for one with both.
  tools.node("lonely");
  const auto node = tools.node("both");
  const auto npm = tools.npm("both");
  const std::string both = tools.folderPath("both");
  const Host host = tools.host({"lonely", "both", both + "/"});
  EXPECT_EQ(pathExecutableRoots(host), (std::vector<std::string>{tools.folderPath("lonely"), both}));
  const auto found = findSystemNode(host);
  EXPECT_EQ(found.node, node);
  EXPECT_EQ(found.npm, npm);
  EXPECT_EQ(detectionNode(host), node);

  // Not on PATH at all: found through a candidate folder that holds them.
  FakeTools installed;
  const auto candidateNode = installed.node("nodejs");
  const auto candidateNpm = installed.npm("nodejs");
  Host offPath = installed.host({"empty"});
  offPath.candidateFolders = {"/nonexistent", installed.folderPath("empty"), installed.folderPath("nodejs")};
  EXPECT_EQ(pathExecutableRoots(offPath), (std::vector<std::string>{installed.folderPath("nodejs")}));
  EXPECT_EQ(findSystemNode(offPath).node, candidateNode);
  EXPECT_EQ(findSystemNode(offPath).npm, candidateNpm);

  EXPECT_EQ(findSystemNode(installed.host({"empty"})).node, "");
}

TEST(FindNodeAndNPMInRoots, FirstFolderWithBoth) {
  FakeTools tools;
  tools.node("a");
  tools.npm("b");
  fs::create_directories(tools.folderPath("c") + "/node");  // a folder is not Node.js
  tools.npm("c");
  const auto node = tools.node("d");
  const auto npm = tools.npm("d");
  const auto found =
      findNodeAndNPMInRoots({"", "  ", tools.folderPath("a"), tools.folderPath("b"), tools.folderPath("c"),
                             " " + tools.folderPath("d") + " "});
  EXPECT_EQ(found.node, node);
  EXPECT_EQ(found.npm, npm);
  EXPECT_EQ(executableInRoot(tools.folderPath("d"), {"missing", "npm", "node"}), npm);
  EXPECT_EQ(executableInRoot(tools.folderPath("d"), {"missing"}), "");
}

TEST(NpmGlobalPrefix, ReadsTheFolderNpmPrints) {
  FakeTools tools;
  const auto node = tools.node("node-home");
  const auto host = tools.host({"bin"}, {"PREFIX_BASE=/srv"});
  const struct {
    const char* prefixBody;
    std::string prefix;
  } cases[] = {
      {"printf '/opt/global\\r\\n'", "/opt/global"},
      {"echo '  /opt/x/../global/ '", "/opt/global"},
      {"echo '$PREFIX_BASE/npm'", "/srv/npm"},
      {"echo relative/dir", fs::current_path().string() + "/relative/dir"},
      // npm runs with the Node.js folder first on PATH, in the private working folder.
      {"/usr/bin/dirname \"$(command -v node)\"", tools.folderPath("node-home")},
      {"pwd", tools.folderPath("tmp") + "/orvane-command"},
  };
  for (const auto& c : cases) {
    const auto npm = tools.npm("bin", "10.8.1", c.prefixBody);
    const auto prefix = npmGlobalPrefix(Context::background(), host, node, npm);
    ASSERT_TRUE(prefix) << c.prefixBody << ": " << prefix.error().message();
    EXPECT_EQ(*prefix, c.prefix) << c.prefixBody;
  }
}

TEST(NpmGlobalPrefix, Failures) {
  FakeTools tools;
  const auto node = tools.node("bin");
  const auto host = tools.host({"bin"});
  const std::string longOutput = "head" + std::string(5000, 'x') + "tail";
  const struct {
    const char* name;
    std::string prefixBody;
    std::string error;
  } cases[] = {
      {"no output", "exit 1", "resolve npm global prefix: exit status 1"},
      {"both streams", "echo out; echo err >&2; exit 3", "resolve npm global prefix: exit status 3: err\n\nout"},
      {"long output keeps its last 4096 bytes", "echo " + longOutput + " >&2; exit 1",
       "resolve npm global prefix: exit status 1: " + longOutput.substr(longOutput.size() - 4096)},
      {"empty answer", "echo '   '", "npm returned an empty global prefix"},
  };
  for (const auto& c : cases) {
    const auto npm = tools.npm("bin", "10.8.1", c.prefixBody);
    const auto prefix = npmGlobalPrefix(Context::background(), host, node, npm);
    ASSERT_FALSE(prefix) << c.name;
    EXPECT_EQ(prefix.error().message(), c.error) << c.name;
  }
  for (const auto& [nodePath, npmPath] : {std::pair{std::string(), std::string("/x/npm")}, {node, std::string()}}) {
    const auto prefix = npmGlobalPrefix(Context::background(), host, nodePath, npmPath);
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().message(), "npm global prefix is unavailable because Node.js/npm is not available");
  }
}

TEST(NpmGlobalPrefix, HungNpmIsEndedWithItsTree) {
  FakeTools tools;
  const auto node = tools.node("bin");
  const auto marker = tools.folderPath("tmp") + "/grandchild";
  const auto npm = tools.npm("bin", "10.8.1", "/bin/sh -c 'echo $$ > " + marker + "; exec /bin/sleep 30' & wait");
  const auto started = std::chrono::steady_clock::now();
  const auto prefix =
      npmGlobalPrefix(Context::withTimeout(Context::background(), 500ms), tools.host({"bin"}), node, npm);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(prefix);
  EXPECT_EQ(prefix.error().message(), "resolve npm global prefix: signal: killed");
  const pid_t grandchild = std::stoi(testing::readFile(marker));
  // Killed and reaped by init: gone from /proc shortly.
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST(DetectNPMGlobalPrefix, EmptyOnAnyFailure) {
  FakeTools tools;
  tools.node("bin");
  tools.npm("bin", "10.8.1", "echo /opt/global");
  EXPECT_EQ(detectNPMGlobalPrefix(tools.host({"bin"})), "/opt/global");
  tools.npm("bin", "10.8.1", "exit 1");
  EXPECT_EQ(detectNPMGlobalPrefix(tools.host({"bin"})), "");
  EXPECT_EQ(detectNPMGlobalPrefix(tools.host({"empty"})), "");
}

TEST(CommandEnvironmentForConfig, NodeFolderFirstAndPathLast) {
  const struct {
    const char* name;
    std::vector<std::string> in;
    const char* node;
    std::vector<std::string> out;
  } cases[] = {
      {"added in front", {"PATH=/usr/bin:/bin", "HOME=/h"}, "/opt/node/bin/node",
       {"HOME=/h", "PATH=/opt/node/bin:/usr/bin:/bin"}},
      {"already there: unchanged but moved", {"PATH=/usr/bin:/opt/node/bin/", "A=1"}, "/opt/node/bin/node",
       {"A=1", "PATH=/usr/bin:/opt/node/bin/"}},
      {"no PATH yet", {"A=1"}, "/opt/node/bin/node", {"A=1", "PATH=/opt/node/bin"}},
      {"no node: PATH moved", {"PATH=/bin", "A=1"}, "", {"A=1", "PATH=/bin"}},
      {"no node, no PATH: unchanged", {"B=2", "A=1"}, "", {"B=2", "A=1"}},
      {"empty PATH, no node: unchanged", {"PATH=", "A=1"}, "", {"PATH=", "A=1"}},
      {"repeated PATH entries become one", {"PATH=/bin", "PATH=/other", "A=1"}, "/n/node",
       {"A=1", "PATH=/n:/bin"}},
      {"other letter case is another variable here", {"Path=/bin", "A=1"}, "/n/node",
       {"Path=/bin", "A=1", "PATH=/n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(commandEnvironmentForConfig(c.in, c.node), c.out) << c.name;
  EXPECT_TRUE(containsPathEntry("/a:/b/c/", "/b/c"));
  EXPECT_TRUE(containsPathEntry("/a:/b/./c", "/b//c/"));
  EXPECT_FALSE(containsPathEntry("/a:/B/c", "/b/c"));
  EXPECT_FALSE(containsPathEntry("", "/b"));
}

TEST(CommandWorkingDirectory, PrivateFolderOrSafeFallback) {
  FakeTools tools;
  const std::string temp = tools.folderPath("tmp");
  const Host host = tools.host({"bin"});
  const std::string folder = commandWorkingDirectory(host);
  EXPECT_EQ(folder, temp + "/orvane-command");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Cannot be created: the temporary folder itself, when it is ours.
  fs::remove(folder);
  testing::writeFile(folder, "");
  EXPECT_EQ(commandWorkingDirectory(host), temp);
  // A temporary folder that others may write to is never the working folder.
  ::chmod(temp.c_str(), 01777);
  EXPECT_EQ(commandWorkingDirectory(host), platform::homeDir().string());
  ::chmod(temp.c_str(), 0700);

  Host fromRuntimeDir;
  fromRuntimeDir.environment = {"XDG_RUNTIME_DIR=" + tools.folderPath("runtime")};
  EXPECT_EQ(commandWorkingDirectory(fromRuntimeDir), tools.folderPath("runtime") + "/orvane-command");
}

TEST(PathHelpers, ExpandAndUnique) {
  Host host;
  host.environment = {"HOME=/home/me", "APPDATA=/roaming"};
  EXPECT_EQ(absoluteExpandedPath(host, "${HOME}/x/../npm").value(), "/home/me/npm");
  EXPECT_EQ(absoluteExpandedPath(host, "%APPDATA%/npm").value(), "/roaming/npm");
  EXPECT_EQ(absoluteExpandedPath(host, "rel").value(), fs::current_path().string() + "/rel");
  EXPECT_EQ(uniquePaths({" /a/ ", "", "/b", "/a", "/A", "  ", "/b/."}), (std::vector<std::string>{"/a", "/b", "/A"}));
}

}  // namespace
}  // namespace orvane::npmrunner
