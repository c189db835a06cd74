#include "agent/taskdaemon/runtimes/runtime_rules.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "agent/taskdaemon/runtimes/runtime_output.h"
#include "agent/taskdaemon/runtimes/runtime_process.h"

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;

std::string errorText(const Status& status) { return status ? "" : status.error().message(); }

TEST(RuntimeURLRules, SpecAndCapturedURLs) {
  const struct {
    const char* url;
    const char* spec;      // error of the RuntimeSpec rule, "" when valid
    const char* captured;  // error of the captured rule
  } cases[] = {
      {"http://127.0.0.1:4000/", "", ""},
      {"  https://localhost:4000/app  ", "", ""},
      {"HTTP://LOCALHOST:4000", "", ""},
      {"http://[::1]:4000/", "", ""},
      {"http://127.0.0.2:4000/x", "", ""},
      {"http://[::ffff:127.0.0.1]:4000/", "", ""},
      {"http://localhost:4000/?token=1", "URL must be an HTTP(S) loopback address", ""},
      {"http://localhost:4000/#top", "URL must be an HTTP(S) loopback address",
       "captured URL must be an HTTP(S) loopback address"},
      {"http://user@localhost:4000/", "URL must be an HTTP(S) loopback address",
       "captured URL must be an HTTP(S) loopback address"},
      {"ftp://localhost:4000/", "URL must be an HTTP(S) loopback address",
       "captured URL must be an HTTP(S) loopback address"},
      {"localhost:4000", "URL must be an HTTP(S) loopback address", "captured URL must be an HTTP(S) loopback address"},
      {"http://local host:4000/", "URL must be an HTTP(S) loopback address",
       "captured URL must be an HTTP(S) loopback address"},
      {"http://10.0.0.1:4000/", "URL must use loopback", "captured URL must use loopback"},
      {"http://example.com:4000/", "URL must use loopback", "captured URL must use loopback"},
      {"http://[::2]:4000/", "URL must use loopback", "captured URL must use loopback"},
      {"http://:4000/", "URL must use loopback", "captured URL must use loopback"},
      {"http://localhost/", "URL port does not match the daemon-assigned port",
       "captured URL port does not match the daemon-assigned port"},
      {"http://localhost:4001/", "URL port does not match the daemon-assigned port",
       "captured URL port does not match the daemon-assigned port"},
      {"http://localhost:04000/", "URL port does not match the daemon-assigned port",
       "captured URL port does not match the daemon-assigned port"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorText(validateLoopbackRuntimeURLPort(c.url, 4000)), c.spec) << c.url;
    EXPECT_EQ(errorText(validateCapturedRuntimeURLPort(c.url, 4000)), c.captured) << c.url;
  }
}

TEST(RuntimeURLRules, MaterializeFillsThePortEverywhere) {
  RuntimeSpec spec;
  spec.url = " http://127.0.0.1:${ORVANE_RUNTIME_PORT}/ ";
  spec.healthUrl = "http://localhost:${ORVANE_RUNTIME_PORT}/health?probe=${ORVANE_RUNTIME_PORT}";
  spec.args = {"profile", "--port=${ORVANE_RUNTIME_PORT}"};
  spec.env = {{"APP_PORT", "${ORVANE_RUNTIME_PORT}"}, {"ORVANE_RUNTIME_MODE", "gui"}};
  // A health URL with a query is refused like the runtime URL.
  EXPECT_EQ(errorText(materializeRuntimePort(spec, 4100)),
            "invalid runtime health URL: URL must be an HTTP(S) loopback address");

  spec.url = " http://127.0.0.1:${ORVANE_RUNTIME_PORT}/ ";
  spec.healthUrl = "http://localhost:${ORVANE_RUNTIME_PORT}/health";
  spec.args = {"profile", "--port=${ORVANE_RUNTIME_PORT}"};
  spec.env = {{"APP_PORT", "${ORVANE_RUNTIME_PORT}"}, {"ORVANE_RUNTIME_MODE", "gui"}};
  ASSERT_EQ(errorText(materializeRuntimePort(spec, 4100)), "");
  EXPECT_EQ(spec.url, "http://127.0.0.1:4100/");
  EXPECT_EQ(spec.healthUrl, "http://localhost:4100/health");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"profile", "--port=4100"}));
  EXPECT_EQ(spec.env, (std::map<std::string, std::string>{{"APP_PORT", "4100"},
                                                          {"ORVANE_RUNTIME_MODE", "headless"},
                                                          {"ORVANE_RUNTIME_PORT", "4100"}}));
}

