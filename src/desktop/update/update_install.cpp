#include "desktop/update/update_install.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/update/update_download.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// The signature file holds the 64 signature bytes, raw or as base64 text.
std::string signatureBytes(const std::string& content) {
  if (content.size() == crypto::kEd25519SignatureSize) return content;
  auto decoded = encoding::base64StdDecode(unicode::trimSpace(content));
  return decoded ? *decoded : std::string();
}

Status verifyInstaller(int installer, const fs::path& path, std::string_view publisherKey) {
  const auto key = encoding::base64StdDecode(unicode::trimSpace(publisherKey));
  auto content = platform::readAll(installer, path);
  auto signatureFile = platform::openRegularFileNoFollow(fs::path(path.string() + std::string(kSignatureSuffix)));
  if (!key || !content || !signatureFile) return fail(std::string(kBadSignatureText));
  const auto signature = platform::readAll(signatureFile->get(), path);
  if (!signature || !crypto::verifyEd25519(*key, *content, signatureBytes(*signature))) {
    return fail(std::string(kBadSignatureText));
  }
  return {};
}

}  // namespace

std::string updatePublisherKey() {
  const auto configured = platform::environmentVariable(kUpdatePublisherKeyVariable);
  if (configured && !unicode::trimSpace(*configured).empty()) return *configured;
  return std::string(kReleasePublisherKey);
}

Status runDownloadedInstaller(const fs::path& dataDirectory, std::string_view path, std::string_view publisherKey,
                              const PackageInstallCommand& install) {
  const auto folder = platform::canonicalPath(dataDirectory / kUpdatesFolder);
  if (!folder) return fail("更新目录不存在");
  const auto installer = platform::canonicalPath(fs::path(std::string(path)));
  if (!installer) return fail("安装包不存在，请重新下载");
  const std::string name = installer->filename().string();
  if (installer->parent_path() != *folder || !platform::isRegularFile(*installer) || !unicode::validUtf8(name) ||
      unicode::runeCount(name) < kInstallerPrefix.size() || !name.starts_with(kInstallerPrefix)) {
    return fail("只能运行 Orvane 已下载的更新安装包");
  }
  const std::string extension = unicode::toLowerAscii(installer->extension().string());
  if (extension != "." + std::string(kUpdatePackageExtension)) return fail("不支持的安装包类型");

  auto file = platform::openRegularFileNoFollow(*installer);
  if (!file) return fail(std::string(kBadSignatureText));
  if (auto verified = verifyInstaller(file->get(), *installer, publisherKey); !verified) return verified;

  const std::vector<std::string> argv = install(*installer);
  platform::SpawnOptions command;
  command.program = argv.front();
  command.args = argv;
  // Its own session: the package tool replaces the desktop, which exits now.
  command.newSession = true;
  return spawnReapedProcess(command, "无法启动安装包");
}

std::vector<std::string> systemPackageInstallCommand(const fs::path& package) {
  std::vector<std::string> argv = {"/usr/bin/apt-get", "-o", "DPkg::Lock::Timeout=120", "install", "-y",
                                   package.string()};
  // pkexec asks the user to authorise the install as the system's own
  // software updates do; root needs no one's leave.
  if (!platform::runningAsRoot()) argv.insert(argv.begin(), "/usr/bin/pkexec");
  return argv;
}

}  // namespace orvane::desktop
