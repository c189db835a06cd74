// Downloads over the real HTTP client from a loopback range server.

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/download/fetch.h"
#include "agent/download/http_transport.h"
#include "common/crypto.h"
#include "support/range_server.h"
#include "support/temp_dir.h"

namespace orvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::Misbehaviour;
using orvane::testing::RangeServer;
using orvane::testing::readFile;
using orvane::testing::RecordedRequest;
using orvane::testing::TempDir;

class HttpFetchTest : public ::testing::Test {
 protected:
  Options options() const {
    Options o;
    o.url = server_.baseURL() + "/agent.zip";
    o.destination = (dir_ / "agent.zip").string();
    o.client = httpTransport();
    return o;
  }
  void misbehave(std::function<Misbehaviour(std::size_t index)> choose) {
    server_.setMisbehaviour([choose](const RecordedRequest&, std::size_t index) { return choose(index); });
  }

  TempDir dir_;
  RangeServer server_;
  const orvane::testing::ServedFile file_ = orvane::testing::patternFile(3 << 20);
  const std::string content_ = orvane::testing::contentOf(file_);
};

TEST_F(HttpFetchTest, ResumesAfterACutAndSendsOnlyTheRest) {
  server_.serve("/agent.zip", file_);
  misbehave([](std::size_t index) {
    Misbehaviour how;
    if (index == 0) how.cutAfter = 1 << 20;
    return how;
  });
  Options o = options();
  o.sha256 = crypto::sha256Hex(content_);
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(readFile(o.destination), content_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[1].header("Range"), "bytes=1048576-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(server_.bodyBytesSent(), 3 << 20);
}

TEST_F(HttpFetchTest, ACloseDelimitedBodyThatStopsEarlyIsTakenWhole) {
  // Without a length nothing tells a cut from the end: the file is what came.
  server_.serve("/agent.zip", file_);
  misbehave([](std::size_t) {
    Misbehaviour how;
    how.announceLength = false;
    return how;
  });
  Options o = options();
  ASSERT_TRUE(fetch(Context(), o));
  EXPECT_EQ(fs::file_size(o.destination), file_.size);
}

TEST_F(HttpFetchTest, StallsSizeLimitsDigestsAndRedirects) {
  server_.serve("/agent.zip", file_);
  struct Case {
    const char* name;
    std::function<Misbehaviour(std::size_t)> how;
    std::function<void(Options&)> adjust;
    std::string error;
    std::size_t requests;
  };
  const auto proper = [](std::size_t) { return Misbehaviour{}; };
  const Case cases[] = {
      {"Stall",
       [](std::size_t) {
         Misbehaviour how;
         how.stallAfter = 1000;
         return how;
       },
       [](Options& o) {
         o.attempts = 2;
         o.stallTimeout = 200ms;
         o.lowSpeedWindow = 200ms;
       },
       "download failed after 2 attempts: download stalled or remained below minimum throughput", 2},
      {"AnnouncedOverLimit", proper, [](Options& o) { o.maxBytes = (3 << 20) - 1; },
       "download exceeds configured size limit", 1},
      {"GrowsOverLimit",
       [](std::size_t) {
         Misbehaviour how;
         how.announceLength = false;
         return how;
       },
       [](Options& o) { o.maxBytes = 1 << 20; }, "download exceeds configured size limit", 1},
      {"DigestMismatch", proper, [](Options& o) { o.sha256 = std::string(64, '0'); }, "download SHA256 mismatch", 1},
      {"Compressed",
       [](std::size_t) {
         Misbehaviour how;
         how.contentEncoding = "gzip";
         return how;
       },
       [](Options&) {}, "unexpected compressed download", 1},
      {"Missing", proper, [](Options& o) { o.url += ".old"; }, "download HTTP 404", 1},
      {"RedirectChainFollowed",
       [this](std::size_t index) {
         Misbehaviour how;
         if (index < 3) {
           how.status = 302;
           how.location = server_.baseURL() + "/agent.zip?hop=" + std::to_string(index);
         }
         return how;
       },
       [](Options&) {}, "", 4},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case counts its own requests from 0.
    const std::size_t before = server_.requests().size();
    server_.setMisbehaviour([&](const RecordedRequest&, std::size_t index) { return c.how(index - before); });
    Options o = options();
    o.destination = (dir / "agent.zip").string();
    c.adjust(o);
    const Status result = fetch(Context(), o);
    EXPECT_EQ(server_.requests().size() - before, c.requests) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(readFile(o.destination), content_) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(o.destination)) << c.name;
  }
}

}  // namespace
}  // namespace orvane::download
