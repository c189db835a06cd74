// The pure parts of the agent layer: display names, the page's request,
// catalog lookup, runtime profiles and their argument vectors, the profile
// payload, detection classification and the snapshot merge.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/json.h"
#include "desktop/commands/strict_json.h"
#include "desktop/records/strict_records.h"
#include "desktop/agents/detection.h"
#include "desktop/agents/display_name.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/agents/runtime_profiles.h"

namespace orvane::desktop {
namespace {

TEST(AgentDisplayName, SplitsAtSeparatorsAndMapsCaseFully) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude-code", "Claude Code"},
      {"deepseek-harness", "Deepseek Harness"},
      {"codex", "Codex"},
      {"GROK", "Grok"},
      {"gpt_5 mini", "Gpt 5 Mini"},
      {"a--b", "A B"},
      {"", "Agent"},
      {"--", "Agent"},
      {"  ", "Agent"},
      {"ßa", "SSa"},                         // full upper-case mapping
      {"ÉCOLE\u00a0ÖL", "École Öl"},          // no-break space is White_Space
      {"x\u3000y\u2028z", "X Y Z"},           // ideographic space, line separator
      {"ǆemal", "Ǆemal"},                    // upper case, not title case
      {"İstanbul", "İstanbul"},               // lower of the rest only
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(agentDisplayName(id), name) << id;
}

TEST(AgentActionRequest, ReadsDefaultsAndRefusesBeforeAnyWork) {
  auto minimal = decodeAgentActionRequest(
      json::parse(R"({"agent":"codex","action":"detect","platformApiUrl":"https://p","extra":1})").value());
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_FALSE(minimal->removeUserData);
  EXPECT_TRUE(minimal->providers.empty());
  EXPECT_FALSE(minimal->accessToken);

  const char* refused[] = {
      R"({"agent":"codex","action":"Start","platformApiUrl":"https://p"})",
      R"({"agent":"codex","agent":"x","action":"start","platformApiUrl":"https://p"})",
      R"({"agent":"codex","action":"start"})",
      R"({"agent":"codex","action":"launch","platformApiUrl":"https://p"})",
  };
  // The page's text is read strictly (a key given twice fails there), then
  // the record.
  for (const char* text : refused) {
    auto value = parseStrictJson(text);
    EXPECT_FALSE(value && decodeAgentActionRequest(*value)) << text;
  }
}

CatalogAgentKey entry(std::string id, json::Value capabilities = nullptr, json::Value settings = nullptr) {
  return {std::move(id), std::move(capabilities), std::move(settings)};
}

TEST(CatalogLookup, TrimsIdentifiersTakesTheFirstAndReadsTypedSettings) {
  const std::vector<CatalogAgentKey> catalog = {
      entry("claude-code"),
      entry(" codex ", json::Value{{"sessionManagement", true}},
            json::Value{{"iconKey", 7}, {"apiCheck", 42}, {"configAdapterId", "codex-toml"}, {"configAdapter", {{"id", "a"}}}}),
      entry("codex", json::Value{{"second", true}}),
  };
  auto found = findCatalogAgent(catalog, " codex");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->entry.agentId, " codex ");
  EXPECT_EQ(found->skeleton.agentId, " codex");  // as asked, untrimmed
  EXPECT_EQ(found->skeleton.platform, "linux-x64");
  EXPECT_EQ(found->skeleton.iconKey, "");  // a number is no icon key
  EXPECT_EQ(found->skeleton.apiCheck, 42);
  EXPECT_EQ(found->skeleton.configAdapterId, "codex-toml");
  EXPECT_EQ(found->skeleton.configAdapter["id"], "a");
  EXPECT_EQ(found->skeleton.capabilities["sessionManagement"], true);

  EXPECT_EQ(findCatalogAgent(catalog, "  ").error().message(), "Agent ID 不能为空");
  EXPECT_EQ(findCatalogAgent(catalog, "gemini").error().message(), "当前 Agent 不在服务目录中");

  const AgentRuntimeProfile plain = defaultRuntimeProfile("x");
  EXPECT_TRUE(plain.capabilities.is_object() && plain.capabilities.empty());
  EXPECT_TRUE(plain.config.is_null());
  EXPECT_FALSE(plain.workflow);
}

TEST(RuntimeProfileArgs, RefreshOnlyForExactInstallAndUpgrade) {
  const AgentActionRequest request = platformRequestForAgent("codex", "https://p.test", "secret-token");
  const std::pair<std::string, std::string> cases[] = {
      {"install", "--refresh"},          {"upgrade", "--refresh"},
      {"Install", "--refresh-if-missing"}, {"detect", "--refresh-if-missing"},
      {"uninstall", "--refresh-if-missing"},
  };
  for (const auto& [operation, last] : cases) {
    const std::vector<std::string> args = runtimeProfileArgs(request, "6.1.0", "", operation);
    const std::vector<std::string> expected = {
        "runtime-profile", "--api",         "https://p.test", "--agent",     "codex", "--platform",
        "linux-x64",       "--os-version",  "6.1.0",          "--agent-version", "",  "--arch",
        "x86_64",          "--operation",   operation,        last};
    EXPECT_EQ(args, expected) << operation;
    for (const std::string& arg : args) EXPECT_EQ(arg.find("secret-token"), std::string::npos);
  }
  EXPECT_EQ(request.action, AgentAction::detect);
  EXPECT_FALSE(request.removeUserData);
  EXPECT_FALSE(request.sessionId);
}

TEST(RuntimeProfileReply, CompletesTheSkeletonOrRefuses) {
  AgentRuntimeProfile skeleton = defaultRuntimeProfile("codex");
  skeleton.iconKey = "icon";
  skeleton.capabilities = {{"fromCatalog", true}};

  RuntimeProfile reply;
  reply.runnerKind = "workflow";
  reply.config = {{"model", "m"}};
  reply.workflow = json::Value(nullptr);
  reply.cachePath = "/c/cache.json";
  auto filled = completeRuntimeProfile(skeleton, reply, "detect");
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_EQ(filled->iconKey, "icon");
  EXPECT_TRUE(filled->capabilities.is_null());  // an absent reply value replaces too
  EXPECT_FALSE(filled->workflow);               // null counts as none
  EXPECT_EQ(filled->cachePath, "/c/cache.json");

  RuntimeProfile unconfigured = reply;
  unconfigured.configured = false;
  EXPECT_EQ(completeRuntimeProfile(skeleton, unconfigured, "detect").error().message(), "当前 Agent 没有配置 detect 方法");
  RuntimeProfile noConfig = reply;
  noConfig.config = nullptr;
  EXPECT_EQ(completeRuntimeProfile(skeleton, noConfig, "detect").error().message(), "Agent 运行配置不完整");
  RuntimeProfile blankRunner = reply;
  blankRunner.runnerKind = "  ";
  EXPECT_EQ(completeRuntimeProfile(skeleton, blankRunner, "detect").error().message(), "Agent 运行配置不完整");
}

TEST(RuntimeProfileReaders, InstalledVersionAndResumeSupport) {
  const json::Value stored = json::parse(R"({"items":[
      {"id":"codex","status":"error","version":"0.9"},
      {"id":"codex","status":"installed"},
      {"id":"codex","status":"installed","version":"1.2.3"},
      {"id":"gemini","status":"installed","version":"2"}]})")
                                 .value();
  EXPECT_EQ(installedVersionIn(stored, "codex"), "1.2.3");
  EXPECT_EQ(installedVersionIn(stored, "Codex"), std::nullopt);
  EXPECT_EQ(installedVersionIn(json::parse(R"({"items":{}})").value(), "codex"), std::nullopt);

