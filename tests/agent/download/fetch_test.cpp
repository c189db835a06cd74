// Downloads against a scripted transport: resumption, the checks that make
// an attempt start over, limits, stalls, digests and the destination lock.

#include "agent/download/fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "common/crypto.h"
#include "common/json.h"
#include "platform/file_lock.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"

namespace orvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::readFile;
using orvane::testing::ScriptedAnswer;
using orvane::testing::ScriptedTransport;
using orvane::testing::serveFile;
using orvane::testing::TempDir;
using orvane::testing::writeFile;

constexpr const char* kUrl = "https://files.example/agent.zip";

std::string content(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return out;
}

// Collects the download's log records.
struct LogLines {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<json::Value>> lines = std::make_shared<std::vector<json::Value>>();
  log::StructuredLogger logger() const {
    return log::StructuredLogger([mu = mu, lines = lines](std::string_view record) -> Status {
      std::lock_guard lock(*mu);
      lines->push_back(json::parse(record).value());
      return {};
    });
  }
  std::vector<json::Value> withMessage(std::string_view msg) const {
    std::lock_guard lock(*mu);
    std::vector<json::Value> out;
    for (const auto& line : *lines) {
      if (line["msg"] == msg) out.push_back(line);
    }
    return out;
  }
};

class FetchTest : public ::testing::Test {
 protected:
  Options options(std::shared_ptr<ScriptedTransport> transport) {
    Options o;
    o.url = kUrl;
    o.destination = destination().string();
    o.client = std::move(transport);
    o.logger = log_.logger();
    return o;
  }
  fs::path destination() const { return dir_ / "out/agent.zip"; }
  fs::path partial() const { return destination().string() + ".download"; }
  fs::path checkpoint() const { return destination().string() + ".download.json"; }
  // No file of the download is left but the lock file (and the result).
  void expectOnlyLockAndResult(bool result) const {
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(checkpoint()));
    EXPECT_EQ(fs::exists(destination()), result);
    EXPECT_TRUE(fs::exists(destination().string() + ".download.lock"));
  }

  TempDir dir_;
  LogLines log_;
};

TEST_F(FetchTest, ResumesAfterACutWithRangeAndTag) {
  const std::string file = content(1 << 20);
  auto transport = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t index) {
    ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
    if (index == 0) answer.breakAfter = 400000;
    return answer;
  });
  Options o = options(transport);
  o.headers = {{"X-Trace", "abc"}, {"accept-encoding", "gzip"}};
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(readFile(destination()), file);
  expectOnlyLockAndResult(true);

  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, kUrl);
  EXPECT_EQ(requests[0].headers, (HeaderList{{"X-Trace", "abc"}, {"Accept-Encoding", "identity"}, {"Connection", "close"}}));
  EXPECT_EQ(orvane::testing::headerOf(requests[1].headers, "Range"), "bytes=400000-");
  EXPECT_EQ(orvane::testing::headerOf(requests[1].headers, "If-Range"), "\"v1\"");
  EXPECT_EQ(transport->bytesServed(), static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(transport->idleCloses(), 1);

  const auto attempts = log_.withMessage("download attempt");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[1]["resumeBytes"], 400000);
  EXPECT_EQ(attempts[1]["maxAttempts"], 3);
  const auto failed = log_.withMessage("download attempt failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["willRetry"], true);
  EXPECT_EQ(failed[0]["error"], "transfer failed");
  EXPECT_EQ(log_.withMessage("download completed").at(0)["attempt"], 2);
}

