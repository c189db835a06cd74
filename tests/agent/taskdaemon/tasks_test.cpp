// Install tasks inside one daemon: the record, submit and its refusals, the
// worker around the job runner, cancellation, and the stored task list.

#include "agent/taskdaemon/ipc/task_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/tasks/tasks.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "secret-access-token-5f2e";

json::Value job(const std::string& agent = "codex", const std::string& operation = "install") {
  return {{"apiUrl", "https://platform.test"}, {"agentId", agent},         {"operation", operation},
          {"accessToken", kToken},             {"accountId", "acct-1"},    {"deviceId", "dev-1"}};
}

JobOutcome success(std::string message = "") {
  return JobOutcome{json::Value{{"agentId", "a"}, {"operation", "install"}, {"status", "installed"},
                                {"message", std::move(message)}},
                    std::nullopt};
}

// Routing that records the before-install hook and can hold a pending
// configuration.
class FakeRouting final : public RoutingService {
 public:
  Status startManagedAPIProxy(const Context&) override { return {}; }
  void stopManagedProxies() override {}
  void runCatalogRefresh(const Context& ctx) override { ctx.wait(); }
  Result<json::Value> ensureAgentProxy(std::string_view, const json::Value&) override { return json::Value(); }
  Result<json::Value> agentProxyStatus(std::string_view) override { return json::Value(); }
  Status stopAgentProxy(std::string_view) override { return {}; }
  Status clearAgentProxies() override { return {}; }
  Result<json::Value> refreshAPICatalog(const Context&, std::string_view) override { return json::Value(); }
  Result<json::Value> routingAction(std::string_view, const json::Value&) override { return json::Value(); }
  Status putRoutingState(std::string_view, std::string_view) override { return {}; }
  Status resetAgentAPI(const Context&, std::string_view agentId) override {
    resets->push_back(std::string(agentId));
    return {};
  }
  bool agentConfigPending(std::string_view agentId) override { return agentId == "pending-agent"; }

  std::shared_ptr<std::vector<std::string>> resets = std::make_shared<std::vector<std::string>>();
};

class TasksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) (void)server->close();
  }

  void open(Runner runner, ServerOptions options = {}) {
    auto made = Server::newWithVersion(stateDir, std::move(runner), "", std::move(options));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
  }

  Response ask(json::Value request) {
    request["version"] = 17;
    auto decoded = decodeRequest(request);
    EXPECT_TRUE(decoded) << decoded.error().message();
    return server->handle(*decoded);
  }

  // Submits and returns the new task's id ("" when refused).
  std::string submit(json::Value jobRecord = job()) {
    const Response reply = ask({{"action", "submit"}, {"job", std::move(jobRecord)}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.task ? reply.task->value("taskId", "") : "";
  }

  Task waitUntil(const std::string& id, const std::function<bool(const Task&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
      const std::optional<Task> task = server->tasks().task(id);
      if (!task) {
        ADD_FAILURE() << "task " << id << " not found";
        return {};
      }
      if (done(*task)) return *task;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "task " << id << " stayed " << task->status << "/" << task->phase;
        return *task;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  Task waitFinal(const std::string& id) {
    return waitUntil(id, [](const Task& t) { return isFinalStatus(t.status); });
  }

  std::string storedTasks() {
    auto store = localstore::Store::open(stateDir / "state.db");
    EXPECT_TRUE(store);
    auto raw = (*store)->getRaw("install_tasks");
    EXPECT_TRUE(raw);
    return raw && *raw ? **raw : "";
  }

  testing::TempDir dir;
  fs::path stateDir = dir.path() / "state";
  std::shared_ptr<Server> server;
};

TEST(TaskRecordTest, PhaseProgressAndTexts) {
  const struct {
    const char* status;
    const char* phase;
    std::int64_t progress;
  } progress[] = {
      {"running", "preparing", 5},   {"running", "network", 35},   {"running", "installing", 65},
      {"running", "uninstalling", 65}, {"running", "cleaning", 80}, {"running", "verifying", 90},
      {"running", "cancelling", 95}, {"running", "running", 0},    {"running", "Network", 0},
      {"completed", "network", 100}, {"running", "needs-reboot", 100}, {"whatever", "interrupted", 100},
  };
  for (const auto& c : progress) EXPECT_EQ(phaseProgress(c.status, c.phase), c.progress) << c.status << c.phase;

  EXPECT_EQ(taskStartedMessage("upgrade"), "升级任务正在后台运行");
  EXPECT_EQ(taskRunningMessage("uninstall"), "正在卸载");
  EXPECT_EQ(taskStoppingMessage("Install"), "正在停止安装任务");
  EXPECT_EQ(taskCompletedMessage("uninstall"), "卸载任务完成");
  EXPECT_EQ(taskFailureMessage("upgrade"), "升级任务失败");
  EXPECT_EQ(taskCancelledMessage("x"), "安装任务已停止");
}

Task stored(const std::string& agent, const std::string& operation, const std::string& status,
            const std::string& phase, std::int64_t progress, bool reboot = false) {
  Task task;
  task.taskId = "task-1";
  task.agentId = agent;
  task.operation = operation;
  task.status = status;
  task.message = "m";
  task.phase = phase;
  task.progress = progress;
  task.createdAt = "c";
  task.updatedAt = "u";
  task.requiresReboot = reboot;
  return task;
}

TEST(TaskRecordTest, NormalizeLoadedTask) {
  const struct {
    Task in;
    const char* status;
    const char* phase;
    std::int64_t progress;
  } cases[] = {
      {stored("a", "install", "completed", "", 150), "completed", "", 100},
      {stored("a", "install", "running", "network", -3), "running", "network", 35},
      {stored("a", "install", "running", "network", 40), "running", "network", 40},
      {stored("chatgpt", "install", "cancelling", "installing", 65, true), "needs-reboot", "needs-reboot", 65},
      {stored("chatgpt", "upgrade", "running", "x", 0, true), "running", "x", 0},
  };
  for (const auto& c : cases) {
    const Task out = normalizeLoadedTask(c.in);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.phase, c.phase);
    EXPECT_EQ(out.progress, c.progress);
  }
}

TEST(TaskRecordTest, RecordMembersInOrderWithEmptyOnesLeftOut) {
  Task task = stored("a", "install", "running", "", 5);
  EXPECT_EQ(json::marshal(toJson(task)),
            R"({"taskId":"task-1","agentId":"a","operation":"install","status":"running","message":"m",)"
            R"("progress":5,"createdAt":"c","updatedAt":"u"})");
  task.accountId = "acc";
  task.deviceId = "dev";
  task.phase = "p";
  task.logPath = "/l";
  task.requiresReboot = true;
  EXPECT_EQ(json::marshal(toJson(task)),
            R"({"taskId":"task-1","agentId":"a","operation":"install","accountId":"acc","deviceId":"dev",)"
            R"("status":"running","message":"m","phase":"p","progress":5,"createdAt":"c","updatedAt":"u",)"
            R"("logPath":"/l","requiresReboot":true})");
  auto decoded = decodeTask(json::parse(R"({"TASKID":"t","progress":7,"unknown":1})").value());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->taskId, "t");
  EXPECT_EQ(decoded->progress, 7);
  EXPECT_FALSE(decodeTask(json::parse(R"({"progress":"7"})").value()));
}

TEST_F(TasksTest, InvalidJobsAreRefusedWithoutARecord) {
  open([](const Context&, const JobRequest&, const log::StructuredLogger&) { return success(); });
  json::Value capital = job();
  capital["operation"] = "Install";
  json::Value noApi = job();
  noApi["apiUrl"] = "";
  json::Value noAgent = job();
  noAgent.erase("agentId");
  json::Value wrongType = job();
  wrongType["agentId"] = 5;
  const struct {
    json::Value request;
    std::string error;
  } cases[] = {
      {{{"action", "submit"}}, "job is required"},
      {{{"action", "submit"}, {"job", capital}}, "invalid Agent task"},
      {{{"action", "submit"}, {"job", noApi}}, "invalid Agent task"},
      {{{"action", "submit"}, {"job", noAgent}}, "invalid Agent task"},
      {{{"action", "submit"}, {"job", wrongType}},
       "invalid request: json: cannot unmarshal number into Go value of type string"},
  };
  for (const auto& c : cases) {
    const Response reply = ask(c.request);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_FALSE(reply.task);
  }
  EXPECT_EQ(encodeLine(ask({{"action", "list"}})), "{\"ok\":true}\n");
  EXPECT_EQ(ask({{"action", "status"}, {"taskId", "task-x"}}).error, "task not found");
  EXPECT_EQ(ask({{"action", "cancel"}, {"taskId", "task-x"}}).error, "task not found");
}

TEST_F(TasksTest, ATaskRunsThroughItsPhasesAndKeepsTheTokenOutOfEveryRecord) {
  auto release = Context::withCancel(Context::background());
  auto seenToken = std::make_shared<std::string>();
  open([release, seenToken](const Context&, const JobRequest& j, const log::StructuredLogger&) {
    *seenToken = j.accessToken;
    release.wait();
    j.progress("network", "正在下载");
    j.progress("verifying", "正在校验");
    return success();
  });
  const Response reply = ask({{"action", "submit"}, {"job", job()}});
  ASSERT_TRUE(reply.ok) << reply.error;
  const Task created = decodeTask(*reply.task).value();
  EXPECT_TRUE(created.taskId.starts_with("task-"));
  EXPECT_EQ(created.taskId.size(), 37u);
  EXPECT_EQ(created.status, "running");
  EXPECT_EQ(created.phase, "preparing");
  EXPECT_EQ(created.progress, 5);
  EXPECT_EQ(created.message, "安装任务正在后台运行");
  EXPECT_EQ(created.accountId, "acct-1");
  EXPECT_EQ(created.deviceId, "dev-1");
  EXPECT_EQ(created.logPath, (stateDir / "logs" / (created.taskId + ".log")).string());
  EXPECT_TRUE(created.createdAt.ends_with("Z"));

  const Task started = waitUntil(created.taskId, [](const Task& t) { return t.phase == "running"; });
  EXPECT_EQ(started.progress, 0);
  EXPECT_EQ(started.message, "正在准备安装");
  release.cancel();
  const Task done = waitFinal(created.taskId);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.phase, "completed");
  EXPECT_EQ(done.progress, 100);
  EXPECT_EQ(done.message, "安装任务完成");
  EXPECT_EQ(*seenToken, kToken);

  const std::string log = testing::readFile(created.logPath);
  for (const char* record : {R"("msg":"task started","agent":"codex","operation":"install")",
                             R"("msg":"task phase","phase":"network","message":"正在下载")",
                             R"("msg":"task completed","message":"安装任务完成")"}) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
  for (const std::string& where : {log, storedTasks(), testing::readFile(stateDir / "tasks.json")}) {
    EXPECT_EQ(where.find(kToken), std::string::npos);
  }
}

