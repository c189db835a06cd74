// The api-proxy mode run as the real program.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "agent/net/http_client.h"
#include "common/json.h"
#include "support/fake_provider.h"
#include "support/subprocess.h"
#include "platform/unique_fd.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using orvane::testing::BackgroundProcess;
using orvane::testing::FakeProvider;
using orvane::testing::runProgram;
using orvane::testing::TempDir;

std::string configLine(const std::string& baseURL, const std::string& listen = "127.0.0.1:0") {
  return R"({"listenAddress":")" + listen + R"(","providers":[{"id":"p","baseUrl":")" + baseURL +
         R"(","apiKey":"k","model":"m","enabled":true}]})";
}

int post(const std::string& address) {
  static net::HttpClient client;
  net::ClientRequest request;
  request.method = "POST";
  request.url = address + "/v1/chat/completions";
  request.body = R"({"model":"m"})";
  request.timeout = 10s;
  auto answer = client.send(request);
  if (!answer) return 0;
  std::string body;
  while (true) {
    auto more = (*answer)->read(body);
    if (!more || !*more) break;
  }
  return (*answer)->status();
}

std::string addressFrom(const std::optional<std::string>& line) {
  if (!line) return {};
  auto value = json::parse(*line);
  if (!value || !value->contains("address")) return {};
  return (*value)["address"].get<std::string>();
}

TEST(ApiProxyModeTest, PrintsItsAddressAndReloadsFromLaterLines) {
  TempDir dir;
  FakeProvider first;
  FakeProvider second;
  BackgroundProcess proxy({ORVANE_AGENT_BIN, "api-proxy"}, {.env = dir.childEnvironment(), .workingDir = "", .newSession = true});
  ASSERT_TRUE(proxy.writeStdin(configLine(first.baseURL()) + "\n"));
  const auto line = proxy.readLine();
  const std::string address = addressFrom(line);
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << line.value_or("<none>");
  EXPECT_EQ(*line, R"({"address":")" + address + "\"}");
  EXPECT_EQ(post(address), 200);
  EXPECT_EQ(first.requestCount(), 1u);

  // A line that is not JSON is skipped; the configuration stays.
  ASSERT_TRUE(proxy.writeStdin("not json\n"));
  ASSERT_TRUE(proxy.writeStdin(R"({"listenAddress":"0.0.0.0:1"})" "\n"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(post(address), 200);
  EXPECT_EQ(first.requestCount(), 2u);

  ASSERT_TRUE(proxy.writeStdin(configLine(second.baseURL(), "") + "\n"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (second.requestCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    post(address);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(second.requestCount(), 1u);

  // The end of input leaves the router running; a signal ends it normally.
  proxy.closeStdin();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(post(address), 200);
  proxy.signal(SIGTERM);
  EXPECT_EQ(proxy.wait(10s), std::optional<int>(0));
}

TEST(ApiProxyModeTest, ConfigFileIgnoresStandardInput) {
  TempDir dir;
  FakeProvider first;
  FakeProvider second;
  testing::writeFile(dir / "proxy.json", configLine(first.baseURL()));
  BackgroundProcess proxy({ORVANE_AGENT_BIN, "api-proxy", "--config", (dir / "proxy.json").string()},
                          {.env = dir.childEnvironment(), .workingDir = "", .newSession = true});
  const std::string address = addressFrom(proxy.readLine());
  ASSERT_FALSE(address.empty());
  ASSERT_TRUE(proxy.writeStdin(configLine(second.baseURL()) + "\n"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(post(address), 200);
  EXPECT_EQ(first.requestCount(), 1u);
  EXPECT_EQ(second.requestCount(), 0u);
  proxy.signal(SIGINT);
  EXPECT_EQ(proxy.wait(10s), std::optional<int>(0));
}

// Address space the process maps now, in bytes.
std::uint64_t virtualBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Threads cannot be started once the address space is used up; the router
// closes the connections it has no thread for and serves again afterwards.
TEST(ApiProxyModeTest, SurvivesAFloodOfIdleConnectionsUnderAThreadLimit) {
  TempDir dir;
  FakeProvider provider;
  BackgroundProcess proxy({ORVANE_AGENT_BIN, "api-proxy"}, {.env = dir.childEnvironment(), .workingDir = "", .newSession = true});
  ASSERT_TRUE(proxy.writeStdin(configLine(provider.baseURL()) + "\n"));
  const std::string address = addressFrom(proxy.readLine());
  ASSERT_FALSE(address.empty());
  ASSERT_EQ(post(address), 200);
  // Room for a few thread stacks more than the process maps now.
  const std::uint64_t limit = virtualBytes(proxy.pid()) + (96u << 20);
  const auto applied = runProgram({"prlimit", "--pid", std::to_string(proxy.pid()),
                                   "--as=" + std::to_string(limit) + ":" + std::to_string(limit)});
  ASSERT_EQ(applied.exitCode, 0) << applied.err;

  std::vector<UniqueFd> idle;
  for (int i = 0; i < 200; ++i) {
    if (UniqueFd fd = testing::connectLoopback(address)) idle.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(proxy.wait(0ms)) << "the router ended under the flood";
  idle.clear();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = post(address);
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
  proxy.signal(SIGTERM);
  EXPECT_EQ(proxy.wait(10s), std::optional<int>(0));
}

TEST(ApiProxyModeTest, FailsAsTheTableSays) {
  TempDir dir;
  FakeProvider holder;
  const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string errPrefix;
  };
  const std::vector<Case> cases = {
      {"PortTaken", {}, R"({"listenAddress":")" + taken + "\"}\n",
       "start API proxy: listen local API proxy: listen tcp " + taken + ": bind: address already in use\n"},
      {"NotJson", {}, "{nope\n", "decode API proxy config: "},
      {"NotLoopback", {}, R"({"listenAddress":"0.0.0.0:0"})", "create API proxy: local API proxy must bind to loopback\n"},
      {"MissingFile", {"--config", (dir / "missing.json").string()}, "", "open API proxy config: "},
      {"UnknownOption", {"--port", "1"}, "", "flag provided but not defined: -port\n"},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> argv = {ORVANE_AGENT_BIN, "api-proxy"};
    argv.insert(argv.end(), tc.args.begin(), tc.args.end());
    const auto result = runProgram(argv, tc.input, dir.childEnvironment(), 20s);
    EXPECT_EQ(result.exitCode, tc.name == "UnknownOption" ? 2 : 1) << tc.name;
    EXPECT_EQ(result.out, "") << tc.name;
    EXPECT_TRUE(result.err.starts_with(tc.errPrefix)) << tc.name << ": " << result.err;
  }
}

}  // namespace
}  // namespace orvane::cli
