#include "desktop/errortext/error_classification.h"

#include <array>
#include <string>

#include "common/unicode.h"

namespace orvane::desktop {
namespace {

struct KeywordGroup {
  std::span<const std::string_view> keywords;
  std::string_view message;
};

constexpr std::string_view kDiskSpace[] = {"insufficient disk space"};
constexpr std::string_view kNodeDownload[] = {"download node archive", "node archive", "download node.js installer",
                                              "node.js installer sha mismatch"};
constexpr std::string_view kInstallerScript[] = {"installer sha mismatch"};
constexpr std::string_view kNodeSystemInstall[] = {"node.js system installer",
                                                   "compatible node.js/npm installation is still unavailable"};
constexpr std::string_view kServiceConnection[] = {"worker websocket", "workerhost",      "cloudflare",
                                                   "egress",           "install network", "relay",
                                                   "install tunnel",   "local install proxy"};
constexpr std::string_view kPackageInstall[] = {"npm exited", "npm err"};
constexpr std::string_view kAccess[] = {"access is denied", "permission denied", "eacces", "eperm",
                                        "being used by another process"};
constexpr std::string_view kVerification[] = {"verification", "agent probe", "executable not found"};

// Tested from the top: the order decides between overlapping keywords.
constexpr std::array<KeywordGroup, 8> kGroups = {{
    {kDiskSpace, "磁盘可用空间不足"},
    {kNodeDownload, "Node.js 下载或校验失败"},
    {kInstallerScript, "官方安装脚本已更新，安装配置待同步"},
    {kNodeSystemInstall, "Node.js 系统安装未完成"},
    {kServiceConnection, "服务连接失败，请重试"},
    {kPackageInstall, "软件包下载或安装失败"},
    {kAccess, "权限不足或文件被占用"},
    {kVerification, "安装后验证失败"},
}};
constexpr std::string_view kOtherFailure = "安装程序返回错误";

constexpr std::string_view kFailureKeywords[] = {"error",   "failed",    "failure",  "npm err",     "exited",  "denied",
                                                 "timeout", "timed out", "mismatch", "unavailable", "refused"};

bool holdsAny(const std::string& folded, std::span<const std::string_view> keywords) {
  for (const auto keyword : keywords)
    if (folded.find(keyword) != std::string::npos) return true;
  return false;
}

}  // namespace

bool mentionsAnyAsciiFolded(std::string_view text, std::span<const std::string_view> keywords) {
  return holdsAny(unicode::toLowerAscii(text), keywords);
}

std::string_view classifyErrorText(std::string_view text) {
  const std::string folded = unicode::toLowerAscii(text);
  for (const auto& group : kGroups)
    if (holdsAny(folded, group.keywords)) return group.message;
  return kOtherFailure;
}

bool isFailureLine(std::string_view line) { return mentionsAnyAsciiFolded(line, kFailureKeywords); }

}  // namespace orvane::desktop