TEST_F(TasksTest, JobOutcomesDecideTheEnd) {
  const struct {
    const char* agent;
    std::function<JobOutcome()> outcome;
    const char* status;
    const char* message;
    const char* logged;
    bool reboot = false;
  } cases[] = {
      {"empty-message", [] { return success(); }, "completed", "安装任务完成", R"("msg":"task completed")"},
      {"own-message", [] { return success("codex 安装完成"); }, "completed", "codex 安装完成",
       R"("message":"codex 安装完成")"},
      {"plain-failure", [] { return JobOutcome{json::Value(), Error("download exploded")}; }, "failed",
       "安装任务失败", R"("level":"ERROR","msg":"agent job failed","error":"download exploded")"},
      {"throws", []() -> JobOutcome { throw std::runtime_error("runner bug"); }, "failed", "安装任务失败",
       R"("level":"ERROR","msg":"agent job panic","panic":"runner bug")"},
      {"reboot",
       [] {
         return JobOutcome{json::Value{{"requiresReboot", true}},
                           Error::join({Error("script said so"), errRestartRequired()})};
       },
       "needs-reboot", "系统要求重启。重启后返回 Agents 页面继续安装。",
       R"("level":"WARN","msg":"Agent task paused for required system restart"})", true},
      // The restart error without the result's flag is a plain failure.
      {"reboot-without-flag", [] { return JobOutcome{json::Value(), errRestartRequired()}; }, "failed", "安装任务失败",
       R"("msg":"agent job failed")"},
  };
  std::map<std::string, std::function<JobOutcome()>> byAgent;
  for (const auto& c : cases) byAgent[c.agent] = c.outcome;
  open([byAgent](const Context&, const JobRequest& j, const log::StructuredLogger&) {
    return byAgent.at(j.agentId)();
  });
  for (const auto& c : cases) {
    const Task done = waitFinal(submit(job(c.agent)));
    EXPECT_EQ(done.status, c.status) << c.agent;
    EXPECT_EQ(done.message, c.message) << c.agent;
    EXPECT_EQ(done.requiresReboot, c.reboot) << c.agent;
    EXPECT_EQ(done.progress, 100);
    EXPECT_NE(testing::readFile(done.logPath).find(c.logged), std::string::npos) << c.agent;
  }
  // The daemon serves on after a runner fault.
  EXPECT_TRUE(ask({{"action", "ping"}}).ok);
}

