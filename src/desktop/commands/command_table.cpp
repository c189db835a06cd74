#include "desktop/commands/command_table.h"

#include <array>

namespace orvane::desktop {
namespace {

constexpr RecordText kNone{};

// A body failure recorded as "command_failed", a worker failure as
// "command_task_failed", both under the same operation, stage and message.
constexpr CommandDiagnostics recorded(RecordText agentId, std::string_view sessionIdArgument, RecordText operation,
                                      RecordText stage, std::string_view message) {
  return {agentId, sessionIdArgument, FailureRecordSpec{"command_failed", operation, stage, message},
          FailureRecordSpec{"command_task_failed", operation, stage, message}};
}
constexpr CommandDiagnostics recorded(RecordText agentId, std::string_view sessionIdArgument,
                                      std::string_view operation, std::string_view stage, std::string_view message) {
  return recorded(agentId, sessionIdArgument, RecordText::fixed(operation), RecordText::fixed(stage), message);
}

// Only a failed worker is recorded here; the body records its own failures.
constexpr CommandDiagnostics workerOnly(RecordText agentId, FailureRecordSpec record) {
  return {agentId, {}, std::nullopt, record};
}

constexpr CommandSpec async(std::string_view name, std::string_view prefix,
                            std::optional<CommandDiagnostics> diagnostics = std::nullopt) {
  return {name, CommandKind::Async, prefix, false, diagnostics};
}
constexpr CommandSpec sync(std::string_view name) { return {name, CommandKind::Sync, {}, false, std::nullopt}; }
constexpr CommandSpec inlined(std::string_view name) { return {name, CommandKind::Inline, {}, false, std::nullopt}; }
constexpr CommandSpec terminal(CommandSpec spec) {
  spec.terminalLane = true;
  return spec;
}

constexpr RecordText kAgentArgument = RecordText::from("/agent");
constexpr std::string_view kTaskId = "/taskId";
constexpr std::string_view kSessionId = "/sessionId";

constexpr std::array<CommandSpec, 61> kCommands = {
    async("agent_runtime_list", "读取 Agent 运行状态异常："),
    async("agent_task_status", "任务查询异常：", recorded(kNone, kTaskId, "task-status", "status", "查询后台任务失败")),
    async("agent_task_cancel", "任务停止异常：", recorded(kNone, kTaskId, "task-cancel", "cancel", "停止后台任务失败")),
    async("agent_task_continue_chatgpt_install", "续装请求异常：",
          recorded(RecordText::fixed("chatgpt"), {}, "task-continue-chatgpt-install", "continue",
                   "继续 ChatGPT 安装失败")),
    async("agent_task_list", "任务列表异常：", recorded(kNone, {}, "task-list", "list", "读取后台任务列表失败")),
    async("agent_task_log", "任务日志读取异常：", recorded(kNone, kTaskId, "task-log", "log", "读取后台任务日志失败")),
    async("environment_check", "环境检测任务异常：",
          workerOnly(kNone, {"environment_check_failed", RecordText::fixed("environment-check"),
                             RecordText::fixed("probe"), "本机环境检测失败"})),
    async("agent_preflight", "安装检查任务异常：",
          workerOnly(kAgentArgument, {"preflight_failed", RecordText::fixed("preflight"),
                                      RecordText::fixed("preflight"), "安装预检失败"})),
    async("agent_status", "环境检测任务异常：",
          CommandDiagnostics{kNone,
                             {},
                             FailureRecordSpec{"detection_failed", RecordText::fixed("detect"),
                                               RecordText::fixed("inventory"), "Agent 环境检测失败"},
                             FailureRecordSpec{"detection_task_failed", RecordText::fixed("detect"),
                                               RecordText::fixed("inventory"), "Agent 环境检测任务异常"}}),
    async("agent_api_proxy_clear_all", "清理本地 API 路由任务异常："),
    // Its body runs on the command's own task and records its own failures.
    async("agent_api_proxy_status", {}),
    async("force_restart_task_daemon", "后台服务重启失败："),
    async("refresh_agent_runtime_cache", "刷新 Agent 本地配置任务失败："),
    async("agent_config_read", "读取配置任务异常：",
          recorded(kAgentArgument, {}, "config-read", "read", "读取 Agent 配置失败")),
    async("agent_config_write", "写入配置任务异常：",
          recorded(kAgentArgument, {}, "config-write", "write", "写入 Agent 配置失败")),
    async("agent_config_write_raw", "写入配置任务异常：",
          recorded(kAgentArgument, {}, "config-write-raw", "write", "写入 Agent 原始配置失败")),
    async("apply_runtime_config_files", "应用 Agent 配置任务异常："),
    async("execute_api_config_script", "API 配置脚本任务异常: "),
    CommandSpec{"finish_api_config_script", CommandKind::Async, "配置文件恢复任务异常", true, std::nullopt},
    async("daemon_state_get", "读取本地状态异常：",
          recorded(kNone, {}, RecordText::fixed("daemon-state-get"), RecordText::from("/key"), "读取本地状态失败")),
    async("daemon_state_put", "保存本地状态异常：",
          recorded(kNone, {}, RecordText::fixed("daemon-state-put"), RecordText::from("/key"), "保存本地状态失败")),
    async("api_catalog_refresh", "目录刷新任务异常："),
    async("routing_command", "路由任务异常："),
    async("desktop_download_update", "更新下载任务失败："),
    async("agent_action", "本地任务异常：",
          workerOnly(RecordText::from("/request/agent"),
                     {"agent_action_task_failed", RecordText::from("/request/action"), RecordText::fixed("dispatch"),
                      "Agent 操作任务未完成"})),
    async("record_client_diagnostic", "诊断日志任务异常："),
    async("queue_client_diagnostic", "诊断日志任务异常："),
    async("api_reachability_check", "网络检测任务异常：",
          recorded(kNone, {}, "api-reachability", "dispatch", "API 网络检测任务失败")),
    async("session_list", "会话查询任务异常：", recorded(kNone, {}, "session-list", "list", "读取会话列表失败")),
    async("session_list_page", "会话分页查询任务异常："),
    async("session_recovery_index", "会话恢复索引查询任务异常："),
    async("session_bind_native_id", "session binding task failed: "),
    async("session_rename", "会话重命名任务异常：",
          recorded(kNone, kSessionId, "session-rename", "rename", "会话重命名失败")),
    async("session_open_directory", "打开工作目录任务异常：",
          recorded(kNone, kSessionId, "session-open-directory", "open-directory", "打开会话工作目录失败")),
    async("session_stop", "停止会话任务异常：", recorded(kNone, kSessionId, "session-stop", "stop", "停止会话失败")),
    async("session_restart", "重启会话任务异常：",
          recorded(kNone, kSessionId, "session-restart", "restart", "重启会话失败")),
    async("agent_api_proxy_start", "启动本地 API 路由任务异常：",
          recorded(kAgentArgument, {}, "api-proxy-start", "start", "启动本地 API 路由失败")),
    async("agent_api_proxy_stop", "停止本地 API 路由任务异常：",
          recorded(kAgentArgument, {}, "api-proxy-stop", "stop", "停止本地 API 路由失败")),
    sync("desktop_update_info"),
    sync("pick_working_directory"),
    sync("default_working_directory"),
    sync("local_runtime_versions"),
    sync("device_identity"),
    terminal(sync("session_stream_start")),
    terminal(sync("session_stream_close")),
    sync("session_attach"),
    terminal(sync("session_resize")),
    sync("set_diagnostics_enabled"),
    sync("set_auto_start_enabled"),
    sync("terminal_settings"),
    sync("set_terminal_preference"),
    sync("open_log_directory"),
    sync("diagnostics_pending"),
    sync("diagnostics_ack"),
    sync("open_external_url"),
    terminal(inlined("session_write")),
    inlined("session_open_system_terminal"),
    inlined("desktop_install_update"),
    inlined("host_system_info"),
    inlined("auto_start_settings"),
    inlined("diagnostics_settings"),
};

}  // namespace

std::span<const CommandSpec> commandTable() { return kCommands; }

const CommandSpec* findCommand(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace orvane::desktop
