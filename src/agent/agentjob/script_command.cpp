#include "agent/agentjob/script_command.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/executable_search.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

bool isBlank(std::string_view text) { return unicode::trimSpace(text).empty(); }

Status verifySignature(const platformclient::RuntimeScript& script, std::string_view publisherKey) {
  if (isBlank(publisherKey) || script.signature.empty() ||
      unicode::toLower(unicode::trimSpace(script.signatureScheme)) != kEd25519Scheme)
    return {};
  auto key = encoding::base64StdDecode(unicode::trimSpace(publisherKey));
  if (!key || key->size() != crypto::kEd25519PublicKeySize)
    return fail(
        errorf("lifecycle script %s cannot be checked: the configured publisher key is invalid", script.scriptId));
  auto signature = encoding::base64StdDecode(unicode::trimSpace(script.signature));
  if (!signature || !crypto::verifyEd25519(*key, script.content, *signature))
    return fail(errorf("lifecycle script %s failed signature verification", script.scriptId));
  return {};
}

}  // namespace

bool platformAdmits(const std::vector<std::string>& platforms, std::string_view platform) {
  const std::string_view family = platform.substr(0, platform.find('-'));
  for (const std::string& word : platforms)
    if (word == platform || word == family) return true;
  return false;
}

Status verifyRuntimeScript(std::string_view platform, const platformclient::RuntimeScript& script,
                           std::string_view publisherKey) {
  if (isBlank(script.scriptId)) return fail("lifecycle script identity is invalid");
  if (script.content.empty() || script.content.size() > kScriptContentLimit)
    return fail("lifecycle script content is invalid");
  if (isBlank(script.content)) return fail("lifecycle script content is empty");
  if (!platformAdmits(script.platforms, platform))
    return fail(errorf("lifecycle script platform mismatch: %s", platform));
  const std::string_view published = unicode::trimSpace(script.sha256);
  if (published.empty()) return fail(errorf("lifecycle script %s has no SHA-256 digest", script.scriptId));
  if (!unicode::equalFold(published, crypto::sha256Hex(script.content)))
    return fail(errorf("lifecycle script %s failed SHA-256 verification", script.scriptId));
  return verifySignature(script, publisherKey);
}

Result<ScriptCommand> scriptCommand(std::string_view interpreter, const std::vector<std::string>& platforms,
                                    std::string_view searchPath) {
  if (!platformAdmits(platforms, platform::kPlatformKey))
    return fail(errorf("Agent 脚本不适用于当前系统: %s", platform::kPlatformKey));
  if (interpreter == "shell") return ScriptCommand{"/bin/bash", {"--noprofile", "--norc"}, ".sh"};
  if (interpreter == "node") return ScriptCommand{platform::lookPath("node", searchPath).value_or("node"), {}, ".js"};
  if (interpreter == "powershell") {
    auto pwsh = platform::lookPath("pwsh", searchPath);
    if (!pwsh) return fail("PowerShell Agent 脚本需要 pwsh（PowerShell 7），但在 PATH 中找不到 pwsh");
    return ScriptCommand{
        *pwsh, {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}, ".ps1"};
  }
  return fail(errorf("未注册的 Agent 脚本解释器: %s", interpreter));
}

bool isInteractiveScriptOperation(std::string_view operation) {
  const std::string normalized = unicode::toLower(unicode::trimSpace(operation));
  return normalized == "start" || normalized == "resume" || normalized == "startsession" ||
         normalized == "resumesession";
}

}  // namespace orvane::agentjob