  AgentRuntimeProfile profile = defaultRuntimeProfile("codex");
  EXPECT_FALSE(supportsResumeSession(profile));
  profile.capabilities = {{"supportedOperations", {"startSession", "resumeSession"}}};
  EXPECT_TRUE(supportsResumeSession(profile));
  EXPECT_EQ(profileResumeMode(profile), "id");
  profile.capabilities = {{"supportedOperations", "resumeSession"}};
  EXPECT_FALSE(supportsResumeSession(profile));
  EXPECT_EQ(profileResumeMode(profile), std::nullopt);
}

TEST(ProfileHelperCommand, ChecksTheProfileAndWritesThirteenKeys) {
  AgentRuntimeProfile profile = defaultRuntimeProfile("codex");
  profile.runnerKind = " workflow ";
  profile.config = {{"名字", "<值>"}};
  profile.scripts = {json::Value{{"scriptId", "s1"}}};

  auto run = buildProfileHelperCommand("/opt/orvane-agent", "codex ", "detect", profile);
  ASSERT_TRUE(run) << run.error().message();
  const std::vector<std::string> args = {"/opt/orvane-agent", "profile", "--agent", "codex ", "--operation", "detect"};
  EXPECT_EQ(run->command.args, args);
  EXPECT_EQ(run->payload,
            R"({"agentId":"codex","platform":"linux-x64","runnerKind":" workflow ","configAdapterId":"","iconKey":"",)"
            R"("apiCheck":null,"capabilities":{},"configAdapter":null,"config":{"名字":"<值>"},"configFiles":[],)"
            R"("scripts":[{"scriptId":"s1"}],"workflow":null,"cachePath":null})");

  AgentRuntimeProfile other = profile;
  other.agentId = "gemini";
  EXPECT_EQ(buildProfileHelperCommand("/a", "codex", "detect", other).error().message(), "Agent 配置与目录不一致");
  for (const char* kind : {"Workflow", "script", ""}) {
    AgentRuntimeProfile wrong = profile;
    wrong.runnerKind = kind;
    EXPECT_EQ(buildProfileHelperCommand("/a", "codex", "detect", wrong).error().message(),
              std::string("不支持的 Agent 运行能力：") + kind);
  }
}

