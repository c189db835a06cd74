#include "desktop/daemonclient/task_helper.h"

#include <array>

#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/errortext/error_classification.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 6> kLongActions = {
    "routing_prepare", "routing_verify", "routing_commit", "routing_refresh_types", "routing_refresh_candidate",
    "api_catalog_refresh"};

bool carriesKey(std::string_view action) { return action == "state_get" || action == "state_put"; }

const std::string* textMember(const std::optional<json::Value>& payload, std::string_view key) {
  if (!payload || !payload->is_object()) return nullptr;
  const json::Value* found = json::member(*payload, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The member of the payload, else of its "session" object.
std::optional<std::string> sessionLevelText(const std::optional<json::Value>& payload, std::string_view key) {
  if (const std::string* direct = textMember(payload, key)) return *direct;
  if (!payload || !payload->is_object()) return std::nullopt;
  const json::Value* session = json::member(*payload, "session");
  if (session == nullptr || !session->is_object()) return std::nullopt;
  const json::Value* found = json::member(*session, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The message of a child that exited with a non-zero code.
std::string failedExitText(const HelperOutput& output) {
  const std::string joined = combineProcessOutput(output.stdoutBytes, output.stderrBytes);
  const std::string summary = summarizeErrorOutput(joined);
  std::string message(classifyErrorText(joined));
  if (!summary.empty()) message += ": " + summary;
  return message;
}

// The reply decoded as soon as its last byte is read, while the helper is
// still ending (its exit takes about a millisecond more). A reply is one
// object, so a try is worth it only when the output so far ends with "}"
// (a few tries at most: a read can end inside the reply after a "}"); the
// decoded reply stands for the whole output only when nothing but white space
// follows it.
class EarlyReply {
 public:
  void see(std::string_view stdoutSoFar) {
    if (reply_ || tries_ == kMostTries) return;
    const std::size_t last = stdoutSoFar.find_last_not_of(kSpace);
    if (last == std::string_view::npos || stdoutSoFar[last] != '}') return;
    ++tries_;
    if (auto reply = decodeDaemonResponse(stdoutSoFar)) {
      reply_ = std::move(*reply);
      length_ = stdoutSoFar.size();
    }
  }

  std::optional<DaemonResponse> take(std::string_view whole) {
    if (!reply_ || whole.find_first_not_of(kSpace, length_) != std::string_view::npos) return std::nullopt;
    return std::move(reply_);
  }

 private:
  static constexpr std::string_view kSpace = " \t\r\n";
  static constexpr int kMostTries = 3;
  int tries_ = 0;
  std::size_t length_ = 0;
  std::optional<DaemonResponse> reply_;
};

// The daemon's own text when a failed run printed its refusal: one reply
// with ok false. Anything else on standard output is a failure of the run.
std::optional<std::string> refusalText(const HelperOutput& output, EarlyReply& early) {
  auto decoded = early.take(output.stdoutBytes);
  auto reply = decoded ? Result<DaemonResponse>(std::move(*decoded)) : decodeDaemonResponse(output.stdoutBytes);
  if (!reply || reply->ok) return std::nullopt;
  return reply->error.value_or("后台任务请求失败");
}

Result<DaemonResponse> decodeReply(const HelperOutput& output, EarlyReply& early) {
  auto decoded = early.take(output.stdoutBytes);
  auto reply = decoded ? Result<DaemonResponse>(std::move(*decoded)) : decodeDaemonResponse(output.stdoutBytes);
  if (!reply) {
    const std::string summary = summarizeErrorOutput(combineProcessOutput(output.stdoutBytes, output.stderrBytes));
    if (!summary.empty()) return fail("后台任务响应无效：" + reply.error().message() + "; output=" + summary);
    return fail("后台任务响应无效：" + reply.error().message() +
                "; stdoutBytes=" + std::to_string(output.stdoutBytes.size()));
  }
  if (!reply->ok) return fail(reply->error.value_or("后台任务请求失败"));
  return std::move(*reply);
}

Result<DaemonResponse> request(TaskStore& store, std::string_view endpoint, std::string_view action,
                               const std::optional<std::string>& taskId, const std::optional<json::Value>& payload) {
  const auto& wiring = store.wiring();
  auto program = wiring.locateAgent();
  if (!program) return fail(program.error());
  TaskInvocation invocation = taskInvocation(endpoint, action, taskId, payload);
  if (auto allowed = ensureLaunchAllowed(); !allowed)
    return fail("后台任务客户端启动失败：" + allowed.error().message());
  EarlyReply early;
  auto output = runHelperProcess(helperCommand(program->string(), std::move(invocation.args)),
                                 wiring.taskLimit(action), std::move(invocation.input),
                                 [&early](std::string_view stdoutSoFar) { early.see(stdoutSoFar); });
  if (!output) {
    if (output.error().is(errHelperRun())) return fail("后台任务客户端异常：" + output.error().message());
    return fail("后台任务客户端启动失败：" + output.error().message());
  }
  if (output->exitCode != 0) {
    if (auto refusal = refusalText(*output, early)) return fail(std::move(*refusal));
    return fail(failedExitText(*output));
  }
  return decodeReply(*output, early);
}

}  // namespace

std::chrono::milliseconds taskActionLimit(std::string_view action) {
  if (action == "cancel" || action == "session_stop") return 20s;
  for (const auto longAction : kLongActions)
    if (action == longAction) return 70s;
  return 8s;
}

TaskInvocation taskInvocation(std::string_view endpoint, std::string_view action,
                              const std::optional<std::string>& taskId, const std::optional<json::Value>& payload) {
  TaskInvocation invocation;
  invocation.args = {"task", "--endpoint", std::string(endpoint), "--action", std::string(action)};
  if (taskId) {
    invocation.args.push_back("--task-id");
    invocation.args.push_back(*taskId);
  }
  const std::string* key = carriesKey(action) ? textMember(payload, "key") : nullptr;
  if (key != nullptr) {
    invocation.args.push_back("--key");
    invocation.args.push_back(*key);
  }
  if (payload && action != "state_get") {
    const json::Value* value = action == "state_put" && payload->is_object() ? json::member(*payload, "value") : nullptr;
    invocation.input = strict::writeGeneric(value != nullptr ? *value : *payload);
  }
  return invocation;
}

Result<DaemonResponse> runTaskHelper(TaskStore& store, std::string_view endpoint, std::string_view action,
                                     const std::optional<std::string>& taskId,
                                     const std::optional<json::Value>& payload) {
  auto reply = request(store, endpoint, action, taskId, payload);
  if (reply) return reply;
  forgetReadyDaemon(store, endpoint);
  std::optional<std::string> sessionId = sessionLevelText(payload, "sessionId");
  if (!sessionId) sessionId = taskId;
  const std::string& text = reply.error().message();
  store.wiring().diagnostics->recordFailure(
      {sessionLevelText(payload, "agentId").value_or(""), sessionId, "daemon-ipc", "daemon_ipc_failed",
       std::string(action), "本机后台服务通信失败",
       "endpoint=" + std::string(endpoint) + "; action=" + std::string(action) + "; taskId=" + taskId.value_or("") +
           "; sessionId=" + sessionId.value_or("") + "; error=" + text});
  return reply;
}

}  // namespace orvane::desktop
