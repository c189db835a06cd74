// Install tasks: submit, the task worker around the job runner, progress,
// cancellation, and the task list kept in state.db and tasks.json.

#include "agent/taskdaemon/tasks/tasks.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/tasks/chatgpt_install.h"
#include "platform/capped_log.h"
#include "platform/files.h"
#include "common/gofmt.h"
#include "common/ids.h"
#include "common/time_format.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTasksKey = "install_tasks";
constexpr std::string_view kInterruptedMessage = "后台服务曾异常退出，任务状态无法恢复";
constexpr auto kCancelWait = 15s;
constexpr auto kCancelPoll = 50ms;

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

bool validOperation(std::string_view operation) {
  return operation == "install" || operation == "upgrade" || operation == "uninstall";
}

json::Value listJson(const std::vector<Task>& tasks) {
  json::Value list = json::Value::array();
  for (const Task& task : tasks) list.push_back(toJson(task));
  return list;
}

Status decodeTaskList(const json::Value& value, std::vector<Task>& out) {
  auto tasks = decodeTasks(value);
  if (!tasks) return fail(tasks.error());
  out = std::move(*tasks);
  return {};
}

// The result members the daemon reads; a result that is not a record has none.
std::string resultMessage(const json::Value& result) {
  auto message = json::stringMember(result, "message");
  return message && *message ? **message : std::string();
}

bool resultRequiresReboot(const json::Value& result) {
  auto reboot = json::boolMember(result, "requiresReboot");
  return reboot && reboot->value_or(false);
}

