#pragma once
// Agent app runtimes: at most one long-running process per agent, started
// through the daemon's own executable in its profile mode, watched until it
// is ready, followed to its end, kept in the state database and adopted
// again by the next daemon when it still runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/ipc/runtime_records.h"
#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::localstore {
class Store;
}
namespace orvane::platform {
class ChildProcess;
}

namespace orvane::taskdaemon {

class RuntimeUrlQueue;

inline constexpr std::chrono::seconds kDefaultRuntimeWait{45};

// One entry of the runtime table.
struct ManagedRuntime {
  Runtime record;
  // The process when this daemon started it.
  std::shared_ptr<platform::ChildProcess> child;
  // A pidfd of an adopted process, for the liveness test.
  std::shared_ptr<const UniqueFd> adopted;
  // The instance the entry belongs to; empty for an entry loaded without adoption.
  std::string instanceID;
  // The process with the record's pid is known to be this runtime.
  bool verified = false;
};

class Runtimes : public std::enable_shared_from_this<Runtimes> {
 public:
  // The daemon's own executable in canonical form, or the lookup's error.
  using ExecutableLookup = std::function<Result<std::filesystem::path>()>;

  static std::shared_ptr<Runtimes> create(std::filesystem::path stateDir, std::string version,
                                          std::shared_ptr<localstore::Store> store, ExecutableLookup executable = {});

  // Reloads the stored records and adopts the runtimes whose processes still
  // run; the read or decode error stops the daemon's start.
  Status loadRuntimes();
  // runtime_start, runtime_status, runtime_stop, runtime_list
  // (runtime_actions.cpp).
  void registerActions(ActionTable& table);

  Result<Runtime> startRuntime(RuntimeSpec spec);
  Result<Runtime> runtimeStatus(std::string_view agentId);
  // Ordered by agent id.
  std::vector<Runtime> listRuntimes();
  Result<Runtime> stopRuntime(std::string_view agentId);
  // Stops every runtime of the table (the "shutdown" action's end); failures
  // are logged.
  void stopAll();
  // From here on nothing is written to the store; background tasks carry on
  // in memory.
  void close();

  Runtimes(std::filesystem::path stateDir, std::string version, std::shared_ptr<localstore::Store> store,
           ExecutableLookup executable);
  Runtimes(const Runtimes&) = delete;
  Runtimes& operator=(const Runtimes&) = delete;

 private:
  bool aliveLocked(const ManagedRuntime& entry) const;
  bool ownsLocked(std::string_view agentId, std::string_view instanceId) const;
  Status persistRuntimesLocked();
  void setRuntimeStatus(const std::string& agentId, const std::string& instanceId, std::string_view status);

  void monitorRuntime(std::string agentId, std::string instanceId, std::shared_ptr<platform::ChildProcess> child,
                      std::function<void()> finished);
  void waitForRuntimeURL(std::string agentId, std::string instanceId, int port,
                         std::shared_ptr<RuntimeUrlQueue> queue, std::chrono::seconds limit);
  void waitForRuntimeHealth(std::string agentId, std::string instanceId, std::string healthUrl,
                            std::chrono::seconds limit);

  const std::filesystem::path stateDir_;
  const std::string version_;
  const std::shared_ptr<localstore::Store> store_;
  const ExecutableLookup executable_;

  std::mutex mu_;  // guards the members below
  std::map<std::string, ManagedRuntime> runtimes_;
  bool closed_ = false;
};

}  // namespace orvane::taskdaemon
