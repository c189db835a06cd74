#include "desktop/daemonclient/client_diagnostics.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/unicode.h"
#include "desktop/daemonclient/process_output.h"
#include "platform/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 0x18f2a3b4c5d;
constexpr std::string_view kMarker = "[Orvane log truncated; retaining the latest output]\n";

std::vector<std::string> fileLines(const fs::path& file) {
  const std::string content = testing::readFile(file);
  std::vector<std::string> lines;
  for (const auto line : splitLines(content)) lines.emplace_back(line);
  return lines;
}

FailureEvent operationOnly(std::string operation) {
  FailureEvent event;
  event.operation = std::move(operation);
  return event;
}

// A diagnostics instance on a temporary data root ($LOCALAPPDATA), with a
// fixed clock and a replace that a test can make fail.
class ClientDiagnosticsTest : public ::testing::Test {
 protected:
  ClientDiagnostics::Wiring wiring() {
    ClientDiagnostics::Wiring wiring;
    wiring.enabled = [this] { return enabled; };
    wiring.unixMillis = [this] { return now; };
    wiring.replaceFile = [this](const fs::path& file, std::string_view data) -> Status {
      if (failReplace) return fail("rename: injected failure");
      return platform::writeFileAtomic(file, data);
    };
    return wiring;
  }

  fs::path logs() const { return dir_ / "Orvane" / "logs"; }
  fs::path logFile() const { return logs() / kDiagnosticsLogFile; }
  fs::path queueFile() const { return logs() / kDiagnosticsQueueFile; }

  void writeQueue(const std::string& content) {
    fs::create_directories(logs());
    testing::writeFile(queueFile(), content);
  }

  testing::TempDir dir_;
  testing::ScopedEnv dataRoot_{"LOCALAPPDATA", dir_.path().c_str()};
  bool enabled = true;
  bool failReplace = false;
  std::uint64_t now = kNow;
  ClientDiagnostics diagnostics_{wiring()};
};

TEST_F(ClientDiagnosticsTest, FailureGoesRedactedIntoBothFiles) {
  diagnostics_.recordFailure({"claude", std::nullopt, "task-list", "command_failed", "list", "读取后台任务列表失败",
                              "request failed\r\n"
                              "Authorization: Bearer CANARY-BEARER\n"
                              "proxy https://admin:CANARY-PASS@proxy.local:8080/path?q=1\n"
                              "Cookie: session=CANARY-COOKIE\n"
                              "x-api-key: CANARY-KEY\n"});
  diagnostics_.recordFailure(operationOnly("second"));

  const std::string pidHex = fmt::format("{:x}", ::getpid());
  for (const auto& file : {logFile(), queueFile()}) {
    const std::string content = testing::readFile(file);
    for (const auto canary : {"CANARY-BEARER", "CANARY-PASS", "CANARY-COOKIE", "CANARY-KEY"})
      EXPECT_EQ(content.find(canary), std::string::npos) << canary << " in " << file;
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 2u) << file;
    EXPECT_EQ(lines[0],
              R"({"agentId":"claude","applicationVersion":"0.2.152","detail":"request failed\n[敏感字段已隐藏]\n)"
              R"(proxy https://***@proxy.local:8080/path?q=1\n[敏感字段已隐藏]\n[敏感字段已隐藏]","errorClass":)"
              R"("command_failed","errorMessage":"读取后台任务列表失败","errorStage":"list","operation":"task-list",)"
              R"("processId":)" + std::to_string(::getpid()) +
                  R"(,"sessionId":"","timestamp":1714400480349,"traceId":"native-18f2a3b4c5d-)" + pidHex +
                  R"(-0001"})");
    EXPECT_NE(lines[1].find(R"("traceId":"native-18f2a3b4c5d-)" + pidHex + R"(-0002")"), std::string::npos);
  }
}

TEST_F(ClientDiagnosticsTest, EventMembersBecomeCappedTexts) {
  std::string chinese;
  for (int i = 0; i < 5000; ++i) chinese += "错";
  const json::Value event = {
      {"agentId", "a\r\nb\n"}, {"detail", 12},          {"errorMessage", chinese},
      {"operation", std::string(100, 'o')}, {"sessionId", nullptr}, {"extra", "dropped"},
  };
  const auto record = nlohmann::json::parse(encodeDiagnosticRecord(event, 5, 42));
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agentId", "applicationVersion", "detail", "errorClass", "errorMessage",
                                            "errorStage", "operation", "processId", "sessionId", "timestamp",
                                            "traceId"}));
  EXPECT_EQ(record["agentId"], "a\nb");
  EXPECT_EQ(record["detail"], "");
  EXPECT_EQ(unicode::runeCount(record["errorMessage"].get<std::string>()), 4000u);
  EXPECT_EQ(record["operation"], std::string(64, 'o'));
  EXPECT_EQ(record["sessionId"], "");
  EXPECT_EQ(record["processId"], 42);
  EXPECT_EQ(record["timestamp"], 5);

  EXPECT_EQ(encodeDiagnosticRecord(json::Value::array({"agentId", "x"}), 0, 1),
            R"({"agentId":"","applicationVersion":"0.2.152","detail":"","errorClass":"","errorMessage":"",)"
            R"("errorStage":"","operation":"","processId":1,"sessionId":"","timestamp":0,"traceId":""})");
}

