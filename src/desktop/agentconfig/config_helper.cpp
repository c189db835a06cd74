#include "desktop/agentconfig/config_helper.h"

#include "common/unicode.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kSessionProxyRemoved = "会话代理已移除，请使用直接连接或本地 API 路由";

// A finished run of one helper mode; the failures keep the runner's kinds
// apart (a start that never happened, or a run that timed out or could not
// be waited for).
struct ModeRun {
  Result<HelperOutput> output;
  bool started = true;
};

Result<ModeRun> runMode(const HelperModeWiring& wiring, std::string_view mode, std::vector<std::string> args,
                        const json::Value& request) {
  auto program = wiring.locateAgent();
  if (!program) return fail(program.error());
  args.insert(args.begin(), std::string(mode));
  auto output = runHelperProcess(helperCommand(program->string(), std::move(args)), wiring.limit,
                                 strict::writeGeneric(request));
  const bool started = output || output.error().is(errHelperRun());
  return ModeRun{std::move(output), started};
}

std::string failureSummary(const HelperOutput& output) {
  return summarizeErrorOutput(combineProcessOutput(output.stdoutBytes, output.stderrBytes));
}

bool asksForSessionProxy(const json::Value& request) {
  if (!request.is_object()) return false;
  if (const auto url = request.find("proxyUrl"); url != request.end() && url->is_string()) {
    std::string_view text = url->get_ref<const std::string&>();
    while (!text.empty() && unicode::isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (unicode::toLowerAscii(text).starts_with("wss://")) return true;
  }
  if (const auto token = request.find("proxyToken"); token != request.end() && token->is_string())
    return !unicode::trimSpace(token->get_ref<const std::string&>()).empty();
  return false;
}

}  // namespace

Result<json::Value> runConfigHelper(const HelperModeWiring& wiring, const json::Value& request) {
  auto run = runMode(wiring, "config", {"--stdin"}, request);
  if (!run) return fail(run.error());
  if (!run->started) return fail("启动配置组件失败：" + run->output.error().message());
  if (!run->output) return fail("配置组件异常：" + run->output.error().message());
  const HelperOutput& output = *run->output;
  if (output.exitCode != 0) return fail(failureSummary(output));
  auto value = strict::parseValue(output.stdoutBytes);
  if (!value) return fail("配置响应无效：" + value.error().message());
  return std::move(*value);
}

Result<std::string> checkConfigAdapter(std::string_view catalogAdapterId, const std::optional<std::string>& requested) {
  const std::string_view adapterId = unicode::trimSpace(catalogAdapterId);
  if (adapterId.empty()) return fail("当前 Agent 尚未提供配置能力");
  if (requested) {
    const std::string_view wanted = unicode::trimSpace(*requested);
    if (!wanted.empty() && wanted != adapterId) return fail("Agent 配置格式与服务目录不一致");
  }
  return std::string(adapterId);
}

json::Value configHelperRequest(std::string_view agent, std::string_view adapterId, const json::Value& adapter,
                                std::string_view operation, const ConfigRequestInput& write) {
  json::Value request{{"adapter", adapter}, {"adapterId", std::string(adapterId)}, {"agent", std::string(agent)}};
  if (write.input) request["input"] = *write.input;
  request["operation"] = std::string(operation);
  if (write.rawInput) request["rawInput"] = *write.rawInput;
  return request;
}

Result<json::Value> checkApiReachability(const HelperModeWiring& wiring, const json::Value& request) {
  if (asksForSessionProxy(request)) return fail(std::string(kSessionProxyRemoved));
  const auto failed = [&wiring](std::string stage, std::string message, std::string text,
                                std::optional<std::string> detail) -> Result<json::Value> {
    if (wiring.diagnostics != nullptr)
      wiring.diagnostics->recordFailure(
          {"", std::nullopt, "api-reachability", "api_check_failed", std::move(stage), std::move(message), detail});
    return fail(std::move(text));
  };
  auto run = runMode(wiring, "check-api", {}, request);
  if (!run) return fail(run.error());
  if (!run->started) {
    const std::string text = "无法启动网络检测：" + run->output.error().message();
    return failed("helper_start", "无法启动 API 网络检测组件", text, text);
  }
  if (!run->output) {
    const std::string text = "网络检测失败：" + run->output.error().message();
    return failed("helper_wait", "API 网络检测组件未能完成", text, text);
  }
  const HelperOutput& output = *run->output;
  if (output.exitCode != 0) {
    const std::string summary = failureSummary(output);
    return failed("probe", "API 网络检测失败", summary.empty() ? "网络检测失败" : "网络检测失败：" + summary,
                  summary.empty() ? std::nullopt : std::optional<std::string>(summary));
  }
  auto value = strict::parseValue(output.stdoutBytes);
  if (!value) {
    const std::string text = "网络检测响应无效：" + value.error().message();
    return failed("response", "API 网络检测返回了无效结果", text, text);
  }
  return std::move(*value);
}

}  // namespace orvane::desktop