TEST_F(FetchTest, ALaterRunResumesWhatAnEarlierOneLeft) {
  const std::string file = content(300000);
  bool cut = true;
  auto transport = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t) {
    ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
    if (cut) answer.breakAfter = 120000;
    return answer;
  });
  Options o = options(transport);
  o.attempts = 1;
  const Status first = fetch(Context(), o);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "download failed after 1 attempts: connection reset by peer");
  EXPECT_EQ(fs::file_size(partial()), 120000u);
  const json::Value saved = json::parse(readFile(checkpoint())).value();
  EXPECT_EQ(saved, json::parse(R"({"Identity":")" + crypto::sha256Hex(kUrl) + R"(","ETag":"\"v1\"","Total":300000})").value());
  struct stat st {};
  ::stat(checkpoint().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(partial().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  cut = false;
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(readFile(destination()), file);
  EXPECT_EQ(transport->bytesServed(), 300000);  // the second run sent only the rest
  expectOnlyLockAndResult(true);
}

// Each case: the first attempt breaks off after 1000 bytes; whether the
// second request asks for the rest, and how many requests it takes.
TEST_F(FetchTest, CasesThatStartOver) {
  const std::string file = content(50000);
  struct Case {
    const char* name;
    std::function<ScriptedAnswer(const GetRequest&, std::size_t)> handler;
    bool secondAsksRange;
    std::size_t requests;  // a refused range costs an attempt, not its body
  };
  const auto cutFirst = [&](const char* etag) {
    return [&file, etag](const GetRequest& request, std::size_t index) {
      ScriptedAnswer answer = serveFile(request, file, etag);
      if (index == 0) answer.breakAfter = 1000;
      return answer;
    };
  };
  const Case cases[] = {
      {"WeakTag", cutFirst("W/\"v1\""), false, 2},
      {"UnquotedTag", cutFirst("v1"), false, 2},
      {"NoTag", cutFirst(""), false, 2},
      {"WholeFileForARange",
       [&](const GetRequest&, std::size_t index) {
         ScriptedAnswer answer = serveFile({}, file, "\"v1\"");
         if (index == 0) answer.breakAfter = 1000;
         return answer;
       },
       true, 2},
      {"RangeFromElsewhere",
       [&](const GetRequest& request, std::size_t index) {
         ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
         if (index == 0) answer.breakAfter = 1000;
         if (index == 1) answer.headers.back().second = "bytes 999-49999/50000";
         return answer;
       },
       true, 3},
      {"OtherTagOnTheRange",
       [&](const GetRequest& request, std::size_t index) {
         ScriptedAnswer answer = serveFile(request, file, index == 1 ? "\"v2\"" : "\"v1\"");
         if (index == 0) answer.breakAfter = 1000;
         if (index == 1) answer = serveFile({"", {{"Range", "bytes=1000-"}}}, file, "\"v2\"");
         return answer;
       },
       true, 3},
      {"OtherTotalOnTheRange",
       [&](const GetRequest& request, std::size_t index) {
         ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
         if (index == 0) answer.breakAfter = 1000;
         if (index == 1) {
           answer.headers.back().second = "bytes 1000-50000/50001";
           answer.body += "x";
         }
         return answer;
       },
       true, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto transport = std::make_shared<ScriptedTransport>(c.handler);
    Options o = options(transport);
    o.destination = (dir / "f.bin").string();
    ASSERT_TRUE(fetch(Context(), o)) << c.name;
    EXPECT_EQ(readFile(o.destination), file) << c.name;
    const auto requests = transport->requests();
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(orvane::testing::headerOf(requests[1].headers, "Range").has_value(), c.secondAsksRange) << c.name;
    EXPECT_EQ(requests.size(), c.requests) << c.name;
    EXPECT_EQ(transport->bytesServed(), 51000) << c.name;
  }
}

TEST_F(FetchTest, AnotherIdentityStartsOverAndDropsTheOldFiles) {
  fs::create_directories(destination().parent_path());
  writeFile(partial(), std::string(1000, 'x'));
  writeFile(checkpoint(), R"({"Identity":")" + crypto::sha256Hex("other") + R"(","ETag":"\"v1\"","Total":5000})");
  const std::string file = content(5000);
  auto transport = std::make_shared<ScriptedTransport>(
      [&](const GetRequest& request, std::size_t) { return serveFile(request, file, "\"v1\""); });
  ASSERT_TRUE(fetch(Context(), options(transport)));
  EXPECT_FALSE(orvane::testing::headerOf(transport->requests()[0].headers, "Range"));
  EXPECT_EQ(readFile(destination()), file);

  // The same identity given explicitly resumes although the address changed.
  writeFile(partial(), file.substr(0, 1000));
  writeFile(checkpoint(), R"({"Identity":")" + crypto::sha256Hex("agent-1.2") + R"(","ETag":"\"v1\"","Total":5000})");
  Options o = options(transport);
  o.url = "https://mirror.example/agent.zip";
  o.identity = "agent-1.2";
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(orvane::testing::headerOf(transport->requests()[1].headers, "Range"), "bytes=1000-");
  EXPECT_EQ(readFile(destination()), file);
}

