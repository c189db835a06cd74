// The download mode run as the real program against a loopback HTTPS range
// server whose test authority the program is told to trust.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/crypto.h"
#include "common/json.h"
#include "platform/file_lock.h"
#include "support/range_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::Misbehaviour;
using orvane::testing::RangeServer;
using orvane::testing::readFile;
using orvane::testing::RecordedRequest;
using orvane::testing::runProgram;
using orvane::testing::RunResult;
using orvane::testing::TempDir;

class DownloadModeTest : public ::testing::Test {
 protected:
  DownloadModeTest() { server_.serve("/agent.zip", file_); }

  RunResult run(std::vector<std::string> options, std::map<std::string, std::string> extraEnv = {}) {
    options.insert(options.begin(), {ORVANE_AGENT_BIN, "download"});
    auto env = dir_.childEnvironment();
    env["SSL_CERT_FILE"] = server_.caFile().string();
    for (auto& [name, value] : extraEnv) env[name] = value;
    return runProgram(std::move(options), "", env, 60s);
  }
  std::string url() const { return server_.baseURL() + "/agent.zip"; }
  std::string output() const { return (dir_ / "out" / "agent.zip").string(); }
  void misbehave(std::function<Misbehaviour(std::size_t index)> choose) {
    server_.setMisbehaviour([choose](const RecordedRequest&, std::size_t index) { return choose(index); });
  }

  TempDir dir_;
  RangeServer server_{{.tls = true}};
  const orvane::testing::ServedFile file_ = orvane::testing::patternFile(1 << 20);
  const std::string content_ = orvane::testing::contentOf(file_);
};

TEST_F(DownloadModeTest, DownloadsVerifiesAndLogsJsonLines) {
  const RunResult result =
      run({"--url", url(), "--output", output(), "--sha256", crypto::sha256Hex(content_), "--header", "X-Trace:abc",
           "--header", "x-trace: def "});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(output()), content_);
  EXPECT_FALSE(fs::exists(output() + ".download"));
  EXPECT_FALSE(fs::exists(output() + ".download.json"));

  std::vector<std::string> messages;
  for (std::size_t at = 0; at < result.out.size();) {
    const auto end = result.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << result.out;
    const auto record = json::parse(result.out.substr(at, end - at));
    ASSERT_TRUE(record && record->is_object()) << result.out;
    EXPECT_TRUE((*record).contains("time"));
    EXPECT_EQ((*record)["level"], "INFO");
    messages.push_back((*record)["msg"].get<std::string>());
    at = end + 1;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"download attempt", "download completed"}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headerCount("X-Trace"), 2u);
  EXPECT_EQ(requests[0].header("X-Trace"), "abc");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_TRUE(server_.tunnels().empty());
}

