// The bytes each writer gives: what the page, the daemon and the desktop's
// own files receive.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "desktop/records/argument_records.h"
#include "desktop/records/command_replies.h"
#include "desktop/records/daemon_records.h"
#include "desktop/records/direct_text.h"
#include "desktop/records/helper_outputs.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

SessionRecord bareSession() {
  SessionRecord record;
  record.sessionId = "s1";
  record.sessionName = "Codex";
  record.agentId = "codex";
  record.workingDirectory = "/w";
  record.permissionProfile = "default";
  record.startedAt = "2026-01-02T03:04:05Z";
  record.status = "running";
  return record;
}

constexpr std::string_view kBareSession =
    R"({"sessionId":"s1","sessionName":"Codex","nameCustomized":false,"accountId":null,"deviceId":null,"agentId":"codex",)"
    R"("workingDirectory":"/w","permissionProfile":"default","processId":null,"startedAt":"2026-01-02T03:04:05Z",)"
    R"("lastOpenedAt":null,"stoppedAt":null,"status":"running","logPath":null,"nativeSessionId":null,)"
    R"("nativeSessionState":"unavailable","resumabilityState":"unknown","resumeSupported":false,"resumeMode":null,)"
    R"("attached":false,"attachmentKind":null})";

AgentSnapshot snapshotOf(std::string id, std::string status) {
  AgentSnapshot snapshot;
  snapshot.id = std::move(id);
  snapshot.status = std::move(status);
  return snapshot;
}

EnvironmentTool tool(bool found) { return {found, found ? std::optional<std::string>("1.0") : std::nullopt, std::nullopt, found}; }

TEST(RecordWriters, SessionRecordsKeepEveryKeyAndReadBack) {
  EXPECT_EQ(writeSessionRecord(bareSession()), kBareSession);
  EXPECT_EQ(strict::writeGeneric(sessionRecordValue(bareSession())),
            R"({"accountId":null,"agentId":"codex","attached":false,"attachmentKind":null,"deviceId":null,)"
            R"("lastOpenedAt":null,"logPath":null,"nameCustomized":false,"nativeSessionId":null,)"
            R"("nativeSessionState":"unavailable","permissionProfile":"default","processId":null,"resumabilityState":"unknown",)"
            R"("resumeMode":null,"resumeSupported":false,"sessionId":"s1","sessionName":"Codex","startedAt":"2026-01-02T03:04:05Z",)"
            R"("status":"running","stoppedAt":null,"workingDirectory":"/w"})");
  // An object of all 21 keys with the optional ones null reads back to the
  // same record and the same bytes.
  const auto read = decodeSessionRecords("[" + std::string(kBareSession) + "]");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1U);
  EXPECT_EQ(read->front(), bareSession());
  EXPECT_EQ(writeSessionRecord(read->front()), kBareSession);

  EXPECT_EQ(writeSessionPageCursor({-5, "s1"}), R"({"timestamp":-5,"sessionId":"s1"})");
}

TEST(RecordWriters, DaemonTasksAndRuntimesWriteEveryKey) {
  DaemonTask task;
  task.taskId = "task-1";
  task.agentId = "codex";
  task.operation = "install";
  task.accountId = "";
  task.status = "running";
  task.message = "正在准备安装";
  task.createdAt = "2026-01-02T03:04:05Z";
  task.updatedAt = "2026-01-02T03:04:06Z";
  EXPECT_EQ(writeDaemonTasks({task}),
            R"([{"taskId":"task-1","agentId":"codex","operation":"install","accountId":"","deviceId":null,)"
            R"("status":"running","message":"正在准备安装","phase":null,"progress":0,"createdAt":"2026-01-02T03:04:05Z",)"
            R"("updatedAt":"2026-01-02T03:04:06Z","logPath":null,"requiresReboot":false}])");
  EXPECT_EQ(writeDaemonTasks({}), "[]");

  DaemonRuntime runtime;
  runtime.agentId = "chatgpt";
  runtime.status = "running";
  EXPECT_EQ(writeDaemonRuntimes({runtime}),
            R"([{"agentId":"chatgpt","status":"running","pid":null,"port":null,"url":null,"healthUrl":null,)"
            R"("workingDirectory":null,"startedAt":null,"stoppedAt":null,"logPath":null}])");
  runtime.pid = std::numeric_limits<std::uint32_t>::max();
  runtime.port = 0;
  EXPECT_EQ(writeDaemonRuntimes({runtime, runtime}).substr(0, 58),
            R"([{"agentId":"chatgpt","status":"running","pid":4294967295,)");
  EXPECT_EQ(writeDaemonRuntimes({}), "[]");
}