TEST_F(FetchTest, Failures) {
  const std::string file = content(4096);
  struct Case {
    const char* name;
    std::function<ScriptedAnswer(const GetRequest&, std::size_t)> handler;
    std::function<void(Options&)> adjust;
    std::string error;
    std::size_t requests;
  };
  const auto answer = [](int status, download::HeaderList headers, std::string body) {
    return [=](const GetRequest&, std::size_t) {
      ScriptedAnswer a;
      a.status = status;
      a.headers = headers;
      a.body = body;
      return a;
    };
  };
  const auto none = [](Options&) {};
  const Case cases[] = {
      {"NotFound", answer(404, {}, "missing"), none, "download HTTP 404", 1},
      {"ServerError", answer(503, {}, ""), none, "download failed after 3 attempts: download HTTP 503", 3},
      {"TooMany", answer(429, {}, ""), none, "download failed after 3 attempts: download HTTP 429", 3},
      {"Timeout", answer(408, {}, ""), none, "download failed after 3 attempts: download HTTP 408", 3},
      {"RangeGone", answer(416, {}, ""), none, "download failed after 3 attempts: saved range no longer available", 3},
      {"Compressed", answer(200, {{"Content-Encoding", "gzip"}}, "x"), none, "unexpected compressed download", 1},
      {"EmptyEncoding", answer(200, {{"Content-Encoding", ""}}, "x"), none, "unexpected compressed download", 1},
      {"Empty", answer(200, {}, ""), none, "empty download", 1},
      {"CutShort",
       [&](const GetRequest& request, std::size_t) {
         ScriptedAnswer a = serveFile(request, file, "");
         a.contentLength = 5000;
         return a;
       },
       none, "download failed after 3 attempts: unexpected EOF", 3},
      {"AnnouncedTooBig",
       [&](const GetRequest&, std::size_t) {
         ScriptedAnswer a;
         a.contentLength = (std::int64_t{2} << 30) + 1;
         return a;
       },
       none, "download exceeds configured size limit", 1},
      {"GrowsTooBig",
       [&](const GetRequest& request, std::size_t) {
         ScriptedAnswer a = serveFile(request, file, "\"v1\"");
         a.contentLength = -1;
         return a;
       },
       [](Options& o) { o.maxBytes = 4095; }, "download exceeds configured size limit", 1},
      {"DigestMismatch", [&](const GetRequest& r, std::size_t) { return serveFile(r, file, "\"v1\""); },
       [](Options& o) { o.sha256 = std::string(64, 'a'); }, "download SHA256 mismatch", 1},
      {"DigestNotHex", [&](const GetRequest& r, std::size_t) { return serveFile(r, file, ""); },
       [](Options& o) { o.sha256 = std::string(63, 'a') + "g"; }, "invalid expected SHA256", 0},
      {"DigestShort", [&](const GetRequest& r, std::size_t) { return serveFile(r, file, ""); },
       [](Options& o) { o.sha256 = "abcd"; }, "invalid expected SHA256", 0},
      {"ConnectionFails",
       [](const GetRequest&, std::size_t) {
         ScriptedAnswer a;
         a.failure = Error("dial tcp: connection refused");
         return a;
       },
       none, "download failed after 3 attempts: download connection failed", 3},
      {"RedirectRefused",
       [](const GetRequest&, std::size_t) {
         ScriptedAnswer a;
         a.failure = Error("Get \"https://x\": invalid download redirect", errInvalidRedirect());
         return a;
       },
       none, "invalid download redirect", 1},
      {"BadAddress", answer(200, {}, "x"), [](Options& o) { o.url = "https://files.example/a b"; },
       "invalid download request", 0},
      {"NoAddress", answer(200, {}, "x"), [](Options& o) { o.url.clear(); }, "download URL and destination are required", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto transport = std::make_shared<ScriptedTransport>(c.handler);
    Options o = options(transport);
    o.destination = (dir / "sub/f.bin").string();
    c.adjust(o);
    const Status result = fetch(Context(), o);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    EXPECT_EQ(transport->requests().size(), c.requests) << c.name;
    EXPECT_FALSE(fs::exists(dir / "sub/f.bin")) << c.name;
    if (std::string_view(c.name).starts_with("Digest") || std::string_view(c.name) == "GrowsTooBig" ||
        std::string_view(c.name) == "RangeGone") {
      EXPECT_FALSE(fs::exists(dir / "sub/f.bin.download")) << c.name;
      EXPECT_FALSE(fs::exists(dir / "sub/f.bin.download.json")) << c.name;
    }
  }
}

TEST_F(FetchTest, AnExpectedDigestInCapitalsMatches) {
  const std::string file = content(10000);
  auto transport = std::make_shared<ScriptedTransport>(
      [&](const GetRequest& request, std::size_t) { return serveFile(request, file, ""); });
  Options o = options(transport);
  o.sha256 = crypto::sha256Hex(file);
  for (char& ch : o.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(readFile(destination()), file);
}

// The digest is taken while the file is written; a resumed download must
// count the bytes already on disk, and exactly those.
TEST_F(FetchTest, TheDigestCoversTheBytesOfEveryAttempt) {
  const std::string file = content(300000);
  struct Case {
    const char* name;
    bool nextRun;         // resumed by a later run, not by the next attempt
    bool corruptPartial;  // a byte of the partial file changes before the resume
    bool wantOk;
  };
  const Case cases[] = {
      {"NextAttempt", false, false, true},
      {"NextRun", true, false, true},
      {"PartialChangedOnDisk", true, true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    bool cut = true;
    auto transport = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t index) {
      ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
      if (cut && index == 0) answer.breakAfter = 120000;
      return answer;
    });
    Options o = options(transport);
    o.destination = (dir / "f.bin").string();
    o.sha256 = crypto::sha256Hex(file);
    if (c.nextRun) {
      o.attempts = 1;
      ASSERT_FALSE(fetch(Context(), o)) << c.name;
      cut = false;
    }
    if (c.corruptPartial) {
      std::string partial = readFile(o.destination + ".download");
      partial[1000] = static_cast<char>(partial[1000] ^ 0x55);
      writeFile(o.destination + ".download", partial);
    }
    const Status result = fetch(Context(), o);
    EXPECT_EQ(result.has_value(), c.wantOk) << c.name;
    EXPECT_EQ(orvane::testing::headerOf(transport->requests().back().headers, "Range"), "bytes=120000-") << c.name;
    if (c.wantOk) {
      EXPECT_EQ(readFile(o.destination), file) << c.name;
    } else {
      EXPECT_EQ(result.error().message(), "download SHA256 mismatch") << c.name;
      EXPECT_FALSE(fs::exists(o.destination)) << c.name;
      EXPECT_FALSE(fs::exists(o.destination + ".download")) << c.name;
    }
  }
}

TEST_F(FetchTest, StallsAndSlowTransfers) {
  const std::string file = content(20000);
  // Nothing arrives after the first bytes: cut on every attempt.
  auto hanging = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t) {
    ScriptedAnswer answer = serveFile(request, file, "");
    answer.hangAfter = 100;
    return answer;
  });
  Options o = options(hanging);
  o.attempts = 2;
  o.stallTimeout = 150ms;
  o.lowSpeedWindow = 200ms;  // the watchdog looks every quarter window
  const Status stalled = fetch(Context(), o);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(),
            "download failed after 2 attempts: download stalled or remained below minimum throughput");
  EXPECT_EQ(log_.withMessage("download attempt failed").at(1)["error"],
            "download stalled or remained below minimum throughput");
  EXPECT_EQ(log_.withMessage("download attempt failed").at(1)["willRetry"], false);

  // 1000 bytes every 25 ms is 40000 bytes/s, under the minimum of 100000:
  // the first two attempts are cut after a window, the last one is not.
  auto slow = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t) {
    ScriptedAnswer answer = serveFile(request, file, "");
    answer.chunk = 1000;
    answer.pause = 25ms;
    return answer;
  });
  o = options(slow);
  o.lowSpeedBytes = 100000;
  o.lowSpeedWindow = 200ms;
  o.stallTimeout = 5s;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(readFile(destination()), file);
  EXPECT_EQ(slow->requests().size(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * 200ms + 250ms + 500ms + 400ms);
  EXPECT_FALSE(log_.withMessage("download progress").empty());
  const auto progress = log_.withMessage("download progress").back();
  EXPECT_EQ(progress["totalBytes"], 20000);
  EXPECT_GT(progress["bytes"].get<std::int64_t>(), 0);
}

