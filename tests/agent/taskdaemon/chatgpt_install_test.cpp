// The ChatGPT install continuation: acceptance, the registration around a
// test registrar (completed, failed, cancelled, closed), and the refusal of
// this system's registrar.

#include "agent/taskdaemon/tasks/chatgpt_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/tasks/tasks.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registers by comparing the version it "has" with the pending file's
// targetVersion (a plain number here); or waits for its context.
class TestRegistrar final : public PackageRegistrar {
 public:
  Status available() const override { return {}; }
  Status prepare(const ContinuationFiles& files) override {
    if (failPrepare) return fail("cannot write the script");
    return platform::writeFileAtomic(files.script, "registration script");
  }
  Status run(const Context& ctx, const ContinuationFiles& files,
             const std::function<void(std::string_view)>& output) override {
    sawStaleLog = fs::exists(files.log) || fs::exists(files.result);
    testing::writeFile(files.log, "ChatGPT registered\n");
    testing::writeFile(files.result, "ok");
    output("  registering package\n");
    output(" \n ");
    if (waitForCancel) {
      ctx.wait();
      return fail(ctx.err()->message());
    }
    auto pending = platform::readFile(files.pending);
    if (!pending) return fail("Add-AppxPackage failed: " + pending.error().message());
    const auto target = json::parse(*pending).value().value("targetVersion", 0);
    if (registeredVersion < target) return fail("Add-AppxPackage failed: ChatGPT target package version was not registered");
    return {};
  }

  std::atomic<bool> failPrepare = false;
  std::atomic<bool> waitForCancel = false;
  std::atomic<bool> sawStaleLog = false;
  int registeredVersion = 5;
};

class ChatGPTInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    fs::create_directories(package.parent_path());
    testing::writeFile(package, "msix");
    testing::writeFile(files.pending, R"({"targetVersion":5})");
    testing::writeFile(files.log, "stale");
    open(registrar);
  }
  void TearDown() override {
    if (server) (void)server->close();
  }

  void open(std::shared_ptr<PackageRegistrar> with) {
    ServerOptions options;
    options.registrar = std::move(with);
    auto made = Server::newWithVersion(
        dir / "state",
        [](const Context&, const JobRequest& j, const log::StructuredLogger&) {
          if (j.agentId == "chatgpt" || j.operation == "upgrade") {
            return JobOutcome{json::Value{{"requiresReboot", true}}, errRestartRequired()};
          }
          return JobOutcome{json::Value::object(), std::nullopt};
        },
        "", std::move(options));
    ASSERT_TRUE(made) << made.error().message();
    server = *made;
  }

  Response ask(json::Value request) {
    request["version"] = 17;
    return server->handle(decodeRequest(request).value());
  }

  Task finalOf(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Task task = server->tasks().task(id).value();
      if (isFinalStatus(task.status)) return task;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "task " << id << " did not end";
    return server->tasks().task(id).value();
  }

  // A ChatGPT install (or another job) that ended waiting for a restart.
  std::string pendingTask(const std::string& agent = "chatgpt", const std::string& operation = "install") {
    const Response reply = ask({{"action", "submit"},
                                {"job", {{"apiUrl", "https://p.test"}, {"agentId", agent}, {"operation", operation}}}});
    EXPECT_TRUE(reply.ok) << reply.error;
    const std::string id = reply.task->value("taskId", "");
    finalOf(id);
    return id;
  }

  Response continueTask(const std::string& id) {
    return ask({{"action", "continue_chatgpt_install"}, {"taskId", id}});
  }

  testing::TempDir dir;
  fs::path package = cachedChatGPTPackage(dir.path());
  ContinuationFiles files = continuationFiles(package);
  std::shared_ptr<TestRegistrar> registrar = std::make_shared<TestRegistrar>();
  std::shared_ptr<Server> server;
};

TEST_F(ChatGPTInstallTest, AContinuationRegistersTheCachedPackageAndCompletes) {
  const std::string id = pendingTask();
  EXPECT_EQ(server->tasks().task(id)->status, "needs-reboot");
  const Response reply = continueTask(id);
  ASSERT_TRUE(reply.ok) << reply.error;
  const Task accepted = decodeTask(*reply.task).value();
  EXPECT_EQ(accepted.status, "running");
  EXPECT_EQ(accepted.phase, "installing");
  EXPECT_EQ(accepted.progress, 65);
  EXPECT_EQ(accepted.message, "使用本地缓存继续注册 ChatGPT MSIX");
  EXPECT_TRUE(accepted.requiresReboot);

  const Task done = finalOf(id);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.message, "ChatGPT 安装完成");
  EXPECT_EQ(done.progress, 100);
  EXPECT_FALSE(done.requiresReboot);
  EXPECT_FALSE(registrar->sawStaleLog);
  for (const fs::path& gone : {files.script, files.log, files.result, files.pending}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(package));
  const std::string log = testing::readFile(done.logPath);
  for (const std::string& record :
       {R"("level":"INFO","msg":"continuing ChatGPT MSIX installation from local cache","package":)" +
            json::marshal(json::Value(package.string())),
        std::string(R"("msg":"local install output","line":"registering package"})"),
        std::string(R"("msg":"cached ChatGPT MSIX continuation completed"})")}) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
  // Blank output wrote no record.
  EXPECT_EQ(log.find(R"("line":"")"), std::string::npos);
  // A completed install is no longer continuable.
  EXPECT_EQ(continueTask(id).error, "no pending ChatGPT installation requires continuation");
}

