#include "desktop/shell/opening/link_opening.h"

#include "common/gofmt.h"
#include "common/unicode.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/shell/url/web_url.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

// What a shell reports for a program it could not start.
constexpr int kNotStartedStatus = 127;

Error openerFailure(int status) { return Error(sprintf("无法打开页面（%s 错误码 %d）", platform::kOpenerProgram, status)); }

}  // namespace

Status shellOpen(std::string_view target) {
  platform::SpawnOptions command = helperCommand(std::string(platform::kOpenerProgram), {std::string(target)});
  // A session of its own: what it opens does not end with the desktop.
  command.newSession = true;
  const auto ended = spawnWatchedProcess(command, "无法打开页面", kOpenerWatch);
  if (!ended) return fail(openerFailure(kNotStartedStatus));
  if (*ended && **ended != 0) return fail(openerFailure(**ended));
  return {};
}

Status openExternalUrl(std::string_view text) {
  const auto url = parseWebUrl(unicode::trimSpace(text));
  if (!url) return fail(std::string(kInvalidLinkText));
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty()) {
    return fail(std::string(kNotWebPageText));
  }
  return shellOpen(url->href());
}

std::string stripVerbatimPrefix(std::string_view path) {
  const std::string text = unicode::toValidUtf8(path);
  if (text.size() >= 8 && text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

}  // namespace orvane::desktop