TEST(RuntimeURLRules, MaterializeRefusals) {
  const struct {
    const char* url;
    const char* healthUrl;
    const char* pattern;
    int port;
    const char* error;
  } cases[] = {
      {"", "", "", 0, "invalid Agent runtime port"},
      {"", "", "", 65536, "invalid Agent runtime port"},
      {"http://127.0.0.1:${ORVANE_RUNTIME_PORT}/", "", "", 4100, "runtime URL and health URL must be provided together"},
      {" ", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/", "", 4100,
       "runtime URL and health URL must be provided together"},
      {"http://127.0.0.1:${ORVANE_RUNTIME_PORT}/", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/h", "(http://\\S+)", 4100,
       "runtime URL and output pattern are mutually exclusive"},
      {"http://127.0.0.1:4100/", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/h", "", 4100,
       "runtime URL and health URL must use ${ORVANE_RUNTIME_PORT}"},
      {"http://127.0.0.1:${ORVANE_RUNTIME_PORT}/", "http://127.0.0.1:4100/h", "", 4100,
       "runtime URL and health URL must use ${ORVANE_RUNTIME_PORT}"},
      {"http://localhost:${ORVANE_RUNTIME_PORT}/?q=1", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/h", "", 4100,
       "invalid runtime URL: URL must be an HTTP(S) loopback address"},
      {"http://10.0.0.1:${ORVANE_RUNTIME_PORT}/", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/h", "", 4100,
       "invalid runtime URL: URL must use loopback"},
      {"http://localhost/${ORVANE_RUNTIME_PORT}", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/h", "", 4100,
       "invalid runtime URL: URL port does not match the daemon-assigned port"},
      {"http://127.0.0.1:${ORVANE_RUNTIME_PORT}/", "http://192.168.1.1:${ORVANE_RUNTIME_PORT}/h", "", 4100,
       "invalid runtime health URL: URL must use loopback"},
  };
  for (const auto& c : cases) {
    RuntimeSpec spec;
    spec.url = c.url;
    spec.healthUrl = c.healthUrl;
    spec.urlPattern = c.pattern;
    EXPECT_EQ(errorText(materializeRuntimePort(spec, c.port)), c.error) << c.url << " " << c.healthUrl;
  }
}

TEST(RuntimeURLRules, PatternNeedsExactlyOneCapture) {
  const struct {
    std::string pattern;
    const char* error;
  } cases[] = {
      {"listening on (http://\\S+)", ""},
      {"(?P<url>http://\\S+)(?:/)?", ""},
      {"http://\\S+", "runtime URL pattern must contain exactly one capture"},
      {"(http)://(\\S+)", "runtime URL pattern must contain exactly one capture"},
      {"(unclosed", "invalid runtime URL pattern"},
      {"(a)\\1", "invalid runtime URL pattern"},  // no back-references
      {std::string(2049, 'a'), "runtime URL pattern is too long"},
  };
  for (const auto& c : cases) {
    const auto compiled = compileRuntimeURLPattern(c.pattern);
    EXPECT_EQ(compiled ? "" : compiled.error().message(), c.error) << c.pattern.substr(0, 40);
  }
  const auto none = compileRuntimeURLPattern("   ");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

TEST(RuntimeEnvironment, RemovesCaseInsensitivelyAndAppendsSorted) {
  RuntimeSpec spec;
  spec.removeEnv = {" secret_token ", ""};
  spec.env = {{"ZED", "1"}, {"Path", "/only"}, {"ALPHA", "2"}};
  const std::vector<std::string> base = {"HOME=/h", "SECRET_TOKEN=x", "PATH=/usr/bin", "NOEQUALS", "=weird", "B=1"};
  EXPECT_EQ(runtimeEnvironment(base, spec),
            (std::vector<std::string>{"HOME=/h", "NOEQUALS", "=weird", "B=1", "ALPHA=2", "Path=/only", "ZED=1"}));
}

TEST(RuntimeLogName, SafeFileNames) {
  EXPECT_EQ(safeRuntimeFileName("claude-code"), "claude-code");
  EXPECT_EQ(safeRuntimeFileName(" a b/c\\d中e "), "a_b_c_d_e");
  EXPECT_EQ(safeRuntimeFileName("../x"), "___x");
  EXPECT_EQ(safeRuntimeFileName("  "), "session");
  EXPECT_EQ(safeRuntimeFileName(std::string(300, 'a')).size(), 120u);
}

// ---- the output capture

struct CaptureFixture {
  CaptureFixture(std::string pattern = "on (http://\\S+)")
      : compiled(*compileRuntimeURLPattern(pattern)),
        queue(std::make_shared<RuntimeUrlQueue>()),
        capture([this](std::string_view bytes) -> Result<std::size_t> {
          if (failing) return fail("disk full");
          log += bytes;
          return bytes.size();
        }, compiled, queue) {}

  std::vector<std::string> drain() {
    std::vector<std::string> urls;
    std::string url;
    while (queue->pop(url, std::chrono::steady_clock::now()) == RuntimeUrlQueue::Wait::item) urls.push_back(url);
    return urls;
  }

  std::shared_ptr<const re2::RE2> compiled;
  std::shared_ptr<RuntimeUrlQueue> queue;
  std::string log;
  bool failing = false;
  RuntimeUrlCapture capture;
};

TEST(RuntimeURLCapture, MatchesCompleteLinesAcrossWrites) {
  CaptureFixture f;
  ASSERT_TRUE(f.capture.write("booting\nlistening on http://127.0.0.1:1/a"));
  EXPECT_TRUE(f.drain().empty());
  ASSERT_TRUE(f.capture.write("bc\nserving on http://127.0.0.1:1/x\r\nno url here\n"));
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"http://127.0.0.1:1/abc", "http://127.0.0.1:1/x"}));
  EXPECT_EQ(f.log, "booting\nlistening on http://127.0.0.1:1/abc\nserving on http://127.0.0.1:1/x\r\nno url here\n");
}

