#pragma once
// Install tasks: the service that runs every install, upgrade and uninstall
// through the job runner, reports their progress, cancels them, keeps the
// list in state.db and tasks.json, serves their logs and continues a ChatGPT
// install after a restart. Its own lock guards its state; it calls the
// routing while holding it (see the lock order in server/server.h).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "agent/taskdaemon/core/workers.h"
#include "agent/taskdaemon/ipc/job_request.h"
#include "agent/taskdaemon/ipc/task_record.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

class PackageRegistrar;
struct ContinuationFiles;

class Tasks : public std::enable_shared_from_this<Tasks> {
 public:
  // Tasks keep their logs in <stateDir>/logs and a copy of the list in
  // <stateDir>/tasks.json. No registrar: this system's.
  static std::shared_ptr<Tasks> create(std::filesystem::path stateDir, Runner runner,
                                       std::shared_ptr<localstore::Store> store,
                                       std::shared_ptr<RoutingService> routing, std::shared_ptr<Workers> workers,
                                       std::shared_ptr<PackageRegistrar> registrar = nullptr);
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Reads the stored list back; running tasks become interrupted.
  Status load();
  // list, status, submit, cancel, log, continue_chatgpt_install
  // (task_actions.cpp).
  void registerActions(ActionTable& table);
  // Asks every running task and continuation to stop (the daemon closes):
  // tasks end "cancelled", continuations "failed".
  void cancelAll();

  Result<Task> submit(JobRequest job);
  // Asks a live task to stop and waits up to 15 s for its end; a task that
  // is not live comes back unchanged.
  Result<Task> cancel(const std::string& id);
  std::optional<Task> task(const std::string& id);
  // Every task, newest first.
  std::vector<Task> list();
  // The agent's running or cancelling task, or empty (the routing refuses to
  // change an agent that has one).
  std::string activeTaskForAgent(std::string_view agentId);
  // The tail of the task's log (task_log.cpp).
  Result<std::string> taskLog(const std::string& id);
  // Moves a ChatGPT install waiting for a restart back to running and starts
  // the registration of its cached package (chatgpt_install.cpp).
  Result<Task> continueChatGPTInstall(const std::string& id);

  Tasks(std::filesystem::path stateDir, Runner runner, std::shared_ptr<localstore::Store> store,
        std::shared_ptr<RoutingService> routing, std::shared_ptr<Workers> workers,
        std::shared_ptr<PackageRegistrar> registrar);

 private:
  void run(const Context& ctx, const std::filesystem::path& logPath, JobRequest job);
  void settle(const Context& ctx, const std::string& id, const std::string& operation, const JobOutcome& outcome,
              const log::StructuredLogger& logger);
  void updatePhase(const std::string& id, std::string_view phase, std::string_view message);
  void finish(const std::string& id, std::string_view status, std::string_view message,
              std::optional<bool> reboot = std::nullopt);
  void continueChatGPT(const Context& ctx, const Task& task, const ContinuationFiles& files,
                       PackageRegistrar& registrar);
  std::string activeTaskForAgentLocked(std::string_view agentId) const;
  std::vector<Task> listLocked() const;
  Status persistLocked();
  std::filesystem::path statePath() const;

  const std::filesystem::path stateDir_;
  const Runner runner_;
  const std::shared_ptr<localstore::Store> store_;
  const std::shared_ptr<RoutingService> routing_;
  const std::shared_ptr<Workers> workers_;
  const std::shared_ptr<PackageRegistrar> registrar_;

  std::mutex mu_;  // guards the members below it
  std::map<std::string, Task> tasks_;
  // The cancel handle of each running task and continuation.
  std::map<std::string, Context> cancels_;
};

}  // namespace orvane::taskdaemon
