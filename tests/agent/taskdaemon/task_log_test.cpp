// Task logs: the tail the "log" action returns, the check that keeps it
// inside the logs folder, and the writer for a child program's output.

#include "agent/taskdaemon/tasks/task_log.h"

#include <gtest/gtest.h>

#include "agent/taskdaemon/server/server.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

TEST(TaskLogTest, InsideFolderIsDecidedOnTheCleanedPaths) {
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"/s/logs/task-1.log", true},
      {"/s/logs/sub/../task-1.log", true},
      {"/s/logs//./task-1.log", true},
      {"/s/logs/..task.log", true},
      {"/s/logs/../tasks.json", false},
      {"/s/logs/../../etc/passwd", false},
      {"/s/logsx/task.log", false},
      {"/s/tasks.json", false},
      {"/s/Logs/task.log", false},
      {"logs/task.log", false},
      {"/s/logs", true},  // the folder itself: opening it then fails to read
  };
  for (const auto& c : cases) EXPECT_EQ(insideFolder("/s/logs", c.path), c.inside) << c.path;
  EXPECT_TRUE(insideFolder("/s/./logs/", "/s/logs/a.log"));
}

TEST(TaskLogTest, TheTailIsTheLast256KiBBehindTheNote) {
  testing::TempDir dir;
  const fs::path path = dir / "t.log";
  EXPECT_EQ(readLogTail(path).value(), "");  // missing file

  std::string exact(kTaskLogTailBytes, 'a');
  exact.front() = 'F';
  testing::writeFile(path, exact);
  EXPECT_EQ(readLogTail(path).value(), exact);

  testing::writeFile(path, exact + "Z");
  const std::string tail = readLogTail(path).value();
  EXPECT_EQ(tail, "[日志过长，已截取最后 256 KB]\n" + exact.substr(1) + "Z");

  // A cut inside a character: the reply writes each stray byte as U+FFFD.
  testing::writeFile(path, "\xE2\x82\xAC" + std::string(kTaskLogTailBytes - 2, 'x'));
  Response reply = Response::success();
  reply.log = readLogTail(path).value();
  const std::string line = encodeLine(reply);
  EXPECT_TRUE(line.starts_with(R"({"ok":true,"log":"[日志过长，已截取最后 256 KB]\n\ufffd\ufffdxxx)")) << line.substr(0, 80);

  fs::remove(path);
  fs::create_directory(path);
  auto failed = readLogTail(path);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("read task log: read " + path.string() + ": "))
      << failed.error().message();
}

TEST(TaskLogTest, EachOutputChunkIsOneTrimmedRecord) {
  std::vector<std::string> records;
  const LoggerWriter writer(log::StructuredLogger([&records](std::string_view record) -> Status {
    records.emplace_back(record);
    return {};
  }));
  EXPECT_EQ(writer.write(" \n\t \r\n"), 6u);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(writer.write("   word\n"), 8u);
  EXPECT_EQ(writer.write("two\nlines\n"), 10u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"("level":"INFO","msg":"local install output","line":"word"})"), std::string::npos);
  EXPECT_NE(records[1].find(R"("line":"two\nlines"})"), std::string::npos);
}

TEST(TaskLogTest, TheLogActionRefusesPathsOutsideTheLogsFolder) {
  testing::TempDir dir;
  const fs::path state = dir / "state";
  const fs::path logs = state / "logs";
  fs::create_directories(logs);
  testing::writeFile(logs / "task-ok.log", "line\n");
  testing::writeFile(dir / "escape.log", "secret\n");
  auto entry = [](const std::string& id, const std::string& logPath) {
    json::Value task = {{"taskId", id},           {"agentId", "a"},    {"operation", "install"},
                        {"status", "completed"},  {"message", "m"},   {"progress", 100},
                        {"createdAt", "c"},       {"updatedAt", "u"}};
    if (!logPath.empty()) task["logPath"] = logPath;
    return task;
  };
  const json::Value stored = json::Value::array({
      entry("task-ok", (logs / "task-ok.log").string()),
      entry("task-gone", (logs / "task-gone.log").string()),
      entry("task-none", ""),
      entry("../escape", (logs / "../../escape.log").string()),
      entry("task-state", (state / "tasks.json").string()),
      entry("task-relative", "logs/task-ok.log"),
  });
  testing::writeFile(state / "tasks.json", json::marshal(stored));
  auto made = Server::newWithVersion(state, nullptr, "");
  ASSERT_TRUE(made) << made.error().message();
  const std::shared_ptr<Server> server = *made;
  auto ask = [&server](const std::string& id) {
    json::Value request = {{"version", 17}, {"action", "log"}};
    if (!id.empty()) request["taskId"] = id;
    return encodeLine(server->handle(decodeRequest(request).value()));
  };
  EXPECT_EQ(ask("task-ok"), "{\"ok\":true,\"log\":\"line\\n\"}\n");
  EXPECT_EQ(ask("task-gone"), "{\"ok\":true}\n");
  EXPECT_EQ(ask("task-none"), "{\"ok\":true}\n");
  EXPECT_EQ(ask("../escape"), "{\"ok\":false,\"error\":\"task log path is invalid\"}\n");
  EXPECT_EQ(ask("task-state"), "{\"ok\":false,\"error\":\"task log path is invalid\"}\n");
  EXPECT_EQ(ask("task-relative"), "{\"ok\":false,\"error\":\"task log path is invalid\"}\n");
  EXPECT_EQ(ask(""), "{\"ok\":false,\"error\":\"task id is required\"}\n");
  EXPECT_EQ(ask("task-missing"), "{\"ok\":false,\"error\":\"task not found\"}\n");
  (void)server->close();
}

}  // namespace
}  // namespace orvane::taskdaemon