TEST_F(FetchTest, BudgetAndCancellationEndAtOnce) {
  const std::string file = content(20000);
  auto hanging = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t) {
    ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
    answer.hangAfter = 100;
    return answer;
  });
  Options o = options(hanging);
  o.timeout = 200ms;
  Status result = fetch(Context(), o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context deadline exceeded");
  EXPECT_EQ(hanging->requests().size(), 1u);
  // What arrived stays for a later run.
  EXPECT_EQ(fs::file_size(partial()), 100u);

  const Context caller = Context::withCancel(Context());
  auto cancelled = std::async(std::launch::async, [&] { return fetch(caller, options(hanging)); });
  std::this_thread::sleep_for(100ms);
  caller.cancel();
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  result = cancelled.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context canceled");
}

TEST_F(FetchTest, ASecondDownloadToTheSameDestinationIsRefused) {
  const std::string file = content(20000);
  auto hanging = std::make_shared<ScriptedTransport>([&](const GetRequest& request, std::size_t) {
    ScriptedAnswer answer = serveFile(request, file, "\"v1\"");
    answer.hangAfter = 500;
    return answer;
  });
  const Context caller = Context::withCancel(Context());
  auto first = std::async(std::launch::async, [&] { return fetch(caller, options(hanging)); });
  for (int i = 0; i < 500 && !fs::exists(partial()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(partial()));

  auto idle = std::make_shared<ScriptedTransport>([&](const GetRequest& r, std::size_t) { return serveFile(r, file, ""); });
  const Status second = fetch(Context(), options(idle));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("download destination is busy: ")) << second.error().message();
  EXPECT_TRUE(idle->requests().empty());
  EXPECT_TRUE(fs::exists(partial()));
  EXPECT_TRUE(fs::exists(checkpoint()));

  caller.cancel();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  // Once the first has ended the destination is free again.
  ASSERT_TRUE(fetch(Context(), options(idle)));
  EXPECT_EQ(readFile(destination()), file);
}

TEST(SafeErrorTest, KeepsAddressesOutOfTheLog) {
  EXPECT_EQ(safeError(Error("wrapped", errCanceled())), "cancelled");
  EXPECT_EQ(safeError(errDeadlineExceeded()), "cancelled");
  EXPECT_EQ(safeError(Error("Get \"https://user:secret@host/\": EOF")), "transfer failed");
}

}  // namespace
}  // namespace orvane::download