TEST(ProfileHelperCommand, DescribesTheRun) {
  platform::SpawnOptions command = helperCommand("/opt/orvane-agent", {"profile", "--agent", "codex"});
  EXPECT_EQ(profileRunDescription(command, std::nullopt),
            "program=/opt/orvane-agent; args=profile --agent codex; cwd=<inherited>; appVersion=0.2.152; pathEntries=0");
  command.workingDir = "/work";
  EXPECT_EQ(profileRunDescription(command, std::string("/a:/b::/c")),
            "program=/opt/orvane-agent; args=profile --agent codex; cwd=/work; appVersion=0.2.152; pathEntries=4");
}

HelperOutput run(std::string out, std::uint32_t code = 0, std::string err = "") {
  HelperOutput output;
  output.stdoutBytes = std::move(out);
  output.stderrBytes = std::move(err);
  output.exitCode = code;
  return output;
}

TEST(DetectionClassification, Table) {
  struct Case {
    const char* name;
    std::string agent;
    HelperOutput output;
    std::string status;
    std::optional<std::string> version, path, detail;
  };
  const Case cases[] = {
      {"earlier JSON line before plain text", "codex",
       run("{\"status\":\"installed\",\"version\":\"1.0\",\"path\":\"/bin/codex\"}\r\nall done\n"), "installed", "1.0",
       "/bin/codex", std::nullopt},
      {"later JSON line wins", "x",
       run("{\"status\":\"installed\"}\n{\"status\":\"not_installed\",\"version\":\"\"}\n"), "not-installed",
       std::nullopt, std::nullopt, std::nullopt},
      {"hyphenated not-installed", "x", run(" {\"status\":\"not-installed\"} \n"), "not-installed", std::nullopt,
       std::nullopt, std::nullopt},
      {"no JSON, exit 0", "x", run("hello\n"), "error", std::nullopt, std::nullopt, "检测组件未返回有效结果"},
      {"no output, exit 1", "x", run("", 1), "error", std::nullopt, std::nullopt, "检测组件退出失败：exit code: 1"},
      {"no JSON, exit 1, text", "x", run("", 1, "boom failed\n"), "error", std::nullopt, std::nullopt, "boom failed"},
      {"unknown status", "x", run("{\"status\":\"weird\",\"version\":\"2\"}"), "error", "2", std::nullopt,
       "检测组件返回未知状态：weird"},
      {"broken with detail", "x", run("{\"status\":\"broken\",\"detail\":\" node missing \"}"), "error",
       std::nullopt, std::nullopt, " node missing "},
      {"line without status skipped", "x", run("{\"status\":\"installed\"}\n{\"version\":\"1\"}\n"), "installed",
       std::nullopt, std::nullopt, std::nullopt},
      {"relocated codex", "codex",
       run(R"({"status":"installed","version":"1","path":"C:/Users/u/AppData/OpenAI/Codex/bin/x64/CODEX.EXE"})"),
       "not-installed", std::nullopt, std::nullopt, std::nullopt},
      {"codex one folder deeper", "codex",
       run(R"({"status":"installed","path":"c:\\openai\\codex\\bin\\a\\b\\codex.exe"})"), "installed", std::nullopt,
       "c:\\openai\\codex\\bin\\a\\b\\codex.exe", std::nullopt},
      {"codex directly in bin", "codex", run(R"({"status":"installed","path":"c:\\openai\\codex\\bin\\codex.exe"})"),
       "installed", std::nullopt, "c:\\openai\\codex\\bin\\codex.exe", std::nullopt},
      {"Codex with a capital", "Codex",
       run(R"({"status":"installed","path":"c:\\openai\\codex\\bin\\x\\codex.cmd"})"), "installed", std::nullopt,
       "c:\\openai\\codex\\bin\\x\\codex.cmd", std::nullopt},
  };
  for (const Case& c : cases) {
    const AgentSnapshot snapshot = classifyDetectionOutput(c.agent, c.output);
    EXPECT_EQ(snapshot.id, c.agent) << c.name;
    EXPECT_EQ(snapshot.status, c.status) << c.name;
    EXPECT_EQ(snapshot.version, c.version) << c.name;
    EXPECT_EQ(snapshot.path, c.path) << c.name;
    EXPECT_EQ(snapshot.detail, c.detail) << c.name;
    EXPECT_FALSE(snapshot.logPath) << c.name;
  }
}

