#include "agent/agentjob/install_proxy_start.h"

#include <condition_variable>
#include <mutex>

#include "agent/installproxy/install_proxy.h"
#include "platform/thread.h"

namespace orvane::agentjob {
namespace {

// What the proxy's thread and the job share: the bound address once ready,
// the run's status once it ended.
struct ProxyState {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<std::string> address;
  std::optional<Status> ended;
};

}  // namespace

InstallProxyStart standardInstallProxyStart(installproxy::DialerNetwork dialerNetwork) {
  return [dialerNetwork](const Context& network, const installproxy::Config& config, std::string_view installToken,
            std::string_view localSecret, const log::StructuredLogger& logger) -> Result<InstallProxy> {
    const auto state = std::make_shared<ProxyState>();
    installproxy::ProxyRun run{.config = config,
                               .installToken = std::string(installToken),
                               .localSecret = std::string(localSecret),
                               .logger = logger,
                               .ready = [state](const std::string& address) {
                                 std::lock_guard lock(state->mu);
                                 state->address = address;
                                 state->changed.notify_all();
                               },
                               .network = dialerNetwork};
    try {
      platform::startThread("install-proxy", [state, network, run = std::move(run)]() mutable {
        Status status = installproxy::runProxy(network, std::move(run));
        std::lock_guard lock(state->mu);
        state->ended = std::move(status);
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return fail(Error(std::string("start the install proxy thread: ") + e.what()));
    }
    auto wake = network.onDone([state] {
      std::lock_guard lock(state->mu);
      state->changed.notify_all();
    });
    std::unique_lock lock(state->mu);
    state->changed.wait(lock, [&] { return state->address || state->ended || network.done(); });
    if (state->ended && !state->address) {
      if (!*state->ended) return fail(state->ended->error());
      return fail(Error("the install proxy ended before it was ready"));
    }
    if (!state->address) return fail(*network.err());
    return InstallProxy{*state->address, [state](std::chrono::milliseconds limit) -> std::optional<Status> {
                          std::unique_lock wait(state->mu);
                          if (!state->changed.wait_for(wait, limit, [&] { return state->ended.has_value(); })) {
                            return std::nullopt;
                          }
                          return *state->ended;
                        }};
  };
}

}  // namespace orvane::agentjob