TEST_F(DownloadModeTest, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::string out = output();
  const Case cases[] = {
      {"UnknownOption", {"--url", url(), "--output", out, "--bogus"}, {}, "invalid download options"},
      {"MissingValue", {"--url", url(), "--output"}, {}, "invalid download options"},
      {"BadTimeout", {"--url", url(), "--output", out, "--timeout", "soon"}, {}, "invalid download options"},
      {"PlainHttp", {"--url", "http://127.0.0.1:1/a", "--output", out}, {}, "download requires --url <HTTPS URL> --output <file>"},
      {"UserInfo", {"--url", "https://u:p@localhost/a", "--output", out}, {}, "download requires --url <HTTPS URL> --output <file>"},
      {"NoOutput", {"--url", url()}, {}, "download requires --url <HTTPS URL> --output <file>"},
      {"Positional", {"--url", url(), "--output", out, "extra"}, {}, "download requires --url <HTTPS URL> --output <file>"},
      {"ZeroTimeout", {"--url", url(), "--output", out, "--timeout", "0s"}, {}, "download timeout and size limit must be positive"},
      {"ZeroSize", {"--url", url(), "--output", out, "--max-bytes", "0"}, {}, "download timeout and size limit must be positive"},
      {"RemoteProxy", {"--url", url(), "--output", out}, {{"ORVANE_PROXY_URL", "http://10.1.2.3:8080"}}, "invalid installation proxy"},
      {"HttpsProxy", {"--url", url(), "--output", out}, {{"ORVANE_PROXY_URL", "https://127.0.0.1:8080"}}, "invalid installation proxy"},
      {"RangeHeader", {"--url", url(), "--output", out, "--header", "Range: bytes=0-"}, {}, "invalid download header"},
      {"IfRangeHeader", {"--url", url(), "--output", out, "--header", "if-range:x"}, {}, "invalid download header"},
      {"NoColon", {"--url", url(), "--output", out, "--header", "X-Trace"}, {}, "invalid download header"},
      {"EmptyName", {"--url", url(), "--output", out, "--header", " : v"}, {}, "invalid download header"},
      {"LineBreak", {"--url", url(), "--output", out, "--header", "X-A: b\r\nX-B: c"}, {}, "invalid download header"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.options, c.env);
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "file download failed: " + c.error + "\n") << c.name;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(DownloadModeTest, GoesThroughTheLoopbackInstallationProxyUnlessDirect) {
  // The server is its own forward proxy: a CONNECT shows the way taken.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_.port());
  const RunResult proxied = run({"--url", url(), "--output", output()}, {{"ORVANE_PROXY_URL", proxy}});
  ASSERT_EQ(proxied.exitCode, 0) << proxied.err;
  EXPECT_EQ(server_.tunnels(), (std::vector<std::string>{"localhost:" + std::to_string(server_.port())}));

  fs::remove(output());
  const RunResult direct = run({"--direct", "--url", url(), "--output", output()}, {{"ORVANE_PROXY_URL", "http://10.1.2.3:1"}});
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_EQ(server_.tunnels().size(), 1u);
  EXPECT_EQ(readFile(output()), content_);
}

// Each answer redirects to the next hop ("?hop=N") until the case's last
// one, so an attempt retried after a lost answer walks the same chain again
// and the case still shows how far the download followed it.
TEST_F(DownloadModeTest, RedirectsOnlyToHttpsAndAtMostFourTimes) {
  struct Case {
    const char* name;
    int redirects;  // hops that redirect before the file
    bool https;     // where they point
    int exitCode;
    int lastHop;    // the furthest hop requested
  };
  const Case cases[] = {
      {"FourFollowed", 4, true, 0, 4},
      {"FifthRefused", 5, true, 1, 4},
      {"ToPlainHttp", 1, false, 1, 0},
  };
  const auto hopOf = [](const RecordedRequest& request) {
    return request.query.starts_with("hop=") ? std::stoi(request.query.substr(4)) : 0;
  };
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/agent.zip";
  for (const Case& c : cases) {
    const std::size_t before = server_.requests().size();
    server_.setMisbehaviour([&](const RecordedRequest& request, std::size_t) {
      Misbehaviour how;
      if (const int hop = hopOf(request); hop < c.redirects) {
        how.status = 302;
        how.location = (c.https ? url() : plain) + "?hop=" + std::to_string(hop + 1);
      }
      return how;
    });
    fs::remove(output());
    const RunResult result = run({"--url", url(), "--output", output()});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err;
    const std::vector<RecordedRequest> requests = server_.requests();
    int furthest = -1;
    for (std::size_t i = before; i < requests.size(); ++i) furthest = std::max(furthest, hopOf(requests[i]));
    EXPECT_EQ(furthest, c.lastHop) << c.name;
    if (c.exitCode != 0) {
      EXPECT_EQ(result.err, "file download failed: invalid download redirect\n") << c.name;
    }
  }
}

TEST_F(DownloadModeTest, DownloadFailuresEndWithOneLine) {
  {
    misbehave([](std::size_t) { return Misbehaviour{}; });
    const RunResult result = run({"--url", url(), "--output", output(), "--sha256", std::string(64, 'a')});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "file download failed: download SHA256 mismatch\n");
    EXPECT_FALSE(fs::exists(output()));
  }
  {
    const RunResult result = run({"--url", url(), "--output", output(), "--max-bytes", "1000"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "file download failed: download exceeds configured size limit\n");
  }
  {
    fs::create_directories(dir_ / "out");
    auto held = platform::tryLockFile(output() + ".download.lock");
    ASSERT_TRUE(held);
    const RunResult result = run({"--url", url(), "--output", output()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("file download failed: download destination is busy: ")) << result.err;
  }
}

TEST_F(DownloadModeTest, ASecondRunResumesWhatACutRunLeft) {
  // Every attempt of the first run is cut; the second run asks for the rest.
  const std::int64_t half = file_.size / 2;
  misbehave([half](std::size_t index) {
    Misbehaviour how;
    if (index == 0) how.cutAfter = half;
    if (index > 0 && index < 3) how.status = 503;
    return how;
  });
  const RunResult cut = run({"--url", url(), "--output", output()});
  ASSERT_EQ(cut.exitCode, 1);
  EXPECT_EQ(cut.err, "file download failed: download failed after 3 attempts: download HTTP 503\n");
  EXPECT_EQ(fs::file_size(output() + ".download"), static_cast<std::uintmax_t>(half));

  ASSERT_EQ(run({"--url", url(), "--output", output(), "--sha256", crypto::sha256Hex(content_)}).exitCode, 0);
  EXPECT_EQ(readFile(output()), content_);
  EXPECT_EQ(server_.requests().back().header("Range"), "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(server_.bodyBytesSent(), file_.size);
}

}  // namespace
}  // namespace orvane::cli
