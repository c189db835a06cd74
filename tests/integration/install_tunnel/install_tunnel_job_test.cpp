// An install whose workflow requires the install proxy, end to end: the job
// mode asks the fake platform for tunnel access, starts its proxy, and the
// install script downloads a file through it; the download goes through
// the real dialer and stream to a fake tunnel worker (reached through the
// test build's dial seam, TLS verified against the worker's name) and on to
// an HTTPS file server behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/time_format.h"
#include "support/fake_platform.h"
#include "support/fake_tunnel_worker.h"
#include "support/lifecycle_agent.h"
#include "support/range_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWorkerHost = "e2eworker000000001.tunnel.orvane.app";
constexpr std::string_view kFileHost = "files.example.test";
// Must never show up in a log line, a file or a script's environment.
constexpr std::string_view kInstallToken = "install-token-canary-7c1e5a93d04b28f6";
constexpr std::string_view kAccountToken = "account-token-41";
constexpr std::string_view kPayload = "installer bytes through the install tunnel\n";
const std::string kTunnelPath = "/v1/agents/fake-agent/install-tunnel";

class InstallTunnelJobTest : public ::testing::Test {
 protected:
  InstallTunnelJobTest() {
    files.serve("/pkg.bin", textFile(std::string(kPayload)));
    writeFile(tmp / "trust.pem", readFile(worker.caFile()) + readFile(files.caFile()));
    env["SSL_CERT_FILE"] = (tmp / "trust.pem").string();
    env["ORVANE_TEST_TUNNEL_WORKER_PORT"] = std::to_string(worker.port());
    env["ORVANE_ACCESS_TOKEN"] = std::string(kAccountToken);

    const std::string home = shellQuoted(agent.home().string());
    agent.script("install", "set -e\nmkdir -p " + home + "\n\"$ORVANE_DOWNLOADER\" download --url https://" +
                                std::string(kFileHost) + "/pkg.bin --output " + home + "/pkg.bin\nenv > " + home +
                                "/script-env\n" + agent.scriptText("install"));
    auto config = agent.runtimeConfig();
    LifecycleAgent::requireProxy(config, "install");
    agent.publishOn(platform, config);
    platform.route("POST", "/v1/devices/register", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
    platform.route("POST", "/v1/account/agents/state", [](const RecordedRequest&) { return jsonReply(200, "{}"); });
    platform.route("POST", kTunnelPath, [](const RecordedRequest&) {
      const json::Value grant{
          {"webSocketUrl", "wss://" + std::string(kWorkerHost) + "/v1/tunnel"},
          {"edgeAddresses", json::Value::array()},
          {"edgePolicy", nullptr},
          {"installToken", kInstallToken},
          {"expiresAt", timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now() + 10min)}};
      return jsonReply(200, grant.dump());
    });
  }

  RunResult install() {
    return runProgram({ORVANE_AGENT_TUNNEL_BIN, "job", "--api", platform.baseURL(), "--agent", "fake-agent"}, "", env,
                      60s);
  }

  static std::string lastError(const std::string& log) {
    std::istringstream lines(log);
    std::string error;
    for (std::string line; std::getline(lines, line);) {
      const auto record = json::parse(line);
      if (record && record->contains("error")) error = (*record)["error"].get<std::string>();
    }
    return error;
  }

