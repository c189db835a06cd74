// `orvane-agent daemon --config <file>`: the process as the install tunnel
// proxy.

#include <gtest/gtest.h>

#include <fstream>

#include "agent/installproxy/config.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::BackgroundProcess;
using testing::RunResult;
using testing::runProgram;
using namespace std::chrono_literals;

const std::string kDocument = R"({"listenAddress":"127.0.0.1:0","worker":{"webSocketUrl":"wss://abcdefghij01234567.)" +
                              std::string(installproxy::kWorkerDomain) +
                              R"(/v1/tunnel","tokenEnv":"ORVANE_INSTALL_TOKEN"},"localAuth":{"secretEnv":"ORVANE_LOCAL_PROXY_SECRET"}})";

struct InstallProxyModeTest : ::testing::Test {
  testing::TempDir tmp;
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", tmp.path().string()}};

  std::string write(const std::string& name, const std::string& text) {
    const auto path = tmp.path() / name;
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(InstallProxyModeTest, ConfigurationAndCredentialFailures) {
  const std::string missing = (tmp.path() / "missing.json").string();
  RunResult run = runProgram({ORVANE_AGENT_BIN, "daemon", "--config", missing}, "", env);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.starts_with("load daemon config: ")) << run.err;

  run = runProgram({ORVANE_AGENT_BIN, "daemon", "--config", write("bad.json", R"({"color":1})")}, "", env);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "load daemon config: decode JSON: json: unknown field \"color\"\n");

  run = runProgram({ORVANE_AGENT_BIN, "daemon", "--config", write("good.json", kDocument)}, "", env);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "load daemon credentials: environment variable ORVANE_INSTALL_TOKEN must contain the install token\n");
}

TEST_F(InstallProxyModeTest, ServesUntilASignalAndAsksForTheLocalCredential) {
  env["ORVANE_INSTALL_TOKEN"] = std::string(32, 't');
  env["ORVANE_LOCAL_PROXY_SECRET"] = std::string(24, 's');
  const std::string config = write("proxy.json", kDocument);
  BackgroundProcess proxy({"/bin/bash", "-c", "exec \"$0\" daemon --config \"$1\" 2>&1", ORVANE_AGENT_BIN, config},
                          {.env = env});
  ASSERT_TRUE(proxy.started());
  std::string address;
  while (auto line = proxy.readLine(10s)) {
    const auto at = line->find("address=");
    if (line->find("install proxy listening") != std::string::npos && at != std::string::npos) {
      address = line->substr(at + 8);
      address = address.substr(0, address.find(' '));
      break;
    }
  }
  ASSERT_FALSE(address.empty());
  auto fd = platform::dialTcp(address, Context::background());
  ASSERT_TRUE(fd);
  ASSERT_TRUE(platform::sendAll(fd->get(), "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n\r\n"));
  std::string answer;
  char buffer[1024];
  while (auto n = platform::readSome(fd->get(), buffer, Context::background(), std::chrono::steady_clock::now() + 10s)) {
    if (*n == 0) break;
    answer.append(buffer, *n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 407 Proxy Authentication Required\r\n")) << answer;
  proxy.signal(SIGTERM);
  EXPECT_EQ(proxy.wait(10s), 0);
}

}  // namespace
}  // namespace orvane