TEST(TraceId, CounterKeepsItsLowSixteenBits) {
  EXPECT_EQ(formatTraceId(0x1a, 0x2b, 1), "native-1a-2b-0001");
  EXPECT_EQ(formatTraceId(0, 7, 0xffff), "native-0-7-ffff");
  EXPECT_EQ(formatTraceId(0, 7, 0x10000), "native-0-7-0000");
  EXPECT_EQ(formatTraceId(0, 7, 0x1abcd), "native-0-7-abcd");
}

// A desktop whose daemon cannot start fails every command the same way, many
// times a second: two minutes of it leave a few records per kind of
// failure, each saying how many it stands for.
TEST_F(ClientDiagnosticsTest, IdenticalFailuresAreFoldedWhileTheDaemonCannotStart) {
  const std::vector<std::string> operations = {"task-list", "session-list", "agent-status", "settings-load"};
  std::size_t failures = 0;
  for (std::uint64_t elapsed = 0; elapsed < 120'000; elapsed += 100) {
    now = kNow + elapsed;
    for (const auto& operation : operations) {
      diagnostics_.recordFailure({"", std::nullopt, operation, "daemon_ipc_failed", "list", "本机后台服务通信失败",
                                  "action=list; error=后台任务服务未能就绪"});
      ++failures;
    }
  }
  diagnostics_.recordFailure(operationOnly("something-else"));
  const auto lines = fileLines(logFile());
  std::cout << failures << " failures in two minutes wrote " << lines.size() << " records\n";
  // One record at the start of each minute of each kind, and the other one.
  EXPECT_EQ(lines.size(), operations.size() * 2 + 1);
  EXPECT_EQ(fileLines(queueFile()), lines);
  const auto second = json::parse(lines[operations.size()]);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)["detail"].get<std::string>().starts_with(
      "[599 identical failures folded since the previous record]\naction=list"))
      << lines[operations.size()];
}

TEST_F(ClientDiagnosticsTest, SwitchedOffTouchesNoFileButAcknowledges) {
  enabled = false;
  diagnostics_.recordFailure(operationOnly("task-list"));
  EXPECT_TRUE(diagnostics_.writeRecord(json::Value::object(), true, true));
  EXPECT_FALSE(fs::exists(dir_ / "Orvane"));

  writeQueue("{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(diagnostics_.pending().value_or(json::Value()), json::Value::array());
  EXPECT_TRUE(diagnostics_.acknowledge(1));
  EXPECT_EQ(testing::readFile(queueFile()), "{\"b\":2}\n");
}

TEST_F(ClientDiagnosticsTest, PendingReadsTheFirst64LinesAndAckCountsLines) {
  std::string queue;
  for (int i = 0; i < 70; ++i) {
    if (i == 0) queue += "t\":1}\n";  // a partial first line, as after a cap
    else if (i == 10) queue += "\r\n";
    else if (i == 20) queue += "not json\n";
    else queue += "{\"n\":" + std::to_string(i) + "}\r\n";
  }
  writeQueue(queue);
  const auto values = diagnostics_.pending();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 61u);
  EXPECT_EQ((*values)[0], json::Value({{"n", 1}}));
  EXPECT_EQ(values->back(), json::Value({{"n", 63}}));

  EXPECT_TRUE(diagnostics_.acknowledge(0));
  EXPECT_EQ(testing::readFile(queueFile()), queue);
  EXPECT_TRUE(diagnostics_.acknowledge(64));
  EXPECT_EQ(fileLines(queueFile()), (std::vector<std::string>{"{\"n\":64}", "{\"n\":65}", "{\"n\":66}", "{\"n\":67}",
                                                              "{\"n\":68}", "{\"n\":69}"}));
  EXPECT_TRUE(diagnostics_.acknowledge(7));
  EXPECT_FALSE(fs::exists(queueFile()));
  EXPECT_TRUE(diagnostics_.acknowledge(3));  // nothing left to acknowledge

  writeQueue("{\"a\":1}\n\xff\n");
  EXPECT_EQ(diagnostics_.pending().value_or(json::Value()), json::Value::array());
  EXPECT_TRUE(diagnostics_.acknowledge(1));
  EXPECT_EQ(testing::readFile(queueFile()), "{\"a\":1}\n\xff\n");
}

