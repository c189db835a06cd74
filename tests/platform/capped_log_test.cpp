#include "platform/capped_log.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

constexpr std::size_t kLimit = 8388608;
constexpr std::size_t kMarkerSize = 52;

std::string contentOf(const fs::path& path) { return platform::readFile(path).value(); }

std::unique_ptr<CappedLogFile> open(const fs::path& path, std::int64_t limit = kCappedLogLimit) {
  auto log = openCappedLog(path, limit);
  EXPECT_TRUE(log.has_value()) << log.error().message();
  return std::move(*log);
}

TEST(CappedLog, MarkersAreTheKnownLines) {
  EXPECT_EQ(kCappedLogLimit, 8388608);
  EXPECT_EQ(kLogTruncatedMarker.size(), kMarkerSize);
  EXPECT_EQ(kLogTruncatedMarker, "[Orvane log truncated; retaining the latest output]\n");
  EXPECT_EQ(kWorkflowLogTruncatedMarker, "[Orvane workflow log truncated; retaining the latest output]\n");
}

TEST(CappedLog, OpenCreatesPrivateFoldersAndKeepsContent) {
  const TempDir dir;
  const fs::path path = dir / "state" / "logs" / "task-1.log";
  {
    auto log = open(path);
    ASSERT_EQ(log->write("first\n").value(), 6u);
    ASSERT_TRUE(log->close());
  }
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "state" / "logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto again = open(path);
  ASSERT_TRUE(again->write("second\n"));
  EXPECT_EQ(contentOf(path), "first\nsecond\n");
}

TEST(CappedLog, OpenFailuresAreReturned) {
  const TempDir dir;
  testing::writeFile(dir / "file", "x");
  EXPECT_FALSE(openCappedLog(dir / "file" / "task.log").has_value());
  const auto onFolder = openCappedLog(dir.path());
  ASSERT_FALSE(onFolder.has_value());
  EXPECT_EQ(onFolder.error().message(), "open " + dir.path().string() + ": is a directory");
}

TEST(CappedLog, CloseTwiceIsInvalidArgument) {
  const TempDir dir;
  auto log = open(dir / "x.log");
  ASSERT_TRUE(log->close());
  const auto second = log->close();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "invalid argument");
  EXPECT_FALSE(log->write("late").has_value());
}

// The edge cases at the real 8 MiB limit.
TEST(CappedLog, RealLimitBoundaries) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::size_t before;  // size of the file when the log opens
    std::size_t write;
    std::size_t after;
    bool truncated;
  };
  const Case cases[] = {
      {"full log, one byte", kLimit, 1, kMarkerSize + 1, true},
      {"ten short, ten bytes", kLimit - 10, 10, kLimit, false},
      {"ten short, eleven bytes", kLimit - 10, 11, kMarkerSize + 11, true},
      {"empty log, 9 MiB", 0, 9 * 1024 * 1024, kMarkerSize + 9 * 1024 * 1024, true},
      {"past the limit, empty write", kLimit + 5, 0, kMarkerSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "edge.log";
    testing::writeFile(path, std::string(c.before, 'o'));
    auto log = open(path);
    const std::string data(c.write, 'n');
    ASSERT_EQ(log->write(data).value(), c.write);
    EXPECT_EQ(fs::file_size(path), c.after);
    const std::string content = contentOf(path);
    EXPECT_EQ(content.starts_with(kLogTruncatedMarker), c.truncated);
    EXPECT_TRUE(content.ends_with(data));
    ASSERT_TRUE(log->close());
  }
}

TEST(CappedLog, OversizedWriteIsKeptWholeAndNextWriteTruncatesAgain) {
  const TempDir dir;
  const fs::path path = dir / "big.log";
  auto log = open(path);
  const std::string big(9 * 1024 * 1024, 'b');
  ASSERT_EQ(log->write(big).value(), big.size());
  EXPECT_EQ(contentOf(path), std::string(kLogTruncatedMarker) + big);
  ASSERT_EQ(log->write("next\n").value(), 5u);
  EXPECT_EQ(contentOf(path), std::string(kLogTruncatedMarker) + "next\n");
}

TEST(CappedLog, SmallLimitKeepsMarkerAndNewestOutput) {
  const TempDir dir;
  const fs::path path = dir / "workflow.log";
  auto log = openCappedLog(path, 80, kWorkflowLogTruncatedMarker).value();
  ASSERT_TRUE(log->write("0123456789"));
  ASSERT_TRUE(log->write(std::string(70, 'a')));
  EXPECT_EQ(fs::file_size(path), 80u);
  ASSERT_TRUE(log->write("z"));
  EXPECT_EQ(contentOf(path), std::string(kWorkflowLogTruncatedMarker) + "z");
}

TEST(CappedLog, ConcurrentWritersNeverMixOrExceedTheCap) {
  const TempDir dir;
  const fs::path path = dir / "shared.log";
  constexpr std::int64_t kSmallLimit = 4096;
  auto log = open(path, kSmallLimit);
  constexpr int kWriters = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string line = "writer-" + std::to_string(w) + ":" + std::string(40, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kLines; ++i) ASSERT_EQ(log->write(line).value(), line.size());
    });
  }
  for (auto& writer : writers) writer.join();

  const std::string content = contentOf(path);
  EXPECT_LE(content.size(), static_cast<std::size_t>(kSmallLimit));
  ASSERT_TRUE(content.starts_with(kLogTruncatedMarker));
  std::size_t pos = kMarkerSize;
  while (pos < content.size()) {
    const std::size_t end = content.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(pos, end - pos);
    ASSERT_EQ(line.size(), 49u) << line;
    const char letter = static_cast<char>('a' + (line[7] - '0'));
    EXPECT_EQ(line.substr(9), std::string(40, letter)) << line;
    pos = end + 1;
  }
}

}  // namespace
}  // namespace orvane::platform