TEST_F(TasksTest, OneLiveTaskPerAgent) {
  auto release = Context::withCancel(Context::background());
  open([release](const Context&, const JobRequest& j, const log::StructuredLogger&) {
    if (j.agentId == "chatgpt") {
      return JobOutcome{json::Value{{"requiresReboot", true}}, errRestartRequired()};
    }
    release.wait();
    return success();
  });
  const std::string first = submit(job("codex", "upgrade"));
  const Response second = ask({{"action", "submit"}, {"job", job("codex", "uninstall")}});
  EXPECT_EQ(second.error, "Agent codex already has a task in progress");
  EXPECT_FALSE(second.task);
  EXPECT_EQ(server->tasks().list().size(), 1u);
  release.cancel();
  EXPECT_EQ(waitFinal(first).status, "completed");
  waitFinal(submit(job("codex", "uninstall")));

  // A task waiting for a restart does not block a new one.
  EXPECT_EQ(waitFinal(submit(job("chatgpt"))).status, "needs-reboot");
  EXPECT_FALSE(submit(job("chatgpt")).empty());
}

TEST_F(TasksTest, InstallsResetTheAgentRoutingFirstAndWaitForAPendingConfiguration) {
  ServerOptions options;
  auto resets = std::make_shared<std::vector<std::string>>();
  options.routing = [resets](localstore::Store&) {
    auto routing = std::make_unique<FakeRouting>();
    routing->resets = resets;
    return routing;
  };
  open(
      [](const Context& ctx, const JobRequest& j, const log::StructuredLogger&) {
        if (j.beforeInstall) {
          if (auto hooked = j.beforeInstall(ctx); !hooked) return JobOutcome{json::Value(), hooked.error()};
        }
        return success();
      },
      std::move(options));
  EXPECT_EQ(ask({{"action", "submit"}, {"job", job("pending-agent", "install")}}).error,
            "此 Agent 正在应用配置，请完成后重试安装");
  EXPECT_EQ(waitFinal(submit(job("pending-agent", "upgrade"))).status, "completed");
  EXPECT_EQ(waitFinal(submit(job("codex", "install"))).status, "completed");
  EXPECT_EQ(waitFinal(submit(job("codex", "uninstall"))).status, "completed");
  EXPECT_EQ(*resets, std::vector<std::string>{"codex"});
}