TEST(DetectionClassification, BrokenWithoutDetailDescribesTheRun) {
  const AgentSnapshot snapshot = classifyDetectionOutput(
      "x", run("npm ERR! missing\n{\"status\":\"broken\",\"command\":\"x --version\",\"probeArgs\":[\"-v\",\"--json\"],"
               "\"exitCode\":-3,\"npmPrefix\":\"/p\",\"searchedPaths\":[\"/a\",\"/b\"]}\n",
               2));
  EXPECT_EQ(snapshot.status, "error");
  EXPECT_EQ(snapshot.detail,
            "status=broken\ncommand=x --version\nexitStatus=exit code: 2\nreason=npm ERR! missing\n"
            "probeArgs=-v --json\nexitCode=-3\nnpmPrefix=/p\nsearchedPaths=/a | /b");
  EXPECT_EQ(exitStatusText(0xC0000005U), "exit code: 0xc0000005");
  DetectionOutput bare;
  bare.status = "error";
  EXPECT_EQ(describeDetectionFailure(bare, run("")),
            "status=error\ncommand=未解析到可执行文件\nexitStatus=exit code: 0\nreason=检测命令返回失败，但没有输出错误文本");
}

AgentSnapshot snap(std::string id, std::string status, std::optional<std::string> version = std::nullopt) {
  AgentSnapshot snapshot;
  snapshot.id = std::move(id);
  snapshot.status = std::move(status);
  snapshot.version = std::move(version);
  return snapshot;
}

TEST(SnapshotMerge, SettledStatesSurviveFailures) {
  const std::vector<AgentSnapshot> previous = {snap("b", "installed", "1"), snap("a", "error"), snap("c", "not-installed"),
                                               snap("d", "installed", "old"), snap("d", "checking"), snap("  ", "installed")};
  const std::vector<AgentSnapshot> updates = {snap("b", "error"), snap("c", "installed", "2"), snap("a", "not-installed"),
                                              snap("d", "error"), snap("e", "weird"), snap("", "installed")};
  const std::vector<AgentSnapshot> expected = {snap("a", "not-installed"), snap("b", "installed", "1"),
                                               snap("c", "installed", "2"), snap("d", "error"), snap("e", "weird")};
  EXPECT_EQ(mergeAgentSnapshots(previous, updates), expected);
  // "d" was stored twice: the later ("checking") counts, so the new error replaces it.
  EXPECT_EQ(mergeAgentSnapshots({snap("x", "installed")}, {snap("x", "not-installed")}),
            std::vector<AgentSnapshot>{snap("x", "not-installed")});
}

TEST(SnapshotMerge, ListReadersTakeBothFormsAndRefuseAShortArray) {
  auto list = decodeAgentSnapshotList(
      json::parse(R"([{"id":"a","status":"installed","version":null,"x":1},["b","error",null,null,"d",null]])").value());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2U);
  EXPECT_EQ((*list)[1].detail, "d");
  EXPECT_FALSE(decodeAgentSnapshotList(json::parse(R"([["b","error",null,null,null]])").value()));
  EXPECT_FALSE(decodeAgentSnapshotList(json::parse(R"({"items":[]})").value()));
  EXPECT_EQ(strict::compact(agentSnapshotsStateValue({snap("a", "installed", "1")}, 5)),
            R"({"items":[{"id":"a","status":"installed","version":"1","path":null,"detail":null,"logPath":null}],"updatedAt":5})");
}

TEST(ParallelDetection, JoinsInOrderAndDropsAWorkerThatThrew) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const auto snapshots = detectInParallel({"a", "boom", "c", "d"}, [&](const std::string& id) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(id == "a" ? 100 : 20));
    --running;
    if (id == "boom") throw std::runtime_error("boom");
    return snap(id, "installed");
  });
  ASSERT_EQ(snapshots.size(), 3U);
  EXPECT_EQ(snapshots[0].id, "a");
  EXPECT_EQ(snapshots[1].id, "c");
  EXPECT_EQ(snapshots[2].id, "d");
  EXPECT_GT(most.load(), 1);
}

}  // namespace
}  // namespace orvane::desktop
