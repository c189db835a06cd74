#include "agent/taskdaemon/tasks/chatgpt_install.h"

#include "agent/taskdaemon/tasks/task_log.h"
#include "agent/taskdaemon/tasks/tasks.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNoPendingInstall = "no pending ChatGPT installation requires continuation";
constexpr std::string_view kContinuationFailed = "本地缓存安装重试失败，请查看任务日志";
constexpr auto kContinuationLimit = 1h;

class UnsupportedRegistrar final : public PackageRegistrar {
 public:
  Status available() const override { return fail(std::string(kRegistrationUnsupported)); }
  Status prepare(const ContinuationFiles&) override { return available(); }
  Status run(const Context&, const ContinuationFiles&, const std::function<void(std::string_view)>&) override {
    return available();
  }
};

// A missing file is no error.
void removeIfPresent(const fs::path& path) { platform::removeFile(path); }

}  // namespace

ContinuationFiles continuationFiles(const fs::path& package) {
  const fs::path dir = package.parent_path();
  return ContinuationFiles{
      .package = package,
      .pending = dir / "install-pending.json",
      .script = dir / "continue-chatgpt-elevated.ps1",
      .log = dir / "continue-chatgpt-elevated.log",
      .result = dir / "continue-chatgpt-elevated.result",
  };
}

fs::path cachedChatGPTPackage(const fs::path& localAppData) {
  return localAppData / "Orvane" / "cache" / "agents" / "chatgpt" / "ChatGPT-x64.msix";
}

std::shared_ptr<PackageRegistrar> platformPackageRegistrar() { return std::make_shared<UnsupportedRegistrar>(); }

Result<Task> Tasks::continueChatGPTInstall(const std::string& id) {
  const std::shared_ptr<PackageRegistrar> registrar = registrar_;
  Context ctx;
  Task accepted;
  fs::path package;
  {
    std::unique_lock lock(mu_);
    const auto found = tasks_.find(id);
    if (found == tasks_.end() || found->second.agentId != "chatgpt" || found->second.operation != "install" ||
        found->second.status != taskstatus::needsReboot || !found->second.requiresReboot) {
      return fail(std::string(kNoPendingInstall));
    }
    if (auto available = registrar->available(); !available) return fail(available.error());
    const std::string localAppData = platform::environmentVariable("LOCALAPPDATA").value_or("");
    const std::string_view folder = unicode::trimSpace(localAppData);
    if (folder.empty()) return fail("local application data directory is unavailable");
    package = cachedChatGPTPackage(fs::path(folder));
    if (!platform::isRegularFile(package)) return fail("cached ChatGPT package is missing; start a new installation");

    const Task before = found->second;
    Task& task = found->second;
    task.status = taskstatus::running;
    task.phase = "installing";
    task.message = "使用本地缓存继续注册 ChatGPT MSIX";
    task.progress = phaseProgress(taskstatus::running, "installing");
    task.updatedAt = timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now());
    // The continuation outlives the connection that asked for it.
    ctx = Context::withCancel(Context::background());
    cancels_.insert_or_assign(id, ctx);
    if (auto persisted = persistLocked(); !persisted) {
      // The refused continuation leaves the task as it was, still continuable.
      task = before;
      cancels_.erase(id);
      lock.unlock();
      ctx.cancel();
      return fail(persisted.error());
    }
    accepted = task;
  }
  workers_->start("taskd-chatgpt", [self = shared_from_this(), ctx, accepted, package, registrar] {
    self->continueChatGPT(ctx, accepted, continuationFiles(package), *registrar);
  });
  return accepted;
}

// Unlike the task worker this does not look at its context: a cancel ends
// the registration, and finish turns a cancelling task into cancelled while
// any other end of the registration is a failure.
void Tasks::continueChatGPT(const Context& ctx, const Task& task, const ContinuationFiles& files,
                             PackageRegistrar& registrar) {
  const std::string& id = task.taskId;
  const auto logFile = task.logPath.empty() ? Result<UniqueFd>(fail("no task log"))
                                             : platform::openForAppend(task.logPath, 0600);
  if (!logFile) {
    finish(id, taskstatus::failed, "无法打开安装日志");
    return;
  }
  log::LoggerOptions options;
  options.minLevel = log::Level::info;
  const log::StructuredLogger logger(log::fdSink(logFile->get()), {}, options);
  logger.info("continuing ChatGPT MSIX installation from local cache", {{"package", files.package.string()}});

  if (auto prepared = registrar.prepare(files); !prepared) {
    logger.error("failed to prepare elevated ChatGPT continuation", {{"error", prepared.error()}});
    finish(id, taskstatus::failed, "无法准备管理员安装进程");
    return;
  }
  removeIfPresent(files.log);
  removeIfPresent(files.result);

  const Context limited = Context::withTimeout(ctx, kContinuationLimit);
  const LoggerWriter output(logger);
  const Status ran = registrar.run(limited, files, [&output](std::string_view chunk) { output.write(chunk); });
  limited.cancel();
  if (!ran) {
    logger.error("cached ChatGPT MSIX continuation failed", {{"error", ran.error()}});
    removeIfPresent(files.script);
    finish(id, taskstatus::failed, kContinuationFailed);
    return;
  }
  for (const fs::path& done : {files.script, files.log, files.result, files.pending}) removeIfPresent(done);
  logger.info("cached ChatGPT MSIX continuation completed");
  finish(id, taskstatus::completed, "ChatGPT 安装完成");
}

}  // namespace orvane::taskdaemon