TEST_F(TasksTest, CancelEndsTheTaskAsCancelled) {
  open([](const Context& ctx, const JobRequest& j, const log::StructuredLogger&) {
    if (j.agentId == "stubborn") {
      // Sees the cancel, ignores it and reports success.
      ctx.wait();
      j.progress("verifying", "late report");
      return success();
    }
    ctx.wait();
    return JobOutcome{json::Value(), *ctx.err()};
  });
  const std::string id = submit(job("codex", "upgrade"));
  waitUntil(id, [](const Task& t) { return t.phase == "running"; });
  const Response cancelled = ask({{"action", "cancel"}, {"taskId", id}});
  ASSERT_TRUE(cancelled.ok);
  const Task task = decodeTask(*cancelled.task).value();
  EXPECT_EQ(task.status, "cancelled");
  EXPECT_EQ(task.message, "升级任务已停止");
  EXPECT_EQ(task.progress, 100);
  // A finished task comes back unchanged.
  const Response again = ask({{"action", "cancel"}, {"taskId", id}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(json::marshal(*again.task), json::marshal(*cancelled.task));

  const std::string stubborn = submit(job("stubborn"));
  waitUntil(stubborn, [](const Task& t) { return t.phase == "running"; });
  const Response stopped = ask({{"action", "cancel"}, {"taskId", stubborn}});
  const Task end = decodeTask(*stopped.task).value();
  EXPECT_EQ(end.status, "cancelled");
  EXPECT_EQ(end.message, "安装任务已停止");
}

TEST_F(TasksTest, ClosingTheDaemonCancelsRunningTasks) {
  open([](const Context& ctx, const JobRequest&, const log::StructuredLogger&) {
    ctx.wait();
    return JobOutcome{json::Value(), *ctx.err()};
  });
  const std::string id = submit(job("codex", "uninstall"));
  waitUntil(id, [](const Task& t) { return t.phase == "running"; });
  ASSERT_TRUE(server->close());
  server.reset();
  open(nullptr);
  const Task task = server->tasks().task(id).value();
  EXPECT_EQ(task.status, "cancelled");
  EXPECT_EQ(task.message, "卸载任务已停止");
}

TEST_F(TasksTest, BothStoredFormsHoldTheListNewestFirst) {
  open([](const Context&, const JobRequest&, const log::StructuredLogger&) { return success(); });
  for (const char* agent : {"a", "b", "c"}) waitFinal(submit(job(agent)));
  json::Value list = json::Value::array();
  for (const json::Value& task : ask({{"action", "list"}}).tasks) list.push_back(task);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_GE(list[0]["createdAt"].get<std::string>(), list[1]["createdAt"].get<std::string>());
  EXPECT_GE(list[1]["createdAt"].get<std::string>(), list[2]["createdAt"].get<std::string>());
  EXPECT_EQ(storedTasks(), json::marshal(list));
  EXPECT_EQ(testing::readFile(stateDir / "tasks.json"), json::marshalIndent(list, "  "));
  struct stat info{};
  ASSERT_EQ(::stat((stateDir / "tasks.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(stateDir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tasks-")) << entry.path();
  }
}

TEST_F(TasksTest, LoadingTurnsLiveTasksIntoInterruptedOrWaitingForARestart) {
  fs::create_directories(stateDir);
  const std::string stored = R"([
    {"taskId":"task-run","agentId":"codex","operation":"install","status":"running","message":"m",
     "phase":"network","progress":35,"createdAt":"2024-01-01T00:00:03Z","updatedAt":"2024-01-01T00:00:03Z"},
    {"taskId":"task-gpt","agentId":"chatgpt","operation":"install","status":"running","message":"m",
     "phase":"installing","progress":65,"createdAt":"2024-01-01T00:00:02Z","updatedAt":"u","requiresReboot":true},
    {"taskId":"task-odd","agentId":"x","operation":"upgrade","status":"completed","message":"done",
     "progress":150,"createdAt":"2024-01-01T00:00:01Z","updatedAt":"u"},
    {"taskId":"task-neg","agentId":"y","operation":"upgrade","status":"weird","message":"m","phase":"verifying",
     "progress":-3,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"u"}
  ])";
  testing::writeFile(stateDir / "tasks.json", stored);
  open(nullptr);
  const Task run = server->tasks().task("task-run").value();
  EXPECT_EQ(run.status, "interrupted");
  EXPECT_EQ(run.message, "后台服务曾异常退出，任务状态无法恢复");
  EXPECT_EQ(run.phase, "network");
  EXPECT_EQ(run.progress, 100);
  EXPECT_NE(run.updatedAt, "2024-01-01T00:00:03Z");
  const Task gpt = server->tasks().task("task-gpt").value();
  EXPECT_EQ(gpt.status, "needs-reboot");
  EXPECT_EQ(gpt.phase, "needs-reboot");
  EXPECT_EQ(gpt.progress, 65);
  EXPECT_EQ(gpt.updatedAt, "u");
  EXPECT_EQ(server->tasks().task("task-odd")->progress, 100);
  EXPECT_EQ(server->tasks().task("task-neg")->progress, 90);
  // The file's list went into state.db at once, and state.db is the source
  // from now on.
  json::Value list = json::Value::array();
  for (const Task& task : server->tasks().list()) list.push_back(toJson(task));
  EXPECT_EQ(storedTasks(), json::marshal(list));
  (void)server->close();
  server.reset();
  testing::writeFile(stateDir / "tasks.json", "not json");
  open(nullptr);
  EXPECT_EQ(server->tasks().list().size(), 4u);
}

TEST_F(TasksTest, UnreadableStoredTasksStopTheDaemonsCreation) {
  fs::create_directories(stateDir);
  testing::writeFile(stateDir / "tasks.json", R"({"taskId":"x"})");
  auto made = Server::newWithVersion(stateDir, nullptr, "");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "decode task state: json: cannot unmarshal object into Go value of type []taskdaemon.Task");
  fs::remove(stateDir / "tasks.json");
  fs::create_directory(stateDir / "tasks.json");
  made = Server::newWithVersion(stateDir, nullptr, "");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message().starts_with("read task state: ")) << made.error().message();
}

TEST_F(TasksTest, ATaskLogThatCannotBeCreatedFailsTheTask) {
  // Nobody, root included, creates files in /proc.
  fs::create_directories(stateDir);
  fs::create_directory_symlink("/proc", stateDir / "logs");
  auto ran = std::make_shared<std::atomic<bool>>(false);
  open([ran](const Context&, const JobRequest&, const log::StructuredLogger&) {
    *ran = true;
    return success();
  });
  const Task done = waitFinal(submit(job()));
  EXPECT_EQ(done.status, "failed");
  EXPECT_EQ(done.message, "无法创建任务日志");
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace orvane::taskdaemon