TEST_F(ClientDiagnosticsTest, FailedReplaceLeavesTheQueueComplete) {
  std::string queue;
  for (int i = 0; i < 3; ++i) queue += "{\"n\":" + std::to_string(i) + "}\n";
  writeQueue(queue);
  failReplace = true;
  const auto acked = diagnostics_.acknowledge(2);
  ASSERT_FALSE(acked);
  EXPECT_EQ(acked.error().message(), "无法更新待上传诊断日志：rename: injected failure");
  EXPECT_EQ(testing::readFile(queueFile()), queue);

  // Over the cap: the append stays, the cut does not happen.
  std::string big(kDiagnosticsFileCap, 'x');
  big.back() = '\n';
  writeQueue(big);
  EXPECT_TRUE(diagnostics_.writeRecord(json::Value::object(), true, false));
  const std::string after = testing::readFile(queueFile());
  EXPECT_TRUE(after.starts_with(big));
  EXPECT_GT(after.size(), kDiagnosticsFileCap);
}

TEST_F(ClientDiagnosticsTest, CapKeepsTheNewestWholeLines) {
  // Lines of a fixed length ending at the file's end; the retained part
  // starts at a line start only when the length divides it.
  struct Case {
    std::size_t size;
    std::size_t lineLength;
    std::size_t retained;  // 0: the file stays as it is
  };
  const Case cases[] = {
      {kDiagnosticsFileCap, 100, 0},
      {kDiagnosticsFileCap + 1, 100, 2621400},
      {kDiagnosticsFileCap + 1, 64, kDiagnosticsRetainedBytes},
  };
  for (const auto& c : cases) {
    std::string line(c.lineLength - 1, 'l');
    line += '\n';
    std::string content;
    while (content.size() < c.size + c.lineLength) content += line;
    content.erase(0, content.size() - c.size);
    writeQueue(content);
    capDiagnosticsFile(queueFile(), wiring().replaceFile);
    const std::string after = testing::readFile(queueFile());
    if (c.retained == 0) {
      EXPECT_EQ(after, content) << c.size;
      continue;
    }
    ASSERT_TRUE(after.starts_with(kMarker)) << c.size;
    EXPECT_EQ(after.size(), kMarker.size() + c.retained) << c.lineLength;
    EXPECT_TRUE(content.ends_with(after.substr(kMarker.size())));
    EXPECT_EQ(after.substr(kMarker.size(), c.lineLength), line);
  }

  // An append that takes the queue one byte past the cap.
  const json::Value event = {{"operation", "cap"}};
  const std::string record = encodeDiagnosticRecord(event, kNow, static_cast<std::uint64_t>(::getpid())) + "\n";
  std::string filler(kDiagnosticsFileCap + 1 - record.size(), 'f');
  filler.back() = '\n';
  writeQueue(filler);
  ASSERT_TRUE(diagnostics_.writeRecord(event, true, false));
  const auto lines = fileLines(queueFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", kMarker);
  EXPECT_EQ(lines[1] + "\n", record);
}

TEST_F(ClientDiagnosticsTest, WriteFailuresNameTheFile) {
  fs::create_directories(logFile());  // a folder where the log should be
  auto both = diagnostics_.writeRecord(json::Value::object(), true, true);
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().message().starts_with("无法写入诊断日志：open ")) << both.error().message();
  EXPECT_FALSE(fs::exists(queueFile()));

  fs::create_directories(queueFile());
  auto queued = diagnostics_.writeRecord(json::Value::object(), true, false);
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().message().starts_with("无法写入待上传诊断日志：open ")) << queued.error().message();

  const testing::ScopedEnv fileAsRoot("LOCALAPPDATA", (dir_ / "Orvane" / "logs" / kDiagnosticsLogFile / "x").c_str());
  testing::writeFile(dir_ / "Orvane" / "logs" / kDiagnosticsLogFile / "x", "");
  auto created = diagnostics_.writeRecord(json::Value::object(), false, true);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message().starts_with("无法创建诊断日志目录：")) << created.error().message();
  EXPECT_FALSE(diagnostics_.openLogDirectory());

  const testing::ScopedEnv relative("LOCALAPPDATA", "relative");
  auto unknown = diagnostics_.pending();
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("无法确定诊断日志目录：")) << unknown.error().message();
}

TEST_F(ClientDiagnosticsTest, OpenLogDirectoryHandsTheFolderToXdgOpen) {
  const fs::path bin = dir_ / "bin";
  const fs::path seen = dir_ / "xdg-open.args";
  fs::create_directories(bin);
  testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + seen.string() +
                                           ".tmp'\nmv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  {
    const testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    ASSERT_TRUE(diagnostics_.openLogDirectory());
  }
  EXPECT_TRUE(fs::is_directory(logs()));
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::readFile(seen), "1\n" + logs().string() + "\n");

  const testing::ScopedEnv emptyPath("PATH", (dir_ / "empty").c_str());
  const auto missing = diagnostics_.openLogDirectory();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("无法打开日志目录：")) << missing.error().message();
}

}  // namespace
}  // namespace orvane::desktop