std::string faultText(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace

std::shared_ptr<Tasks> Tasks::create(fs::path stateDir, Runner runner, std::shared_ptr<localstore::Store> store,
                                     std::shared_ptr<RoutingService> routing, std::shared_ptr<Workers> workers,
                                     std::shared_ptr<PackageRegistrar> registrar) {
  if (!runner) runner = unavailableRunner();
  if (!registrar) registrar = platformPackageRegistrar();
  return std::make_shared<Tasks>(std::move(stateDir), std::move(runner), std::move(store), std::move(routing),
                                 std::move(workers), std::move(registrar));
}

Tasks::Tasks(fs::path stateDir, Runner runner, std::shared_ptr<localstore::Store> store,
             std::shared_ptr<RoutingService> routing, std::shared_ptr<Workers> workers,
             std::shared_ptr<PackageRegistrar> registrar)
    : stateDir_(std::move(stateDir)),
      runner_(std::move(runner)),
      store_(std::move(store)),
      routing_(std::move(routing)),
      workers_(std::move(workers)),
      registrar_(std::move(registrar)) {}

fs::path Tasks::statePath() const { return stateDir_ / "tasks.json"; }

void Tasks::cancelAll() {
  const std::lock_guard lock(mu_);
  for (const auto& [id, taskCtx] : cancels_) taskCtx.cancel();
}

std::string Tasks::activeTaskForAgent(std::string_view agentId) {
  const std::lock_guard lock(mu_);
  return activeTaskForAgentLocked(agentId);
}

std::string Tasks::activeTaskForAgentLocked(std::string_view agentId) const {
  for (const auto& [id, task] : tasks_) {
    if (task.agentId == agentId && isActiveStatus(task.status)) return id;
  }
  return {};
}

Result<Task> Tasks::submit(JobRequest job) {
  if (job.agentId.empty() || !validOperation(job.operation) || job.apiUrl.empty()) {
    return fail("invalid Agent task");
  }
  auto id = ids::newTaskId();
  if (!id) return fail(id.error());
  const std::string created = now();
  const fs::path logDir = stateDir_ / "logs";
  if (auto made = platform::ensureDir(logDir, 0700); !made) return fail(made.error());
  const fs::path logPath = logDir / (*id + ".log");

  Task task;
  task.taskId = *id;
  task.agentId = job.agentId;
  task.operation = job.operation;
  task.accountId = job.accountId;
  task.deviceId = job.deviceId;
  task.status = taskstatus::running;
  task.phase = "preparing";
  task.progress = 5;
  task.message = taskStartedMessage(job.operation);
  task.createdAt = created;
  task.updatedAt = created;
  task.logPath = logPath.string();

  job.traceId = *id;
  job.progress = [this, id = *id](std::string_view phase, std::string_view message) {
    updatePhase(id, phase, message);
  };
  // The task outlives the connection that asked for it.
  const Context ctx = Context::withCancel(Context::background());
  {
    std::unique_lock lock(mu_);
    if (!activeTaskForAgentLocked(job.agentId).empty()) {
      lock.unlock();
      ctx.cancel();
      return fail(sprintf("Agent %s already has a task in progress", job.agentId));
    }
    if (job.operation == "install") {
      if (routing_->agentConfigPending(job.agentId)) {
        lock.unlock();
        ctx.cancel();
        return fail("此 Agent 正在应用配置，请完成后重试安装");
      }
      job.beforeInstall = [routing = routing_, agentId = job.agentId](const Context& hookCtx) {
        return routing->resetAgentAPI(hookCtx, agentId);
      };
    }
    tasks_[task.taskId] = task;
    cancels_.insert_or_assign(task.taskId, ctx);
    if (auto persisted = persistLocked(); !persisted) {
      // Nothing of a task that never started is kept.
      tasks_.erase(task.taskId);
      cancels_.erase(task.taskId);
      lock.unlock();
      ctx.cancel();
      return fail(persisted.error());
    }
  }
  // The worker holds the service, so that nothing it uses goes away under it.
  workers_->start("taskd-task", [self = shared_from_this(), ctx, logPath, job = std::move(job)]() mutable {
    self->run(ctx, logPath, std::move(job));
  });
  return task;
}

void Tasks::run(const Context& ctx, const fs::path& logPath, JobRequest job) {
  const std::string id = job.traceId;
  const std::string operation = job.operation;
  updatePhase(id, "running", taskRunningMessage(operation));

  auto opened = platform::openCappedLog(logPath);
  if (!opened) {
    finish(id, taskstatus::failed, "无法创建任务日志");
    return;
  }
  const std::shared_ptr<platform::CappedLogFile> file = std::move(*opened);
  const log::StructuredLogger logger([file](std::string_view record) -> Status {
    auto written = file->write(record);
    if (!written) return fail(written.error());
    return {};
  });
  logger.info("task started", {{"agent", job.agentId}, {"operation", operation}});

  job.progress = [reported = std::move(job.progress), logger](std::string_view phase, std::string_view message) {
    if (reported) reported(phase, message);
    logger.info("task phase", {{"phase", phase}, {"message", message}});
  };

  try {
    const JobOutcome outcome = runner_(ctx, job, logger);
    settle(ctx, id, operation, outcome, logger);
  } catch (...) {
    // Nothing unwinds out of a task: the fault fails the task and the
    // daemon serves on.
    logger.error("agent job panic", {{"panic", faultText(std::current_exception())}});
    finish(id, taskstatus::failed, taskFailureMessage(operation));
  }
  (void)file->close();
}

void Tasks::settle(const Context& ctx, const std::string& id, const std::string& operation,
                    const JobOutcome& outcome, const log::StructuredLogger& logger) {
  if (outcome.error) {
    if (outcome.error->is(errRestartRequired()) && resultRequiresReboot(outcome.result)) {
      logger.warn("Agent task paused for required system restart");
      finish(id, taskstatus::needsReboot, kRebootMessage, true);
      return;
    }
    logger.error("agent job failed", {{"error", *outcome.error}});
    if (ctx.done()) {
      finish(id, taskstatus::cancelled, taskCancelledMessage(operation));
    } else {
      finish(id, taskstatus::failed, taskFailureMessage(operation));
    }
    return;
  }
  if (ctx.done()) {
    finish(id, taskstatus::cancelled, taskCancelledMessage(operation));
    return;
  }
  std::string message = resultMessage(outcome.result);
  if (message.empty()) message = taskCompletedMessage(operation);
  logger.info("task completed", {{"message", message}});
  finish(id, taskstatus::completed, message);
}

void Tasks::updatePhase(const std::string& id, std::string_view phase, std::string_view message) {
  const std::lock_guard lock(mu_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end() || found->second.status != taskstatus::running) return;
  Task& task = found->second;
  task.phase = phase;
  task.message = message;
  task.progress = phaseProgress(taskstatus::running, phase);
  task.updatedAt = now();
  (void)persistLocked();
}

void Tasks::finish(const std::string& id, std::string_view status, std::string_view message,
                    std::optional<bool> reboot) {
  const std::lock_guard lock(mu_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end() || isFinalStatus(found->second.status)) return;
  Task& task = found->second;
  if (task.status == taskstatus::cancelling && status != taskstatus::cancelled) {
    status = taskstatus::cancelled;
    message = taskCancelledMessage(task.operation);
  }
  task.status = status;
  task.phase = status;
  task.message = message;
  if (reboot) {
    task.requiresReboot = *reboot;
  } else if (status == taskstatus::completed) {
    task.requiresReboot = false;
  }
  task.progress = phaseProgress(status, status);
  task.updatedAt = now();
  cancels_.erase(id);
  (void)persistLocked();
}

Result<Task> Tasks::cancel(const std::string& id) {
  {
    const std::lock_guard lock(mu_);
    const auto found = tasks_.find(id);
    if (found == tasks_.end()) return fail("task not found");
    const auto cancelFn = cancels_.find(id);
    if (cancelFn == cancels_.end()) return found->second;
    cancelFn->second.cancel();
    Task& task = found->second;
    task.status = taskstatus::cancelling;
    task.message = taskStoppingMessage(task.operation);
    task.phase = "cancelling";
    task.progress = 95;
    task.updatedAt = now();
    (void)persistLocked();
  }
  const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
  while (true) {
    const std::optional<Task> current = task(id);
    if (!current) return fail("task not found");
    const std::string& status = current->status;
    if (status == taskstatus::cancelled || status == taskstatus::failed || status == taskstatus::completed ||
        status == taskstatus::interrupted || std::chrono::steady_clock::now() >= deadline) {
      return *current;
    }
    std::this_thread::sleep_for(kCancelPoll);
  }
}

std::optional<Task> Tasks::task(const std::string& id) {
  const std::lock_guard lock(mu_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return std::nullopt;
  return found->second;
}

std::vector<Task> Tasks::list() {
  const std::lock_guard lock(mu_);
  return listLocked();
}

std::vector<Task> Tasks::listLocked() const {
  std::vector<Task> tasks;
  tasks.reserve(tasks_.size());
  for (const auto& [id, task] : tasks_) tasks.push_back(task);
  std::sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.createdAt > b.createdAt; });
  return tasks;
}

