#include "desktop/daemonclient/daemon_state.h"

#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"

namespace orvane::desktop {
namespace {

bool isEnvelopeOf(const json::Value& value, std::string_view key) {
  if (!value.is_object() || value.size() != 2) return false;
  const json::Value* named = json::member(value, "key");
  return named != nullptr && named->is_string() && named->get_ref<const std::string&>() == key &&
         json::member(value, "value") != nullptr;
}

}  // namespace

json::Value unwrapStateEnvelopes(json::Value value, std::string_view key) {
  for (int i = 0; i < kStateEnvelopeLimit && isEnvelopeOf(value, key); ++i) {
    json::Value inner = std::move(value["value"]);
    value = std::move(inner);
  }
  return value;
}

Result<std::optional<json::Value>> readDaemonState(TaskStore& store, std::string_view key) {
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(store, *endpoint, "state_get", std::nullopt, json::Value{{"key", key}});
  if (!reply) return fail(reply.error());
  if (!reply->value) return std::optional<json::Value>();
  return std::optional<json::Value>(unwrapStateEnvelopes(std::move(*reply->value), key));
}

Status writeDaemonState(TaskStore& store, std::string_view key, const json::Value& value) {
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  json::Value payload = json::Value::object();
  payload["key"] = key;
  payload["value"] = value;
  if (auto reply = runTaskHelper(store, *endpoint, "state_put", std::nullopt, payload); !reply)
    return fail(reply.error());
  return {};
}

Result<std::string> readTaskLog(TaskStore& store, std::string_view taskId) {
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(store, *endpoint, "log", std::string(taskId));
  if (!reply) return fail(reply.error());
  return reply->log.value_or("");
}

Result<LocalRuntimeVersions> forceRestartTaskDaemon(TaskStore& store) {
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(allowed.error());
  {
    BreakableLock start(store.startLock);
    if (start.broken()) return fail("后台服务初始化状态不可用");
    if (store.closing()) return fail("Orvane 正在退出");
    auto resolved = resolveDaemonEndpoint(store.wiring().dataDirectory);
    if (!resolved) return fail(resolved.error());
    forgetReadyDaemon(store, resolved->endpoint);
    std::optional<platform::ChildProcess> own;
    {
      auto child = store.daemonChild.lock();
      if (child.broken()) return fail("后台服务状态不可用");
      own.swap(*child);
    }
    if (own) (void)terminateProcessTree(*own);
    stopRecordedDaemon(resolved->stateDir, store.wiring().timings.stopWait);
    if (findDaemonProcess(resolved->stateDir)) return fail("本机服务未能停止，请重试");
  }
  auto endpoint = ensureTaskDaemon(store);
  if (!endpoint) return fail(endpoint.error());
  auto info = runTaskHelper(store, *endpoint, "info");
  if (!info) return fail(info.error());
  return LocalRuntimeVersions{std::string(kDesktopVersion), info->version};
}

}  // namespace orvane::desktop