TEST(RuntimeURLCapture, AnOptionalGroupThatDidNotTakePartOffersNothing) {
  CaptureFixture f("ready|on (http://\\S+)");
  ASSERT_TRUE(f.capture.write("ready\non http://localhost:2/\n"));
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"http://localhost:2/"}));
}

TEST(RuntimeURLCapture, ALineLongerThanThePendingLimitIsNeverMatchedWhole) {
  CaptureFixture f("^(x+)");
  const std::string line(kRuntimePendingOutputLimit + 10, 'x');
  for (std::size_t at = 0; at < line.size(); at += 4096) ASSERT_TRUE(f.capture.write(line.substr(at, 4096)));
  ASSERT_TRUE(f.capture.write("\n"));
  const auto urls = f.drain();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_LT(urls[0].size(), line.size());
  EXPECT_EQ(f.log.size(), line.size() + 1);
}

TEST(RuntimeURLCapture, AFullQueueDropsCandidatesWithoutBlocking) {
  CaptureFixture f;
  std::string output;
  for (int i = 0; i < 20; ++i) output += "on http://127.0.0.1:1/" + std::to_string(i) + "\n";
  ASSERT_TRUE(f.capture.write(output));
  const auto urls = f.drain();
  ASSERT_EQ(urls.size(), kRuntimeUrlQueueCapacity);
  EXPECT_EQ(urls.front(), "http://127.0.0.1:1/0");
  EXPECT_EQ(urls.back(), "http://127.0.0.1:1/7");
}

TEST(RuntimeURLCapture, ALogFailureIsReturnedAndNothingIsMatched) {
  CaptureFixture f;
  f.failing = true;
  const auto written = f.capture.write("on http://127.0.0.1:1/\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "disk full");
  EXPECT_TRUE(f.drain().empty());
}

TEST(RuntimeUrlQueue, PopWaitsAndEndsWhenClosed) {
  RuntimeUrlQueue queue(2);
  std::string out;
  EXPECT_EQ(queue.pop(out, std::chrono::steady_clock::now() + 10ms), RuntimeUrlQueue::Wait::timeout);
  EXPECT_TRUE(queue.offer("a"));
  queue.close();
  EXPECT_FALSE(queue.offer("b"));
  EXPECT_EQ(queue.pop(out, std::chrono::steady_clock::now() + 10ms), RuntimeUrlQueue::Wait::item);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(queue.pop(out, std::chrono::steady_clock::now() + 10s), RuntimeUrlQueue::Wait::closed);
}

// ---- process identity by argument vector

TEST(RuntimeIdentity, ArgumentsAreComparedWhole) {
  const std::string id = "task-0123456789abcdef0123456789abcdef";
  const auto agent = [&](std::vector<std::string> tail) {
    std::vector<std::string> argv = {"/opt/orvane/orvane-agent", "profile", "--agent", "codex", "--operation",
                                     "launchApp", "--cache-file", "/c.json"};
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  const struct {
    std::vector<std::string> argv;
    std::string instance;
    std::string version;
    bool match;
  } cases[] = {
      {agent({"--runtime-instance", id, "--orvane-version", "1.0"}), id, "1.0", true},
      {agent({"--runtime-instance", id, "--orvane-version", "1.0"}), " " + id + " ", " 1.0 ", true},
      {agent({"--runtime-instance", id, "--orvane-version", "1.0"}), id, "", true},
      {agent({"--runtime-instance", id, "--orvane-version", "1.0"}), id, "2.0", false},
      {agent({"--runtime-instance", id, "--orvane-version", "1.0.1"}), id, "1.0", false},
      {agent({"--runtime-instance", id + "0", "--orvane-version", "1.0"}), id, "1.0", false},
      {agent({"--runtime-instance", id, "--orvane-version", "1.0"}), id.substr(0, 10), "1.0", false},
      {agent({"--runtime-instance=" + id, "--orvane-version", "1.0"}), id, "1.0", false},
      {agent({id, "--runtime-instance", "--orvane-version", "1.0"}), id, "1.0", false},
      {agent({"--runtime-instance", id}), id, "1.0", false},
      {agent({"--runtime-instance", id}), "", "", false},
      // Without the agent program's name the instance alone decides.
      {{"/usr/bin/bash", "-c", "x", "--runtime-instance", id}, id, "1.0", true},
      {{"/usr/bin/bash", "-c", "x --runtime-instance " + id}, id, "1.0", false},
      {{}, id, "", false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.argv) joined += a + " ";
    EXPECT_EQ(runtimeArgvMatches(c.argv, c.instance, c.version), c.match) << joined << "| " << c.instance;
  }
}

}  // namespace
}  // namespace orvane::taskdaemon