TEST(RecordWriters, AgentTaskReplyLeavesOutOnlyAbsentMembers) {
  AgentTaskReply reply;
  reply.ok = true;
  reply.message = "安装任务正在后台运行";
  EXPECT_EQ(writeAgentTaskReply(reply),
            R"({"ok":true,"done":false,"message":"安装任务正在后台运行","taskId":null,"snapshot":null,"session":null})");

  reply.phase = "network";
  reply.progress = 0;
  reply.requiresReboot = false;
  reply.taskId = "task-1";
  reply.snapshot = snapshotOf("codex", "installed");
  reply.session = bareSession();
  reply.launchUrl = "http://127.0.0.1:3000/";
  EXPECT_EQ(writeAgentTaskReply(reply),
            R"({"ok":true,"done":false,"message":"安装任务正在后台运行","phase":"network","progress":0,"requiresReboot":false,)"
            R"("taskId":"task-1","snapshot":{"id":"codex","status":"installed","version":null,"path":null,"detail":null,)"
            R"("logPath":null},"session":)" +
                std::string(kBareSession) + R"(,"launchUrl":"http://127.0.0.1:3000/"})");
}

TEST(RecordWriters, TextsKeepTheirCharactersAndReadBackUnchanged) {
  const std::string message = "第一行\n\"引号\" \\ <b>&\t\x01";
  AgentTaskReply reply;
  reply.done = true;
  reply.message = message;
  const std::string written = writeAgentTaskReply(reply);
  EXPECT_NE(written.find(R"("第一行\n\"引号\" \\ <b>&\t\u0001")"), std::string::npos) << written;
  EXPECT_EQ(nlohmann::json::parse(written)["message"], message);
  // Invalid UTF-8 from the machine (a file name) is replaced, not refused.
  EXPECT_EQ(strict::writeGeneric(json::Value{{"path", "/tmp/\xff"}}), "{\"path\":\"/tmp/\xEF\xBF\xBD\"}");
}

// The text writer gives the value writer's bytes for every text it takes,
// and refuses what is not UTF-8 where the value writer, strict, would fail.
TEST(RecordWriters, DirectTextIsTheValueWritersTextOrRefusesInvalidUtf8) {
  using namespace std::string_literals;
  const auto strictText = [](const json::Value& value) -> std::optional<std::string> {
    try {
      return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  };
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII with ~ and \x7f: \x7f", true},
      {"controls \0 \x01 \b \f \n \r \t \x1f \x7f end\x1f"s, true},
      {"quote \" and backslash \\ and slash /", true},
      {"两字节 é, three 中, four 😀 \xF4\x8F\xBF\xBF", true},
      {"overlong \xC0\xAF", false},
      {"overlong three \xE0\x80\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"above U+10FFFF \xF4\x90\x80\x80", false},
      {"lone continuation \x80", false},
      {"cut short \xE4\xB8", false},
      {"\xF0\x9F\x98", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SessionRecord record = bareSession();
    record.sessionName = c.name;
    record.logPath = c.name;
    const std::vector<SessionRecord> list = {bareSession(), record};
    const auto text = strict::writeDirectText(list, records::kSessionRecord);
    EXPECT_EQ(text.has_value(), c.valid) << c.name;
    EXPECT_EQ(text, strictText(strict::directValue(list, records::kSessionRecord))) << c.name;
  }
}

TEST(RecordWriters, PreflightAndEnvironmentWriteNullsZerosAndFullRanges) {
  EnvironmentReport report;
  report.node = tool(true);
  report.architecture = "x86_64";
  report.pathEntries = 3000000000U;
  report.diskFreeBytes = 0;
  const std::string absent = R"({"found":false,"version":null,"path":null,"compatible":false})";
  const std::string reportText = R"({"node":{"found":true,"version":"1.0","path":null,"compatible":true},"npm":)" + absent +
                                 R"(,"python":)" + absent + R"(,"uv":)" + absent + R"(,"git":)" + absent + R"(,"ffmpeg":)" +
                                 absent + R"(,"ripgrep":)" + absent +
                                 R"(,"requiredTools":[],"architecture":"x86_64","pathEntries":3000000000,"pathUsable":false,)"
                                 R"("npmPrefix":null,"conflicts":[],"diskFreeBytes":0,"diskCompatible":false})";
  EXPECT_EQ(writeEnvironmentReport(report), reportText);
  // Kept in the daemon's state and read back: the same report.
  const json::Value kept = environmentReportValue(report);
  EXPECT_EQ(strict::compact(kept).substr(0, 30), R"({"architecture":"x86_64","conf)");
  const auto readBack = decodeEnvironmentReport(kept);
  ASSERT_TRUE(readBack) << readBack.error().message();
  EXPECT_EQ(*readBack, report);

  InstallPreflightReply preflight;
  preflight.agentId = "codex";
  preflight.runnerKind = "npm";
  preflight.estimatedSpaceBytes = UINT64_MAX;
  preflight.environment = report;
  preflight.conflicts = {EnvironmentConflict{"npm-prefix", "warning", {"/a"}, "m"}};
  EXPECT_EQ(writeInstallPreflightReply(preflight),
            R"({"agentId":"codex","runnerKind":"npm","installed":false,"currentVersion":null,"targetVersion":null,)"
            R"("nodeMinimumMajor":null,"estimatedSpaceBytes":18446744073709551615,"availableSpaceBytes":null,)"
            R"("diskCompatible":false,"environment":)" +
                reportText +
                R"(,"conflicts":[{"code":"npm-prefix","severity":"warning","paths":["/a"],"message":"m"}],"requiredTools":[]})");
}

TEST(RecordWriters, SnapshotsInBothForms) {
  const AgentSnapshot snapshot = snapshotOf("codex", "installed");
  EXPECT_EQ(writeAgentSnapshot(snapshot),
            R"({"id":"codex","status":"installed","version":null,"path":null,"detail":null,"logPath":null})");
  EXPECT_EQ(strict::writeGeneric(agentSnapshotValue(snapshot)),
            R"({"detail":null,"id":"codex","logPath":null,"path":null,"status":"installed","version":null})");
  EXPECT_EQ(writeAgentSnapshots({}), "[]");
}

TEST(RecordWriters, SmallReplies) {
  HostSystemInfo info;
  info.osVersion = "6.1.0";
  EXPECT_EQ(writeHostSystemInfo(info),
            R"({"platform":"linux-x64","osVersion":"6.1.0","architecture":"x86_64"})");
  EXPECT_EQ(writeTerminalSettings({"linux", "x", {{"x", "终端"}}}),
            R"({"platform":"linux","selected":"x","options":[{"id":"x","label":"终端"}]})");
  EXPECT_EQ(writeTerminalSettings({"linux", "x", {}}), R"({"platform":"linux","selected":"x","options":[]})");
  EXPECT_EQ(writeAutoStartSettings({true, false}), R"({"supported":true,"enabled":false})");
  EXPECT_EQ(writeDiagnosticsSettings({true}), R"({"enabled":true})");
  EXPECT_EQ(writeLocalRuntimeVersions({"0.2.152", std::nullopt}), R"({"desktopVersion":"0.2.152","daemonVersion":null})");
  EXPECT_EQ(writePersistentSettings({}), "{\n  \"enabled\": true,\n  \"terminalPreference\": null\n}");
  EXPECT_EQ(writePersistentSettings({false, "cmd"}),
            "{\n  \"enabled\": false,\n  \"terminalPreference\": \"cmd\"\n}");
}

TEST(RecordWriters, ProviderPayloadCarriesNineteenKeysInByteOrder) {
  const auto providers = decodeLocalApiProviders(json::Value::parse(
      R"([{"id":"p1","baseUrl":"https://api.example","apiKey":"","probe":{"path":"/v1/models"}},)"
      R"({"id":"p2","baseUrl":"u","apiKey":"k","priority":-5,"headers":{},"query":{"b":"2","a":"1"},)"
      R"("mappings":[1,"t",null,{"target":"m","kind":"model"}],"models":["a"]}])"));
  ASSERT_TRUE(providers) << providers.error().message();
  EXPECT_EQ(strict::writeGeneric(providerPayload(*providers)),
            R"([{"agentId":"","apiKey":"","authMode":null,"authName":null,"baseUrl":"https://api.example","enabled":false,)"
            R"("forceModel":false,"headers":null,"id":"p1","mappings":[],"model":"","modelPatterns":[],"modelType":"",)"
            R"("models":[],"name":"","priority":0,"protocol":"","query":null,"requestProtocol":null},)"
            R"({"agentId":"","apiKey":"k","authMode":null,"authName":null,"baseUrl":"u","enabled":false,"forceModel":false,)"
            R"("headers":{},"id":"p2","mappings":[1,"t",null,{"kind":"model","target":"m"}],"model":"","modelPatterns":[],)"
            R"("modelType":"","models":["a"],"name":"","priority":-5,"protocol":"","query":{"a":"1","b":"2"},)"
            R"("requestProtocol":null}])");
  EXPECT_EQ(strict::writeGeneric(providerPayload({})), "[]");
}

}  // namespace
}  // namespace orvane::desktop