TEST_F(ChatGPTInstallTest, ARegistrationBelowTheTargetVersionFails) {
  registrar->registeredVersion = 4;
  const std::string id = pendingTask();
  ASSERT_TRUE(continueTask(id).ok);
  const Task done = finalOf(id);
  EXPECT_EQ(done.status, "failed");
  EXPECT_EQ(done.message, "本地缓存安装重试失败，请查看任务日志");
  EXPECT_TRUE(done.requiresReboot);
  EXPECT_FALSE(fs::exists(files.script));
  EXPECT_TRUE(fs::exists(files.pending));
  EXPECT_NE(testing::readFile(done.logPath)
                .find(R"("level":"ERROR","msg":"cached ChatGPT MSIX continuation failed","error":"Add-AppxPackage failed: )"
                      R"(ChatGPT target package version was not registered"})"),
            std::string::npos);
  EXPECT_EQ(continueTask(id).error, "no pending ChatGPT installation requires continuation");
}

TEST_F(ChatGPTInstallTest, AScriptThatCannotBePreparedFailsTheTask) {
  registrar->failPrepare = true;
  const std::string id = pendingTask();
  ASSERT_TRUE(continueTask(id).ok);
  const Task done = finalOf(id);
  EXPECT_EQ(done.status, "failed");
  EXPECT_EQ(done.message, "无法准备管理员安装进程");
  EXPECT_NE(testing::readFile(done.logPath)
                .find(R"("msg":"failed to prepare elevated ChatGPT continuation","error":"cannot write the script"})"),
            std::string::npos);
}

TEST_F(ChatGPTInstallTest, CancelStopsTheRegistrationAndClosingFailsIt) {
  registrar->waitForCancel = true;
  const std::string id = pendingTask();
  ASSERT_TRUE(continueTask(id).ok);
  // While it runs a second request is refused.
  EXPECT_EQ(continueTask(id).error, "no pending ChatGPT installation requires continuation");
  const Response cancelled = ask({{"action", "cancel"}, {"taskId", id}});
  ASSERT_TRUE(cancelled.ok);
  const Task task = decodeTask(*cancelled.task).value();
  EXPECT_EQ(task.status, "cancelled");
  EXPECT_EQ(task.message, "安装任务已停止");

  // A daemon that closes during a continuation fails it.
  const std::string other = pendingTask();
  ASSERT_TRUE(continueTask(other).ok);
  ASSERT_TRUE(server->close());
  const Task closed = server->tasks().task(other).value();
  EXPECT_EQ(closed.status, "failed");
  EXPECT_EQ(closed.message, "本地缓存安装重试失败，请查看任务日志");
}

TEST_F(ChatGPTInstallTest, RequestsThatCannotContinueAreRefusedAndLeaveTheTask) {
  const std::string upgrade = pendingTask("chatgpt", "upgrade");
  const std::string otherAgent = pendingTask("codex", "upgrade");
  EXPECT_EQ(server->tasks().task(otherAgent)->status, "needs-reboot");
  for (const std::string& id : {upgrade, otherAgent, std::string("task-unknown"), std::string()}) {
    EXPECT_EQ(continueTask(id).error, "no pending ChatGPT installation requires continuation") << id;
  }

  const std::string id = pendingTask();
  const std::string before = json::marshal(toJson(server->tasks().task(id).value()));
  ::setenv("LOCALAPPDATA", " \t", 1);
  EXPECT_EQ(continueTask(id).error, "local application data directory is unavailable");
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  fs::remove(package);
  fs::create_directory(package);
  EXPECT_EQ(continueTask(id).error, "cached ChatGPT package is missing; start a new installation");
  fs::remove(package);
  EXPECT_EQ(continueTask(id).error, "cached ChatGPT package is missing; start a new installation");
  EXPECT_EQ(json::marshal(toJson(server->tasks().task(id).value())), before);
}

TEST_F(ChatGPTInstallTest, ThisSystemsRegistrarRefusesClearly) {
  (void)server->close();
  open(nullptr);
  const std::string id = pendingTask();
  const std::string before = json::marshal(toJson(server->tasks().task(id).value()));
  EXPECT_EQ(encodeLine(continueTask(id)),
            "{\"ok\":false,\"error\":\"ChatGPT MSIX package registration is not supported on this platform\"}\n");
  EXPECT_EQ(json::marshal(toJson(server->tasks().task(id).value())), before);
  EXPECT_EQ(server->tasks().task(id)->status, "needs-reboot");
}

}  // namespace
}  // namespace orvane::taskdaemon