  // Every file under the test's folder that holds `text`.
  std::vector<std::string> filesHolding(std::string_view text) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      if (readFile(entry.path()).find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  TempDir tmp;
  FakePlatform platform;
  RangeServer files{{.tls = true, .serverName = std::string(kFileHost)}};
  FakeTunnelWorker worker{std::string(kWorkerHost), {.targets = {{std::string(kFileHost) + ":443", files.port()}}}};
  LifecycleAgent agent{"fake-agent", tmp.path() / "install"};
  std::map<std::string, std::string> env = tmp.childEnvironment();
};

TEST_F(InstallTunnelJobTest, TheInstallScriptDownloadsThroughTheTunnelAndTheTokenStaysInMemory) {
  const RunResult run = install();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"agentId":"fake-agent","operation":"install","status":"installed","message":"fake-agent 安装完成"})"
            "\n");
  EXPECT_EQ(readFile(agent.home() / "pkg.bin"), kPayload);
  EXPECT_EQ(readFile(agent.home() / "version"), "1.0.0\n");

  // The platform was asked once, with the account's token, for this job.
  const auto asked = platform.requestsTo(kTunnelPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + std::string(kAccountToken));
  const auto body = json::parse(asked[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["operation"], "install");
  EXPECT_EQ((*body)["platform"], "linux-x64");
  EXPECT_EQ((*body)["arch"], "amd64");
  EXPECT_FALSE((*body)["deviceId"].get<std::string>().empty());

  // The worker got the install token and the file server's name.
  const auto handshakes = worker.handshakes();
  ASSERT_FALSE(handshakes.empty());
  EXPECT_EQ(handshakes[0].headers.at("Authorization"), "Bearer " + std::string(kInstallToken));
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Host"), kFileHost);
  EXPECT_EQ(handshakes[0].headers.at("X-Orvane-Target-Port"), "443");
  ASSERT_EQ(files.requests().size(), 1u);
  EXPECT_EQ(files.requests()[0].path, "/pkg.bin");

  // The script saw the proxy URL but never the install token.
  const std::string scriptEnv = readFile(agent.home() / "script-env");
  EXPECT_NE(scriptEnv.find("ORVANE_PROXY_URL=http://job:"), std::string::npos) << scriptEnv;
  EXPECT_EQ(scriptEnv.find(kInstallToken), std::string::npos);
  EXPECT_NE(run.err.find("worker tunnel connected"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(kInstallToken), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find(kInstallToken), std::string::npos);
  EXPECT_EQ(filesHolding(kInstallToken), std::vector<std::string>{});
}

TEST_F(InstallTunnelJobTest, WithoutAnAccountOrUsableAccessTheJobEndsBeforeItChangesAnything) {
  const std::string refusal =
      R"({"error":{"code":"install_tunnel_denied","message":"install tunnel is not enabled for this account"}})";
  const struct {
    std::string name;
    bool signedIn;
    PlatformReply reply;
    std::string error;
  } cases[] = {
      {"no account", false, {}, "prepare local install proxy: installs through the install tunnel need a signed-in Orvane account"},
      {"refused", true, jsonReply(403, refusal),
       "prepare local install proxy: request install tunnel access: platform API install_tunnel_denied: install tunnel "
       "is not enabled for this account (HTTP 403) (response: " + refusal + ")"},
      {"no install token", true, jsonReply(200, R"({"webSocketUrl":"wss://)" + std::string(kWorkerHost) + R"(/v1/tunnel"})"),
       "prepare local install proxy: request install tunnel access: platform API returned unusable install tunnel "
       "access: no install token"},
      {"foreign worker", true, jsonReply(200, R"({"webSocketUrl":"wss://worker.example.com/v1/tunnel","installToken":"t"})"),
       "prepare local install proxy: worker.webSocketUrl host must be <18 lowercase alphanumeric "
       "characters>.tunnel.orvane.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.clearRequests();
    platform.route("POST", kTunnelPath, [reply = c.reply](const RecordedRequest&) { return reply; });
    if (c.signedIn) {
      env["ORVANE_ACCESS_TOKEN"] = std::string(kAccountToken);
    } else {
      env.erase("ORVANE_ACCESS_TOKEN");
    }
    const RunResult run = install();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(lastError(run.err), c.error) << run.err;
    EXPECT_EQ(platform.requestsTo(kTunnelPath).size(), c.signedIn ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(agent.home() / "pkg.bin"));
    EXPECT_FALSE(std::filesystem::exists(agent.home() / "version"));
  }
  EXPECT_TRUE(worker.handshakes().empty());
}

}  // namespace
}  // namespace orvane::testing
