#include "desktop/agents/task_reply.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "common/unicode.h"
#include "desktop/agents/display_name.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/errortext/error_classification.h"
#include "desktop/settings/persistent_settings.h"

namespace orvane::desktop {
namespace {

using namespace std::string_view_literals;

// One row of a text table: the first row one of whose keywords the log
// mentions gives the text ("{}" the display name where a row has one).
struct KeywordRow {
  std::span<const std::string_view> keywords;
  std::string_view text;
};

constexpr std::array kDiskKeywords = {"duzuda disk preflight"sv};
constexpr std::array kVerifyKeywords = {"verification passed"sv, "reporting install result"sv};
constexpr std::array kDownloadKeywords = {"launching npm"sv, "starting runtime workflow"sv};
constexpr std::array kNodeKeywords = {"download node archive"sv, "downloading node"sv, "node.js official installer"sv};
constexpr std::array kNetworkKeywords = {"local install proxy ready"sv, "install proxy listening"sv,
                                         "install proxy"sv,          "workerhost"sv,
                                         "worker websocket"sv,       "cloudflare"sv,
                                         "egress"sv,                 "install network"sv,
                                         "install tunnel"sv,         "relay"sv,
                                         "安装网络"sv,               "网络代理"sv};
constexpr std::array kInstallProgress = {
    KeywordRow{kDiskKeywords, "{} 正在检查磁盘空间..."},      KeywordRow{kVerifyKeywords, "{} 正在完成安装验证..."},
    KeywordRow{kDownloadKeywords, "{} 正在下载并安装组件..."}, KeywordRow{kNodeKeywords, "{} 正在准备 Node.js 环境..."},
    KeywordRow{kNetworkKeywords, "{} 正在准备..."},
};

constexpr std::array kRemovedDataKeywords = {"removed agent configuration and local data"sv};
constexpr std::array kConfirmKeywords = {"verification"sv, "not_installed"sv};
constexpr std::array kCleanKeywords = {"remove"sv, "uninstall"sv};
constexpr std::array kUninstallProgress = {
    KeywordRow{kRemovedDataKeywords, "{} 正在删除配置和本地数据..."},
    KeywordRow{kConfirmKeywords, "{} 正在确认卸载结果..."},
    KeywordRow{kCleanKeywords, "{} 正在清理程序文件..."},
};

constexpr std::array kPrefixKeywords = {"resolve npm global prefix"sv, "npm global prefix is unavailable"sv};
constexpr std::array kNpmKeywords = {"npm exited"sv, "npm err"sv};
constexpr std::array kRemainsKeywords = {"仍可执行"sv, "executable remains"sv};
constexpr std::array kVerificationKeywords = {"verification"sv, "验证"sv};
constexpr std::array kUninstallFailures = {
    KeywordRow{kPrefixKeywords, "无法定位 Agent 安装目录，卸载未完成"},
    KeywordRow{kNpmKeywords, "Agent 程序卸载失败"},
    KeywordRow{kRemainsKeywords, "卸载后仍检测到 Agent 程序"},
    KeywordRow{kVerificationKeywords, "卸载结果验证失败"},
};

constexpr std::array kEndStatuses = {"failed"sv, "completed"sv, "cancelled"sv, "interrupted"sv, "needs-reboot"sv};

const KeywordRow* firstMatch(std::span<const KeywordRow> rows, std::string_view log) {
  for (const KeywordRow& row : rows) {
    if (mentionsAnyAsciiFolded(log, row.keywords)) return &row;
  }
  return nullptr;
}

std::string withName(std::string_view text, std::string_view name) { return fmt::format(fmt::runtime(text), name); }

std::string failureText(std::string_view operation, std::string_view log) {
  if (operation == "uninstall") {
    if (const KeywordRow* row = firstMatch(kUninstallFailures, log)) return std::string(row->text);
  }
  return std::string(classifyErrorText(log));
}

std::string progressText(std::string_view operation, std::string_view agentId, std::string_view log) {
  const std::string name = agentDisplayName(agentId);
  if (operation == "uninstall") {
    const KeywordRow* row = firstMatch(kUninstallProgress, log);
    return withName(row ? row->text : "{} 正在后台卸载...", name);
  }
  if (const KeywordRow* row = firstMatch(kInstallProgress, log)) return withName(row->text, name);
  return fmt::format("{} 正在后台{}...", name, operation == "upgrade" ? "升级" : "安装");
}

std::string runningWord(std::string_view operation) {
  if (operation == "upgrade") return "updating";
  if (operation == "uninstall") return "uninstalling";
  return "installing";
}

}  // namespace

bool isTaskEndStatus(std::string_view status) {
  return std::find(kEndStatuses.begin(), kEndStatuses.end(), status) != kEndStatuses.end();
}

std::string readTaskLogText(const std::optional<std::string>& logPath) {
  if (!logPath) return {};
  std::ifstream in(std::filesystem::path(*logPath), std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !unicode::validUtf8(text)) return {};
  return text;
}

AgentTaskReply taskReplyFromDaemonTask(const DaemonTask& task, bool diagnosticsEnabled) {
  const bool ended = isTaskEndStatus(task.status);
  const bool succeeded = task.status == "completed";
  const std::string log = readTaskLogText(task.logPath);
  std::optional<std::string> summary;
  if (!succeeded) {
    std::string text = summarizeErrorOutput(log);
    if (!text.empty()) summary = std::move(text);
  }

  std::string message = task.message;
  bool failed = false;
  if (task.status == "needs-reboot") {
    failed = true;
  } else if (ended && (succeeded || log.empty())) {
    failed = !succeeded;
  } else if (ended) {
    message = task.message + "：" + failureText(task.operation, log);
    failed = true;
  } else if (!log.empty()) {
    message = progressText(task.operation, task.agentId, log);
  }

  std::string state;
  if (succeeded) state = task.operation == "uninstall" ? "not-installed" : "installed";
  else if (failed) state = "error";
  else state = runningWord(task.operation);

  AgentTaskReply reply;
  reply.ok = succeeded;
  reply.done = ended;
  reply.message = std::move(message);
  reply.phase = task.phase;
  reply.progress = task.progress;
  reply.requiresReboot = task.requiresReboot;
  reply.taskId = task.taskId;
  reply.snapshot = AgentSnapshot{.id = task.agentId,
                                 .status = std::move(state),
                                 .version = std::nullopt,
                                 .path = std::nullopt,
                                 .detail = std::move(summary),
                                 .logPath = diagnosticsEnabled && ended ? task.logPath : std::nullopt};
  return reply;
}

AgentTaskReply taskReplyFromDaemonTask(const DaemonTask& task) {
  return taskReplyFromDaemonTask(task, loadSettings(dataDirectory()).enabled);
}

}  // namespace orvane::desktop