Status Tasks::persistLocked() {
  const json::Value list = listJson(listLocked());
  if (auto stored = store_->put(kTasksKey, list); !stored) return stored;
  const std::string text = json::marshalIndent(list, "  ");

  // Written whole or not at all.
  if (auto written = platform::writeFileAtomic(statePath(), text, 0600); !written) {
    return fail(errorf("write task state: %w", written.error()));
  }
  return {};
}

Status Tasks::load() {
  std::vector<Task> stored;
  auto found = store_->get(kTasksKey, [&stored](const json::Value& value) { return decodeTaskList(value, stored); });
  if (!found) return fail(found.error());
  if (!*found) {
    auto text = platform::readFile(statePath());
    if (!text) {
      if (text.error().isNotExist()) return {};
      return fail(errorf("read task state: %w", text.error()));
    }
    auto value = json::parse(*text);
    if (!value) return fail(errorf("decode task state: %w", value.error()));
    if (auto decoded = decodeTaskList(*value, stored); !decoded) {
      return fail(errorf("decode task state: %w", decoded.error()));
    }
  }
  const std::lock_guard lock(mu_);
  const std::string loadedAt = now();
  for (Task& task : stored) {
    task = normalizeLoadedTask(std::move(task));
    if (isActiveStatus(task.status)) {
      task.status = taskstatus::interrupted;
      task.message = kInterruptedMessage;
      task.progress = 100;
      task.updatedAt = loadedAt;
    }
    tasks_.insert_or_assign(task.taskId, task);
  }
  return persistLocked();
}

}  // namespace orvane::taskdaemon
